// The start-up sweeps of an older database, on a real SQLCipher file whose rows were written
// straight into it as an older version left them: capture's own cleaning of the activities
// (app::clean_stored_activity), batches that resume after the last one committed, also after
// a process died in one, a row too long to judge cut, and nothing owed for a change that
// forgot nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/start_cleanup.h"
#include "store/memory_sweep.h"
#include "support/log_capture.h"
#include "support/memory_fixture.h"

namespace kv::app {
namespace {

constexpr const char* kKey = "AKIAIOSFODNN7EXAMPLE";

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out.append(piece);
    return out;
}

class StartSweep : public testing::MemoryStoreTest {
  protected:
    int64_t activity(const std::string& title, std::optional<std::string> url = std::nullopt) {
        testing::ActivityRow row;
        row.window_title = title;
        row.url = std::move(url);
        return add_activity(row);
    }
    std::string stored(int64_t id) {
        return text_of(fmt::format("SELECT window_title || ' ' || coalesce(url, '-') FROM "
                                   "activities WHERE id = {}",
                                   id))
            .value_or("<none>");
    }
    int64_t owed() { return int_of("SELECT count(*) + 1 FROM owed_cleanup") - 1; }
    std::optional<std::string> setting(std::string_view key) {
        auto value = store().setting(key);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }
    // The program stopped and started again on the same file.
    void reopen() {
        store_.reset();
        auto opened = store::Store::open_file(dir_ / "memory.db", keyring_);
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
    }
};

// An address nested in itself ten thousand times (120 KB) once took the start down at every
// start, inside the sweep; now it is cut to the cap before it is judged, the sweep ends and
// its marker is stored, and the next start has nothing left to do.
TEST_F(StartSweep, ANestedAddressIsCutAndTheSweepFinishes) {
    const std::string nested = repeated("http://x/?a=", 10'000);
    const int64_t row = activity(nested, nested);
    const int64_t after = activity("Budget review", "https://docs.example.com/budget");
    testing::LogCapture log;
    sweep_stored_secrets(store());
    ASSERT_TRUE(setting(store::kActivitySweepMarkerKey));
    EXPECT_EQ(int_of(fmt::format("SELECT length(window_title) <= 2048 AND length(url) BETWEEN 1 "
                                 "AND 2048 FROM activities WHERE id = {}",
                                 row)),
              1);
    EXPECT_EQ(stored(after), "Budget review https://docs.example.com/budget");
    EXPECT_EQ(owed(), 2) << "the cut part was never judged: its merge and compaction are owed";
    // Told once, by the row's id, never its text.
    const std::vector<std::string> told = log.matching("longer than");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], fmt::format("sensitive: sweep: activity {} holds a text longer than 2048 "
                                   "bytes; it was cut before it was judged (further cuts are "
                                   "only counted)",
                                   row));

    reopen();
    int calls = 0;
    auto again = store().sweep_activity_texts([&](const store::ActivityTexts& t) {
        ++calls;
        return store::ActivityCleaning{t, false};
    });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(calls, 0);
}

