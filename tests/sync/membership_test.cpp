// The membership kept in a keyring: an in-memory one for the cases a real keyring cannot be
// made to show (a failing write, a deletion that does not take), the desktop's Secret
// Service (gnome-keyring, in the Keyring suite) for the round trip as the program makes it.
#include "sync/membership.h"

#include <gtest/gtest.h>

#include "platform/memory_keyring.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/pending_joins.h"
#include "sync/seat_code.h"
#include "vault/vault.h"

namespace kv::sync::membership {
namespace {

OrgSeat seat_of(std::string org_id, std::string email = "ann@acme.example") {
    return {.orgId = org_id,
            .orgName = "Org " + org_id,
            .serverUrl = "https://" + org_id + ".example",
            .seatEmail = std::move(email),
            .activatedAt = 0,
            .orgPub = "pub-" + org_id};
}
std::string code_of(const std::string& org_id, const std::string& secret = "s1") {
    return seat_code_for(seat_of(org_id), secret);
}

// Runs every case on a fresh cache (unknown, as after a start) and a given keyring.
void store_replace_load_forget(platform::Keyring& keyring) {
    forget_cache();
    forget_membership(keyring);
    EXPECT_EQ(load_membership(keyring), std::nullopt);

    auto kept = store_membership(keyring, "  " + code_of("acme") + "\n", false, 1000);
    ASSERT_TRUE(kept) << kept.error();
    OrgSeat expected = seat_of("acme");
    expected.activatedAt = 1000;
    EXPECT_EQ(*kept, expected);
    EXPECT_EQ(vault::get(keyring, vault::kOrgEntry), code_of("acme")) << "kept trimmed";
    EXPECT_EQ(vault::get(keyring, vault::kOrgSinceEntry), "1000");

    // Another organisation needs replace; nothing changes without it.
    EXPECT_EQ(store_membership(keyring, code_of("globex"), false, 2000).error(), kOtherOrgHeld);
    EXPECT_EQ(current(keyring)->orgId, "acme");
    // The same organisation with a new code needs nothing and moves the join time.
    auto again = store_membership(keyring, code_of("acme", "s2"), false, 3000);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->activatedAt, 3000);
    auto replaced = store_membership(keyring, code_of("globex"), true, 4000);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(current(keyring)->orgId, "globex");

    // After a restart the record is read back from the keyring.
    forget_cache();
    auto loaded = load_membership(keyring);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->orgId, "globex");
    EXPECT_EQ(loaded->activatedAt, 4000);

    forget_membership(keyring);
    EXPECT_EQ(current(keyring), std::nullopt);
    EXPECT_EQ(vault::get(keyring, vault::kOrgEntry), std::nullopt);
    forget_cache();
    EXPECT_EQ(current(keyring), std::nullopt) << "nothing stored any more";
}

TEST(Membership, StoreReplaceLoadForgetInMemory) {
    platform::MemoryKeyring keyring;
    store_replace_load_forget(keyring);
}

TEST(KeyringMembership, StoreReplaceLoadForgetInTheDesktopKeyring) {
    store_replace_load_forget(platform::system_keyring());
}

TEST(Membership, TheJoinTimeReadsAsASignedDecimalElseZero) {
    platform::MemoryKeyring keyring;
    struct Case {
        std::optional<std::string> stored;
        int64_t read;
    };
    for (const Case& c :
         {Case{"+123", 123}, Case{" -5 ", -5}, Case{"abc", 0}, Case{"", 0}, Case{"12x", 0},
          Case{"+-1", 0}, Case{"99999999999999999999", 0}, Case{std::nullopt, 0}}) {
        ASSERT_TRUE(keyring.write(vault::kOrgEntry, code_of("acme")));
        if (c.stored) {
            ASSERT_TRUE(keyring.write(vault::kOrgSinceEntry, *c.stored));
        } else {
            ASSERT_TRUE(keyring.remove(vault::kOrgSinceEntry));
        }
        EXPECT_EQ(load_membership(keyring)->activatedAt, c.read) << c.stored.value_or("(none)");
    }
}

