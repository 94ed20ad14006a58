// An older database keeps what capture did not yet clean in its activity rows: a one-time code
// in a window title, a token in an address. The start-up sweep cleans them once, with capture's
// own cleaning of a new activity, before the memory engine starts; the stand-in llama-server
// (tools/fake_llama_server) then logs every request the engine makes, and none holds them.
#include <gtest/gtest.h>

#include "app/start_cleanup.h"
#include "remembered_store.h"
#include "store/memory_sweep.h"

namespace kv::commands {
namespace {

using testing::Json;

constexpr std::string_view kCode = "482913";
constexpr std::string_view kOtherCode = "551177";
constexpr std::string_view kToken = "hunter2hunter2";
constexpr std::string_view kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

class ActivitySweep : public testing::RememberedStore {
  protected:
    void exec(const std::string& sql) {
        auto done = base::lock(state().store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // A pending activity as an older version stored it, with one snapshot of plain text.
    void store_old_activity(int64_t id, const std::string& title, const std::string& url) {
        const int64_t end = now_ - 600'000;
        exec(fmt::format(
            "INSERT INTO activities(id, app_name, window_title, url, started_at, ended_at, scope, "
            "snapshot_count) VALUES ({0}, 'Mail', '{1}', '{2}', {3}, {4}, 'work', 1);"
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES ({0}, {3}, "
            "'{5}', 'h{0}')",
            id, title, url, end - 180'000, end, testing::kPilotText));
    }
    std::string stored(int64_t id) {
        return text(
            fmt::format("SELECT window_title || ' ' || coalesce(url, '') FROM activities "
                        "WHERE id = {}",
                        id));
    }
};

TEST_F(ActivitySweep, AnOlderDatabaseIsSweptOnceAndTheModelSeesNoneOfItsSecrets) {
    using namespace std::string_literals;
    configure({{"routes", Json::array({{{"contains", "AI pilot kickoff"},
                                        {"replies",
                                         {{{"content", testing::kPilotReply}},
                                          {{"content", testing::kPilotReply}}}}}})}});
    store_old_activity(1, "Your verification code is "s + std::string(kCode) + " - Mail",
                       "https://mail.example.com/inbox");
    store_old_activity(2, "Sign-in code "s + std::string(kOtherCode) + " - Mail",
                       "https://app.example.com/login?password="s + std::string(kToken));
    store_old_activity(4, "Reset your password - Mail",
                       "https://auth.example.com/verify?token="s + std::string(kJwt) +
                           "#code=" + std::string(kCode));

    app::sweep_stored_secrets(*base::lock(state().store));
    for (int64_t id : {1, 2, 4}) {
        const std::string row = stored(id);
        for (std::string_view secret : {kCode, kOtherCode, kToken, kJwt})
            EXPECT_EQ(row.find(secret), std::string::npos) << row;
    }
    EXPECT_NE(stored(1).find(" - Mail"), std::string::npos);  // the rest of the title stays
    EXPECT_NE(stored(4).find("https://auth.example.com/verify?token="), std::string::npos);
    EXPECT_EQ(number("SELECT count(*) FROM activities_fts WHERE activities_fts MATCH '" +
                     std::string(kCode) + "'"),
              0);
    EXPECT_EQ(number("SELECT count(*) FROM owed_cleanup WHERE kind = 'compaction'"), 1);

    // Once: a row stored after the sweep is capture's, which cleans it itself; the sweep does
    // not read the activities again.
    store_old_activity(3, "Code 990011 - Mail", "https://mail.example.com/inbox");
    auto again = base::lock(state().store)->sweep_activity_texts([](const store::ActivityTexts& t) {
        return store::ActivityCleaning{{"changed", t.url}, true};
    });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0);
    EXPECT_NE(stored(3).find("990011"), std::string::npos);
    exec("DELETE FROM activities WHERE id = 3");

    remember_all();
    const std::vector<Json> requests = llama_.requests();
    ASSERT_FALSE(requests.empty());
    bool asked_about_the_mail = false;
    for (const Json& request : requests) {
        const std::string body = request["body"].dump();
        asked_about_the_mail =
            asked_about_the_mail || body.find("AI pilot kickoff") != std::string::npos;
        for (std::string_view secret : {kCode, kOtherCode, kToken, kJwt})
            EXPECT_EQ(body.find(secret), std::string::npos) << body.substr(0, 2'000);
    }
    EXPECT_TRUE(asked_about_the_mail);
}

}  // namespace
}  // namespace kv::commands
