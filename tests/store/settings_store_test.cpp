// The Settings document through the real encrypted store: load, save, an unreadable row kept
// aside, and saves made in lock order.
#include "store/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/memory_keyring.h"
#include "store/settings_sample.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::store {
namespace {

class SettingsStore : public ::testing::Test {
  protected:
    Store open_store() { return Store::open(dir_.path(), keyring_).value(); }

    static std::optional<std::string> row(Store& store, std::string_view key) {
        return store.setting(key).value();
    }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
    platform::FixedMemory memory_{uint64_t{8} << 30};
    platform::ScopedMemorySource scoped_{memory_};
};

TEST_F(SettingsStore, ANewDatabaseGivesTheDefaultsAndTheFirstSaveCreatesTheRow) {
    Store store = open_store();
    testing::LogCapture log;
    Settings loaded = store.load_settings();
    EXPECT_EQ(loaded, Settings::defaults());
    EXPECT_EQ(row(store, "settings"), std::nullopt);
    EXPECT_TRUE(log.messages().empty());

    // Start-up's pill layout step moves the layout forward and saves once.
    loaded.pillLayoutV = 3;
    ASSERT_TRUE(store.save_settings(loaded));
    const std::string stored = row(store, "settings").value();
    EXPECT_EQ(stored, loaded.serialize());
    EXPECT_NE(stored.find(R"("notchPosition":"top-center")"), std::string::npos);
    EXPECT_NE(stored.find(R"("pillLayoutV":3)"), std::string::npos);
    EXPECT_NE(stored.find(R"("capturePolicy":null)"), std::string::npos);
}

TEST_F(SettingsStore, EveryFieldSurvivesSavingAndReopening) {
    const Settings sample = testing::sample_settings();
    {
        Store store = open_store();
        ASSERT_TRUE(store.save_settings(Settings::defaults()));
        ASSERT_TRUE(store.save_settings(sample));  // a second save replaces the one row
        auto rows = store.db().query_int64("SELECT count(*) FROM settings WHERE key = 'settings'");
        EXPECT_EQ(rows.value(), 1);
    }
    // The file on disk is encrypted: no SQLite header, no settings text.
    std::ifstream file(dir_ / "memory.db", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.starts_with("SQLite format 3"));
    EXPECT_EQ(bytes.find(sample.testerToken), std::string::npos);

    Store reopened = open_store();
    EXPECT_EQ(reopened.load_settings(), sample);
}

TEST_F(SettingsStore, PillShowWhenIdleIsForcedOnUntilTheUserSetIt) {
    Store store = open_store();
    Settings s = Settings::defaults();
    s.pillShowWhenIdle = false;
    s.pillIdleSet = false;
    ASSERT_TRUE(store.save_settings(s));
    EXPECT_TRUE(store.load_settings().pillShowWhenIdle);
    s.pillIdleSet = true;
    ASSERT_TRUE(store.save_settings(s));
    EXPECT_FALSE(store.load_settings().pillShowWhenIdle);
    // The defaults get the same adjustment as a read record.
    ASSERT_TRUE(store.set_setting("settings", "not json"));
    EXPECT_TRUE(store.load_settings().pillShowWhenIdle);
}

TEST_F(SettingsStore, AnUnreadableRowIsKeptAsideAndLogged) {
    struct Case {
        std::string stored;
        Settings loaded;
        std::vector<std::string> logged;
    };
    Settings with_token = Settings::defaults();
    with_token.testerToken = "tt_secret_42";
    Settings quiet_live = Settings::defaults();
    quiet_live.pillModules.live = false;
    const Case cases[] = {
        {"not json",
         Settings::defaults(),
         {"store: settings unreadable, kept as settings_unreadable, defaults used: "
          "expected ident at line 1 column 2"}},
        {R"({"testerToken": "tt_secret_42", "intervalSecs": 7.0})",
         with_token,
         {"store: settings partly unreadable, kept as settings_unreadable; every other field as "
          "stored",
          "store: settings field `intervalSecs`: invalid type: floating point `7.0`, expected u64; "
          "the default used"}},
        {R"({"pillModules": {"live": false, "live": false}})",
         quiet_live,
         {"store: settings partly unreadable, kept as settings_unreadable; every other field as "
          "stored",
          "store: settings field `pillModules`: duplicate field `live`; the later value used"}},
        // A secret's value is never told, not even when it is not a text.
        {R"({"testerToken": 4242})",
         Settings::defaults(),
         {"store: settings partly unreadable, kept as settings_unreadable; every other field as "
          "stored",
          "store: settings field `testerToken`: its value is not a text; the default used"}},
    };
    for (const auto& c : cases) {
        testing::TempDir own;
        Store store = Store::open(own.path(), keyring_).value();
        ASSERT_TRUE(store.set_setting("settings", c.stored));
        testing::LogCapture log;
        EXPECT_EQ(store.load_settings(), c.loaded) << c.stored;
        EXPECT_EQ(log.messages(), c.logged);
        EXPECT_TRUE(log.matching("tt_secret").empty());
        EXPECT_TRUE(log.matching("4242").empty());
        EXPECT_EQ(row(store, "settings_unreadable"), c.stored);
        // The row itself is left as it was; the next save replaces it, not the copy.
        EXPECT_EQ(row(store, "settings"), c.stored);
        ASSERT_TRUE(store.save_settings(Settings::defaults()));
        EXPECT_EQ(row(store, "settings_unreadable"), c.stored);
    }
}

// The fault of the issue: one field of the wrong type must not bring back capture of the
// programs and sites the user excluded. And a second bad start keeps the first copy aside.
TEST_F(SettingsStore, OneBadFieldKeepsTheExclusionListsAndTheFirstCopyStaysAside) {
    Settings mine = testing::sample_settings();
    mine.excludedApps = {"Signal", "KeePassXC"};
    mine.excludedUrlPatterns = {"*bank*", "*health*"};
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(mine.serialize());
    document["intervalSecs"] = "five";
    const std::string first = document.dump();
    {
        Store store = open_store();
        ASSERT_TRUE(store.set_setting("settings", first));
        testing::LogCapture log;
        Settings loaded = store.load_settings();
        EXPECT_EQ(loaded.excludedApps, mine.excludedApps);
        EXPECT_EQ(loaded.excludedUrlPatterns, mine.excludedUrlPatterns);
        EXPECT_EQ(loaded.intervalSecs, Settings::defaults().intervalSecs);
        Settings expected = mine;
        expected.intervalSecs = Settings::defaults().intervalSecs;
        if (!expected.pillIdleSet) expected.pillShowWhenIdle = true;
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(log.matching("field `"),
                  std::vector<std::string>{
                      "store: settings field `intervalSecs`: invalid type: string \"five\", "
                      "expected u64; the default used"});
        EXPECT_TRUE(log.matching(mine.testerToken).empty());
        // Start-up saves what it loaded: the next start reads it whole.
        ASSERT_TRUE(store.save_settings(loaded));
    }
    {
        Store store = open_store();
        testing::LogCapture log;
        EXPECT_EQ(store.load_settings().excludedApps, mine.excludedApps);
        EXPECT_TRUE(log.messages().empty());
        // Damaged again, otherwise: the copy aside is still the first document.
        document["excludedApps"] = nlohmann::ordered_json::array({"Signal", 5, "KeePassXC"});
        ASSERT_TRUE(store.set_setting("settings", document.dump()));
    }
    Store store = open_store();
    testing::LogCapture log;
    EXPECT_EQ(store.load_settings().excludedApps, mine.excludedApps);
    EXPECT_EQ(
        log.matching("partly unreadable"),
        std::vector<std::string>{"store: settings partly unreadable, an earlier copy stays as "
                                 "settings_unreadable; every other field as stored"});
    EXPECT_EQ(row(store, "settings_unreadable"), first);
}

TEST_F(SettingsStore, ChangesAreSavedInTheOrderTheyWereMade) {
    EXPECT_EQ(base::TypeName<Settings>::get(), "kovalune_desktop_lib::store::Settings");
    base::Guarded<Store> store(open_store());
    base::Guarded<Settings> settings(Settings::defaults());
    std::atomic<bool> first_changed{false}, second_changed{false};
    auto rename = [](std::string name, std::atomic<bool>& changed) {
        return [name, &changed](Settings& s) {
            s.displayName = name;
            changed = true;
            return ok();
        };
    };

    // While the Store is busy, the first change waits to save. It must still hold the
    // Settings: a second change made now could otherwise save first, and the first save would
    // then put the older record over it.
    auto busy_store = std::make_optional(base::lock(store));
    std::thread first(
        [&] { ASSERT_TRUE(change_settings(settings, store, rename("first", first_changed))); });
    while (!first_changed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second(
        [&] { ASSERT_TRUE(change_settings(settings, store, rename("second", second_changed))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_changed);
    busy_store.reset();
    first.join();
    second.join();

    const Settings live = *base::lock(settings);
    EXPECT_EQ(live.displayName, "second");
    EXPECT_EQ(base::lock(store)->load_settings(), live);
}

TEST_F(SettingsStore, AFailedChangeOrSaveLeavesWhatItShould) {
    base::Guarded<Store> store(open_store());
    base::Guarded<Settings> settings(Settings::defaults());
    ASSERT_TRUE(change_settings(settings, store, [](Settings& s) {
        s.intervalSecs = 10;
        return ok();
    }));

    // A refused change changes and saves nothing.
    for (OnSaveFailure mode : {OnSaveFailure::KeepChange, OnSaveFailure::DropChange}) {
        auto refused = change_settings(
            settings, store,
            [](Settings& s) {
                s.intervalSecs = 99;
                return Status(fail("Use one key with the modifiers."));
            },
            mode);
        EXPECT_EQ(refused.error(), "Use one key with the modifiers.");
        EXPECT_EQ(base::lock(settings)->intervalSecs, 10u);
    }
    EXPECT_EQ(base::lock(store)->load_settings().intervalSecs, 10u);

    // A database that refuses the write.
    ASSERT_TRUE(
        base::lock(store)->db().exec("CREATE TEMP TRIGGER no_insert BEFORE INSERT ON main.settings "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                                     "CREATE TEMP TRIGGER no_update BEFORE UPDATE ON main.settings "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    auto set_interval = [](uint64_t value) {
        return [value](Settings& s) {
            s.intervalSecs = value;
            return ok();
        };
    };
    auto dropped = change_settings(settings, store, set_interval(20), OnSaveFailure::DropChange);
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().find("disk full"), std::string::npos) << dropped.error();
    EXPECT_EQ(base::lock(settings)->intervalSecs, 10u);

    EXPECT_FALSE(change_settings(settings, store, set_interval(30), OnSaveFailure::KeepChange));
    EXPECT_EQ(base::lock(settings)->intervalSecs, 30u);
    EXPECT_EQ(base::lock(store)->load_settings().intervalSecs, 10u);
}

}  // namespace
}  // namespace kv::store