TEST(Membership, TheCacheAnswersWithoutTheKeyringOnceKnown) {
    platform::MemoryKeyring keyring;
    forget_cache();
    ASSERT_TRUE(keyring.write(vault::kOrgEntry, code_of("acme")));
    EXPECT_EQ(current(keyring)->orgId, "acme") << "unknown: read from the keyring";
    keyring.fail_reads("locked");
    EXPECT_EQ(current(keyring)->orgId, "acme") << "present: from the cache";
    keyring.fail_reads(std::nullopt);

    // An unreadable stored code leaves the cache as it was; a missing one makes it absent.
    ASSERT_TRUE(keyring.write(vault::kOrgEntry, "kvseat1.garbage"));
    EXPECT_EQ(load_membership(keyring), std::nullopt);
    EXPECT_EQ(current(keyring)->orgId, "acme");
    forget_cache();
    EXPECT_EQ(current(keyring), std::nullopt);
    ASSERT_TRUE(keyring.write(vault::kOrgEntry, code_of("acme")));
    EXPECT_EQ(current(keyring)->orgId, "acme") << "still unknown, so read again";
    ASSERT_TRUE(keyring.write(vault::kOrgEntry, "   "));
    EXPECT_EQ(load_membership(keyring), std::nullopt) << "blank is absent";
    ASSERT_TRUE(keyring.write(vault::kOrgEntry, code_of("acme")));
    EXPECT_EQ(current(keyring), std::nullopt) << "absent is known: no read";

    // Without an attached keyring an unknown cache answers none.
    forget_cache();
    attach_keyring(nullptr);
    EXPECT_EQ(current(), std::nullopt);
    attach_keyring(&keyring);
    EXPECT_EQ(current()->orgId, "acme");
    attach_keyring(nullptr);
    forget_cache();
}

TEST(Membership, FailedWritesAndDeletionsThatDoNotTake) {
    platform::MemoryKeyring keyring;
    forget_cache();
    forget_membership(keyring);
    keyring.fail_writes("refused");
    auto refused = store_membership(keyring, code_of("acme"), false, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not store the key in the keyring (status refused)");
    EXPECT_EQ(current(keyring), std::nullopt);
    keyring.fail_writes(std::nullopt);

    ASSERT_TRUE(store_membership(keyring, code_of("acme"), false, 1));
    keyring.keep_values_on_remove(true);
    testing::LogCapture log;
    forget_membership(keyring);
    EXPECT_EQ(current(keyring), std::nullopt);
    EXPECT_EQ(vault::get(keyring, vault::kOrgEntry), std::nullopt) << "blanked";
    EXPECT_EQ(keyring.entries()[std::string(vault::kOrgEntry)], "");
    EXPECT_EQ(log.matching("still readable after deletion").size(), 1u);
    EXPECT_EQ(log.matching("a seat code still readable: false").size(), 1u);
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("s1"), std::string::npos) << line;
}

TEST(PendingJoins, IdsPreviewsAndTheirEnd) {
    platform::MemoryKeyring keyring;
    forget_cache();
    forget_pending_joins();
    auto first = create_pending_join(keyring, " " + code_of("acme") + " ", 1700);
    auto second = create_pending_join(keyring, code_of("acme"), 1700);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->pendingId.starts_with("join-1700-"));
    EXPECT_NE(first->pendingId, second->pendingId) << "same millisecond";
    EXPECT_EQ(*first, (PendingJoin{.pendingId = first->pendingId,
                                   .orgName = "Org acme",
                                   .orgId = "acme",
                                   .seatEmail = "ann@acme.example",
                                   .serverUrl = "https://acme.example",
                                   .currentOrg = std::nullopt,
                                   .replaces = false}));
    EXPECT_TRUE(keyring.entries().empty()) << "nothing kept before confirmation";

    EXPECT_EQ(take_pending_join(first->pendingId).value(), code_of("acme")) << "kept trimmed";
    EXPECT_EQ(take_pending_join(first->pendingId).error(), kJoinExpired);
    put_pending_join(first->pendingId, code_of("acme"));
    EXPECT_TRUE(take_pending_join(first->pendingId));
    cancel_pending_join(second->pendingId);
    cancel_pending_join("join-never");
    EXPECT_EQ(take_pending_join(second->pendingId).error(), kJoinExpired);

    // With a membership held: its name, and whether this join replaces it.
    ASSERT_TRUE(store_membership(keyring, code_of("acme"), false, 1));
    auto same = create_pending_join(keyring, code_of("acme"), 1);
    auto other = create_pending_join(keyring, code_of("globex"), 1);
    EXPECT_EQ(same->currentOrg, "Org acme");
    EXPECT_FALSE(same->replaces);
    EXPECT_EQ(other->currentOrg, "Org acme");
    EXPECT_TRUE(other->replaces);
    EXPECT_EQ(create_pending_join(keyring, "garbage", 1).error(), kUnreadableSeat);

    // A restart forgets every pending join.
    forget_pending_joins();
    EXPECT_EQ(take_pending_join(same->pendingId).error(), kJoinExpired);
    forget_membership(keyring);
    forget_cache();
}

TEST(PendingJoins, TheFirstOfAProcessEndsInOne) {
    // The counter is process-wide: a process of its own makes two joins in one go.
    testing::TempDir dir;
    testing::Child probe(
        {(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kv_join_probe").string(),
         code_of("acme")},
        {}, dir.path());
    ASSERT_EQ(probe.wait(std::chrono::seconds(20)), std::optional<int>(0)) << probe.output();
    const std::string out = probe.output();
    EXPECT_TRUE(out.starts_with("join-")) << out;
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_TRUE(first.ends_with("-1")) << out;
    EXPECT_NE(out.find("-2\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace kv::sync::membership