TEST(SweepCut, CutsAtACharacterAndAWordsEnd) {
    struct Case {
        std::string text;
        std::size_t cap;
        std::string cut;
    };
    const Case cases[] = {
        {"short", 10, "short"},
        {"key AKIAIOSFODNN7EXAMPLE", 10, "key "},  // no half of a key is left behind
        {"http://x/?a=http://x/?a=", 16, "http://x/?a=http"},
        {"caf\u00e9 au lait", 4, ""},  // the cap falls inside "é", then inside the word
        {"AAAAAAAA", 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store::cut_for_sweep(c.text, c.cap), c.cut) << c.text << " / " << c.cap;
}

// Only a secret taken out owes the compaction of the whole file: a title that lost its
// "(3) " counter forgot nothing.
TEST_F(StartSweep, OnlyASecretRemovedOwesTheClearing) {
    struct Case {
        const char* title;
        const char* url;
        const char* after;
        int64_t owed;  // rows of owed_cleanup: the index merge and the compaction
    };
    const Case cases[] = {
        {"(3) Inbox - Mail", "https://mail.example.com/inbox",
         "Inbox - Mail https://mail.example.com/inbox", 0},
        {"(99+) (2) Chat", "https://chat.example.com/", "Chat https://chat.example.com/", 0},
        {"Inbox - Mail", "https://mail.example.com/?password=hunter2hunter2", "", 2},
        {"Your verification code is 482913 - Mail", "https://mail.example.com/", "", 2},
    };
    for (const Case& c : cases) {
        exec(
            "DELETE FROM activities; DELETE FROM owed_cleanup; DELETE FROM settings WHERE key "
            "LIKE 'activity_sweep%'");
        const int64_t id = activity(c.title, c.url);
        sweep_stored_secrets(store());
        if (*c.after) {
            EXPECT_EQ(stored(id), c.after);
        } else {
            EXPECT_EQ(stored(id).find("482913"), std::string::npos) << stored(id);
            EXPECT_EQ(stored(id).find("hunter2hunter2"), std::string::npos) << stored(id);
        }
        EXPECT_EQ(owed(), c.owed) << c.title;
    }
}

// A database swept under older rules holds only the older markers: its memories and its
// activities are swept once more, and once only.
TEST_F(StartSweep, AnOlderMarkerIsSweptOnceForTheNewRules) {
    exec(
        "INSERT INTO settings(key, value) VALUES ('sensitive_sweep_v2', '1700000000000'), "
        "('activity_sweep_v1', '1700000000000')");
    testing::MemoryRow m;
    m.summary = fmt::format("Rotated the deploy key {}", kKey);
    const int64_t memory = add_activity_memory({}, m);
    const int64_t row =
        activity("Console", fmt::format("https://cloud.example.com/?token={}", kKey));
    EXPECT_TRUE(stored_secret_sweeps_owed(store()));
    sweep_stored_secrets(store());
    EXPECT_FALSE(stored_secret_sweeps_owed(store()));
    EXPECT_EQ(text_of(fmt::format("SELECT summary FROM memories WHERE id = {}", memory)),
              "Rotated the deploy key [redacted key]");
    EXPECT_EQ(stored(row).find(kKey), std::string::npos) << stored(row);

    exec(fmt::format("UPDATE memories SET summary = 'key {}' WHERE id = {}", kKey, memory));
    reopen();
    sweep_stored_secrets(store());
    EXPECT_EQ(text_of(fmt::format("SELECT summary FROM memories WHERE id = {}", memory)),
              fmt::format("key {}", kKey));
}

// A stop between batches: the next start goes on after the last batch committed and cleans no
// row twice.
TEST_F(StartSweep, AStoppedSweepResumesAfterItsLastBatch) {
    for (int i = 0; i < 7; ++i) activity(fmt::format("Page {}", i));
    std::vector<std::string> seen;
    const store::ActivityTextCleaner clean = [&](const store::ActivityTexts& t) {
        seen.push_back(t.title);
        return store::ActivityCleaning{{t.title + " swept", t.url}, false};
    };
    const store::SweepLimits three{.rows = 3};
    auto first = store().sweep_activity_texts_batch(clean, three);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->read, 3);
    EXPECT_FALSE(first->finished);
    EXPECT_EQ(setting("activity_sweep_v2_after"), "3");

    reopen();
    for (;;) {
        auto batch = store().sweep_activity_texts_batch(clean, three);
        ASSERT_TRUE(batch) << batch.error();
        if (batch->finished) break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Page 0", "Page 1", "Page 2", "Page 3", "Page 4",
                                              "Page 5", "Page 6"}));
    EXPECT_EQ(stored(7), "Page 6 swept -");
    EXPECT_EQ(owed(), 0);
    EXPECT_FALSE(setting("activity_sweep_v2_after"));
}

// A process that dies inside a batch, and then again on the same row: the next starts clean
// that batch's rows one at a time, and the row that died on its own is dropped to a text that
// needs no cleaning instead of taking the start down a third time.
TEST_F(StartSweep, ARowThatKillsTheSweepTwiceIsDropped) {
    for (int i = 0; i < 6; ++i) activity(fmt::format("Page {}", i));
    const int64_t poison = 3;
    exec(fmt::format("UPDATE activities SET window_title = 'poison' WHERE id = {}", poison));
    // One start, in a child process of its own, which dies where the cleaning meets the row.
    const auto start_in_child = [&] {
        const pid_t child = fork();
        if (child == 0) {
            auto opened = store::Store::open_file(dir_ / "memory.db", keyring_);
            if (!opened) _exit(2);
            while (true) {
                auto batch = opened->sweep_activity_texts_batch(
                    [](const store::ActivityTexts& t) {
                        if (t.title == "poison") _exit(9);
                        return store::ActivityCleaning{{t.title + " swept", t.url}, false};
                    },
                    store::SweepLimits{.rows = 4});
                if (!batch) _exit(3);
                if (batch->finished) _exit(0);
            }
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(start_in_child(), 9);  // inside the first batch: nothing of it committed
    EXPECT_EQ(stored(1), "Page 0 -");
    EXPECT_EQ(start_in_child(), 9);  // the rows before it, one at a time, then the row itself
    EXPECT_EQ(stored(2), "Page 1 swept -");
    EXPECT_EQ(start_in_child(), 0);  // dropped; the rest swept
    reopen();
    EXPECT_EQ(stored(poison), " -");
    for (int64_t id : {1, 2, 4, 5, 6})
        EXPECT_EQ(stored(id), fmt::format("Page {} swept -", id - 1)) << id;
    EXPECT_TRUE(setting(store::kActivitySweepMarkerKey));
    EXPECT_FALSE(setting("activity_sweep_v2_trying"));
}

}  // namespace
}  // namespace kv::app
