// The briefs as the memory engine announces them, read back from the headless host's journal:
// real engine passes at a fixed clock in Berlin's time zone over the program's own store, the
// notification and the notch card ("notch-update") of each brief, once a day.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/notch_update.h"
#include "base/lock.h"
#include "bridge/command_caller.h"
#include "engine/daily_brief.h"
#include "engine/memory_engine.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/scoped_time_zone.h"

namespace kv::commands {
namespace {

using Json = nlohmann::json;
using testing::local_instant;

class BriefJournal : public ::testing::Test {
  protected:
    BriefJournal() { engine::forget_last_brief(); }
    ~BriefJournal() override { engine::forget_last_brief(); }

    void pass() { (void)engine_.pass(shared_); }
    void exec(const std::string& sql) { ASSERT_TRUE(base::lock(state_.store)->db().exec(sql)); }
    std::vector<Json> notes() {
        std::vector<Json> out;
        for (const auto& call : program_.host().calls_of("notify")) out.push_back(call);
        return out;
    }
    std::vector<Json> cards() {
        std::vector<Json> out;
        for (const auto& call : program_.host().calls_of("emit"))
            if (call["event"] == "notch-update" && call["payload"]["kind"] == "brief")
                out.push_back(call["payload"]);
        return out;
    }

    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScopedEnv user_{"USERNAME", std::nullopt};
    testing::CommandCaller program_;
    state::AppState& state_ = program_.manage_state();
    platform::MemoryKeyring keyring_;
    int64_t now_ = local_instant("2025-03-07 07:10");
    engine::MemoryEngine engine_{[this] {
        engine::EngineSources s;
        s.on_battery = [] { return false; };
        s.idle_ms = [] { return std::optional<uint64_t>(60'000); };
        s.now_ms = [this] { return now_; };
        s.monotonic = [] { return std::chrono::steady_clock::now(); };
        s.sleep = [] {};
        s.read_focused = [] { return std::optional<engine::FocusedField>(); };
        s.choose_engine = [](state::AppState&, vault::Vault&) -> engine::EngineChoice {
            return fail("no engine in this test");
        };
        return s;
    }()};
    engine::EngineShared shared_{
        state_,
        keyring_,
        [this](std::string_view event) { (void)program_.host().emit(event, nullptr); },
        {},
        nullptr,
        [this](std::string_view kind, std::string_view title,
               const std::vector<std::string>& lines) {
            app::notch_update(program_.app(), kind, title, lines);
        },
        [this](std::string_view title, std::string_view body) {
            (void)program_.host().notify(title, body);
        }};
};

TEST_F(BriefJournal, TheMorningBriefWithYesterdayStoredAndTheEveningBrief) {
    ASSERT_TRUE(base::lock(state_.store)
                    ->put_recap("2025-03-06", "You closed the tender [1].\nPriya replied.",
                                local_instant("2025-03-07 06:00"), "[]"));
    pass();
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0]["title"], "Your morning brief");
    EXPECT_EQ(notes()[0]["body"],
              "You closed the tender [1]. Open Kovalune \u2192 Today for the rest.");
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_EQ(cards()[0]["title"], "Your morning brief");
    EXPECT_EQ(cards()[0]["lines"], Json::array({"You closed the tender [1].", "Priya replied."}));
    pass();
    EXPECT_EQ(notes().size(), 1u);  // once a day

    now_ = local_instant("2025-03-07 19:05");
    exec(
        "INSERT INTO signals(day, kind, ref_id, activity_id, title, reason, score, rank, state, "
        "features, created_at) VALUES "
        "('2025-03-07', 'task', 1, 0, 'Send the tender', '', 1, 1, 'done', '{}', 1), "
        "('2025-03-07', 'task', 2, 0, 'Call Priya', '', 1, 2, 'open', '{}', 1), "
        "('2025-03-07', 'task', 3, 0, 'Book the room', '', 1, 3, 'open', '{}', 1)");
    pass();
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_EQ(notes()[1]["title"], "Your day so far");
    EXPECT_EQ(notes()[1]["body"],
              "What moved: 1 of 3 things done. Open Kovalune \u2192 Today for the rest.");
    EXPECT_EQ(cards()[1]["lines"], Json::array({"What moved: 1 of 3 things done.",
                                                "A quiet day: nothing was captured."}));
    pass();
    EXPECT_EQ(notes().size(), 2u);
}

}  // namespace
}  // namespace kv::commands
