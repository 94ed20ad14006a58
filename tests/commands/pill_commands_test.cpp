// The pill and notch commands, called through the dispatcher of a program with the headless
// host: what each reads from the payload, what it changes in the Settings (live and saved), the
// tray's pill item, and where the notch window ends up.
#include <gtest/gtest.h>

#include "app/pill_preview.h"
#include "base/clock.h"
#include "bridge/command_caller.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

namespace kv::commands {
namespace {

using nlohmann::json;
using testing::CommandCaller;

class PillCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::reset_shell_values();
        state = &program.manage_state();
        auto& host = program.host();
        ASSERT_TRUE(
            host.create_tray(app::tray_config(*lock(state->settings)), [](const std::string&) {}));
        *lock(state->pill_item) = shell::MenuItem(host, "notch");
    }
    void TearDown() override { testing::reset_shell_values(); }

    bool notch_visible() { return program.host().window("notch")->visible; }
    shell::HeadlessHost::WindowState notch() { return *program.host().window("notch"); }
    // The last text the tray's pill item was given, empty when none.
    std::string pill_item_text() {
        std::string text;
        for (const auto& c : program.host().calls_of("set_menu_item_text"))
            if (c["id"] == "notch") text = c["text"];
        return text;
    }
    std::vector<shell::Payload> emitted(std::string_view event) { return program.emitted(event); }

    CommandCaller program;
    state::AppState* state = nullptr;
};

TEST_F(PillCommands, DismissChangesTheFieldOfItsKindSavesAndHidesTheNotch) {
    constexpr int64_t kLater = 4'102'444'800'000;  // 2100-01-01
    constexpr int64_t kKeptUntil = 5, kKeptMeeting = 7;
    // How `notchHiddenUntil` comes out: kept, now plus an offset, or a given instant.
    enum class Until { Kept, FromNow, Exactly };
    struct Case {
        json args;
        Until until;
        int64_t until_value;
        int64_t meeting;
        bool enabled;
    };
    const Case cases[] = {
        {{{"kind", "30"}}, Until::FromNow, 1'800'000, kKeptMeeting, true},
        {{{"kind", "60"}}, Until::FromNow, 3'600'000, kKeptMeeting, true},
        {{{"kind", "tomorrow"}, {"until", kLater}}, Until::Exactly, kLater, kKeptMeeting, true},
        // Absent or already past: until now, so nothing keeps the notch hidden afterwards.
        {{{"kind", "tomorrow"}}, Until::FromNow, 0, kKeptMeeting, true},
        {{{"kind", "tomorrow"}, {"until", 1000}}, Until::FromNow, 0, kKeptMeeting, true},
        {{{"kind", "tomorrow"}, {"until", nullptr}}, Until::FromNow, 0, kKeptMeeting, true},
        {{{"kind", "meeting"}, {"meetingId", 42}}, Until::Kept, 0, 42, true},
        {{{"kind", "meeting"}, {"meetingId", 0}}, Until::Kept, 0, 0, true},
        {{{"kind", "meeting"}, {"meetingId", -3}}, Until::Kept, 0, 0, true},
        {{{"kind", "meeting"}}, Until::Kept, 0, 0, true},
        {{{"kind", "always"}, {"meetingId", 42}, {"until", kLater}},
         Until::Kept,
         0,
         kKeptMeeting,
         false},
        // No row of the table: nothing changes, but the rest is done all the same.
        {{{"kind", "ALWAYS"}}, Until::Kept, 0, kKeptMeeting, true},
        {{{"kind", ""}}, Until::Kept, 0, kKeptMeeting, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        {
            auto s = lock(state->settings);
            *s = store::Settings::defaults();
            s->notchHiddenUntil = kKeptUntil;
            s->notchHiddenMeeting = kKeptMeeting;
        }
        ASSERT_TRUE(program.host().show_window("notch"));
        ASSERT_TRUE(lock(state->store)->set_setting("settings", "{}"));  // the defaults
        testing::LogCapture log;

        const int64_t before = base::now_ms();
        EXPECT_EQ(program.call("dismiss_pill", c.args), "ok: null");
        const int64_t after = base::now_ms();

        const store::Settings live = *lock(state->settings);
        switch (c.until) {
            case Until::Kept:
                EXPECT_EQ(live.notchHiddenUntil, kKeptUntil);
                break;
            case Until::FromNow:
                EXPECT_GE(live.notchHiddenUntil, before + c.until_value);
                EXPECT_LE(live.notchHiddenUntil, after + c.until_value);
                break;
            case Until::Exactly:
                EXPECT_EQ(live.notchHiddenUntil, c.until_value);
                break;
        }
        EXPECT_EQ(live.notchHiddenMeeting, c.meeting);
        EXPECT_EQ(live.notchEnabled, c.enabled);
        // Saved whatever the kind: the row holds the live values, the kept ones too.
        const store::Settings saved = testing::saved_settings(*state);
        EXPECT_EQ(saved.notchHiddenUntil, live.notchHiddenUntil);
        EXPECT_EQ(saved.notchHiddenMeeting, live.notchHiddenMeeting);
        EXPECT_EQ(saved.notchEnabled, live.notchEnabled);

        EXPECT_FALSE(notch_visible());
        EXPECT_EQ(log.matching("pill: hidden").size(), 1u);
        EXPECT_EQ(log.matching(fmt::format("pill: hidden ({}), capture unchanged",
                                           c.args["kind"].get<std::string>()))
                      .size(),
                  1u);
    }
}

TEST_F(PillCommands, DismissTellsTheTrayHowLongThePillStaysAway) {
    EXPECT_EQ(program.call("dismiss_pill", {{"kind", "30"}}), "ok: null");
    EXPECT_TRUE(pill_item_text().starts_with("Pill snoozed until ")) << pill_item_text();
    EXPECT_EQ(program.call("dismiss_pill", {{"kind", "always"}}), "ok: null");
    EXPECT_EQ(pill_item_text(), "Turn on pill");
    // Capture is not touched.
    EXPECT_FALSE(state->paused);
}

TEST_F(PillCommands, DismissRefusesBadArgumentsBeforeItChangesAnything) {
    struct Case {
        json args;
        const char* answer;
    };
    const Case cases[] = {
        {json::object(),
         "error: invalid args `kind` for command `dismiss_pill`: command dismiss_pill missing "
         "required key kind"},
        {{{"kind", 30}},
         "error: invalid args `kind` for command `dismiss_pill`: invalid type: integer `30`, "
         "expected a string"},
        {{{"kind", "meeting"}, {"meetingId", 4.0}},
         "error: invalid args `meetingId` for command `dismiss_pill`: invalid type: floating "
         "point `4.0`, expected i64"},
        {{{"kind", "meeting"}, {"meetingId", 9223372036854775808u}},
         "error: invalid args `meetingId` for command `dismiss_pill`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        // Two bad arguments: only the first is named.
        {{{"kind", "tomorrow"}, {"meetingId", "4"}, {"until", "soon"}},
         "error: invalid args `meetingId` for command `dismiss_pill`: invalid type: string "
         "\"4\", expected i64"},
        {{{"kind", "tomorrow"}, {"until", "soon"}},
         "error: invalid args `until` for command `dismiss_pill`: invalid type: string \"soon\", "
         "expected i64"},
        {{{"kind", "always"}, {"meeting_id", "ignored"}, {"Until", "ignored"}}, "ok: null"},
    };
    testing::LogCapture log;
    ASSERT_TRUE(program.host().show_window("notch"));
    for (const auto& c : cases) {
        EXPECT_EQ(program.call("dismiss_pill", c.args), c.answer) << c.args;
        if (std::string_view(c.answer) == "ok: null") continue;
        EXPECT_TRUE(notch_visible()) << c.args;
        EXPECT_TRUE(lock(state->settings)->notchEnabled) << c.args;
        EXPECT_TRUE(log.matching("pill: hidden").empty()) << c.args;
    }
    EXPECT_FALSE(notch_visible());
    EXPECT_FALSE(lock(state->settings)->notchEnabled);
}

TEST(PillCommandsWithoutState, NeedTheRegisteredState) {
    CommandCaller program;
    for (const char* command : {"show_pill", "dismiss_pill"})
        EXPECT_EQ(program.call(command, {{"kind", "30"}}),
                  fmt::format("error: state not managed for field `state` on command `{}`. You "
                              "must call `.manage()` before using this command",
                              command));
}

TEST_F(PillCommands, ShowTurnsThePillBackOnAndTakesItOffTheMenuBar) {
    struct Case {
        const char* position;
        bool chosen;
        const char* position_after;
        bool chosen_after;
    };
    const Case cases[] = {
        {"menubar", false, "top-center", true},
        {"bottom-left", false, "bottom-left", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        {
            auto s = lock(state->settings);
            s->notchEnabled = false;
            s->notchHiddenUntil = base::now_ms() + 3'600'000;
            s->notchHiddenMeeting = 9;
            s->notchPosition = c.position;
            s->notchPositionChosen = c.chosen;
        }
        ASSERT_TRUE(program.host().hide_window("notch"));
        testing::LogCapture log;
        EXPECT_EQ(program.call("show_pill", {{"anything", true}}), "ok: null");
        for (const store::Settings& s : {*lock(state->settings), testing::saved_settings(*state)}) {
            EXPECT_TRUE(s.notchEnabled);
            EXPECT_EQ(s.notchHiddenUntil, 0);
            EXPECT_EQ(s.notchHiddenMeeting, 0);
            EXPECT_EQ(s.notchPosition, c.position_after);
            EXPECT_EQ(s.notchPositionChosen, c.chosen_after);
        }
        EXPECT_TRUE(notch_visible());
        EXPECT_EQ(emitted("pill-placed").back()["mode"], c.position_after);
        EXPECT_EQ(pill_item_text(), "Show pill");
        EXPECT_EQ(log.matching("pill: shown again").size(), 1u);
    }
    EXPECT_FALSE(state->paused);
}

TEST_F(PillCommands, NotchShowFollowsTheHideRulesAndNotchHideHides) {
    ASSERT_TRUE(program.host().hide_window("notch"));
    EXPECT_EQ(program.call("notch_show"), "ok: null");
    EXPECT_TRUE(notch_visible());
    EXPECT_EQ(emitted("pill-placed").back()["mode"], "top-center");
    EXPECT_EQ(program.call("notch_hide"), "ok: null");
    EXPECT_FALSE(notch_visible());

    // Kept hidden by the Settings: showing hides it (again).
    struct Case {
        const char* why;
        std::function<void(store::Settings&)> keep_hidden;
    };
    const Case cases[] = {
        {"turned off", [](store::Settings& s) { s.notchEnabled = false; }},
        {"snoozed", [](store::Settings& s) { s.notchHiddenUntil = base::now_ms() + 60'000; }},
        {"in the menu bar", [](store::Settings& s) { s.notchPosition = "menubar"; }},
    };
    for (const auto& c : cases) {
        {
            auto s = lock(state->settings);
            *s = store::Settings::defaults();
            c.keep_hidden(*s);
        }
        ASSERT_TRUE(program.host().show_window("notch"));
        EXPECT_EQ(program.call("notch_show"), "ok: null") << c.why;
        EXPECT_FALSE(notch_visible()) << c.why;
    }
}

TEST_F(PillCommands, ResetAndSnapAnswerTheSpotAndTellTheWindows) {
    lock(state->settings)->notchPosition = "bottom-right";
    EXPECT_EQ(program.call("notch_reset"), "ok: \"top-center\"");
    EXPECT_EQ(testing::saved_settings(*state).notchPosition, "top-center");
    EXPECT_TRUE(notch_visible());
    EXPECT_EQ(emitted("notch-position").back(), "top-center");

    // Dragged near the top-left corner and let go there (the 180 x 14 notch starts at
    // (870, -32)): it snaps.
    EXPECT_EQ(program.call("notch_drag", {{"dx", -858}, {"dy", 44.5}}), "ok: null");
    EXPECT_EQ(notch().position.x, 12);
    EXPECT_EQ(notch().position.y, 12.5);
    EXPECT_EQ(program.call("notch_snap"), "ok: \"top-left\"");
    EXPECT_EQ(testing::saved_settings(*state).notchPosition, "top-left");
    EXPECT_EQ(emitted("notch-position").back(), "top-left");

    // Let go in the middle: it stays free where it is.
    EXPECT_EQ(program.call("notch_drag", {{"dx", 800}, {"dy", 500}}), "ok: null");
    EXPECT_EQ(program.call("notch_snap"), "ok: \"free\"");
    EXPECT_EQ(testing::saved_settings(*state).pillFree.size(), 1u);
    EXPECT_EQ(emitted("pill-placed").back()["mode"], "free");

    // In the menu bar the reset keeps that spot, and the notch hidden.
    lock(state->settings)->notchPosition = "menubar";
    EXPECT_EQ(program.call("notch_reset"), "ok: \"menubar\"");
    EXPECT_FALSE(notch_visible());
    EXPECT_TRUE(testing::saved_settings(*state).pillFree.empty());

    // While a pill preview runs, the reset ends its placement and leaves the Settings alone.
    lock(state->settings)->notchPosition = "right";
    ASSERT_TRUE(lock(state->store)->set_setting("settings", "{}"));
    {
        auto preview = lock_blocking(app::pill_preview());
        preview->active = true;
        preview->placement = "bottom-left";
    }
    EXPECT_EQ(program.call("notch_reset"), "ok: \"right\"");
    EXPECT_EQ(testing::saved_settings(*state).notchPosition, "top-center");
}

TEST_F(PillCommands, DragAndResizeTakeAnyNumberAndRefuseTheRest) {
    struct Case {
        const char* command;
        json args;
        const char* answer;
    };
    const Case refused[] = {
        {"notch_drag",
         {{"dy", 1}},
         "error: invalid args `dx` for command `notch_drag`: command notch_drag missing required "
         "key dx"},
        {"notch_drag",
         {{"dx", "3"}, {"dy", 1}},
         "error: invalid args `dx` for command `notch_drag`: invalid type: string \"3\", expected "
         "f64"},
        {"notch_drag",
         {{"dx", 1}, {"dy", nullptr}},
         "error: invalid args `dy` for command `notch_drag`: invalid type: null, expected f64"},
        {"notch_resize",
         {{"width", 200}},
         "error: invalid args `height` for command `notch_resize`: command notch_resize missing "
         "required key height"},
        {"notch_resize",
         {{"width", true}, {"height", 40}},
         "error: invalid args `width` for command `notch_resize`: invalid type: boolean `true`, "
         "expected f64"},
    };
    const size_t moves = program.host().calls_of("set_window_position").size();
    for (const auto& c : refused) EXPECT_EQ(program.call(c.command, c.args), c.answer) << c.args;
    EXPECT_EQ(program.host().calls_of("set_window_position").size(), moves);

    // Integers, fractions and exponents are all numbers.
    const auto start = notch().position;
    EXPECT_EQ(program.call("notch_drag", {{"dx", 10}, {"dy", -3.0}}), "ok: null");
    EXPECT_EQ(program.call("notch_drag", {{"dx", 1e1}, {"dy", 0}}), "ok: null");
    EXPECT_EQ(notch().position.x, start.x + 20);
    EXPECT_EQ(notch().position.y, start.y - 3);
}

TEST_F(PillCommands, ResizeKeepsTheAnchoredEdgeAndDoesNothingWhileThePillIsOff) {
    EXPECT_EQ(program.call("notch_show"), "ok: null");
    // The 14 pixels high notch is too small to anchor: it is placed at its spot again, with
    // the new size.
    EXPECT_EQ(program.call("notch_resize", {{"width", 200}, {"height", 40}}), "ok: null");
    EXPECT_EQ(notch().size.width, 200);
    EXPECT_EQ(notch().position.x, (1920 - 200) / 2);
    EXPECT_EQ(notch().position.y, -32);
    EXPECT_TRUE(emitted("pill-anchor").empty());

    // Moved off its spot by hand and let go there, it grows from the nearer edges.
    EXPECT_EQ(program.call("notch_drag", {{"dx", 700}, {"dy", 500}}), "ok: null");
    EXPECT_EQ(program.call("notch_snap"), "ok: \"free\"");
    EXPECT_EQ(program.call("notch_resize", {{"width", 300}, {"height", 60.5}}), "ok: null");
    EXPECT_EQ(notch().size.width, 300);
    EXPECT_EQ(notch().size.height, 60.5);
    EXPECT_EQ(notch().position.x, 1560 + 200 - 300);  // the right edge kept
    EXPECT_EQ(notch().position.y, 468);               // the top edge kept
    ASSERT_EQ(emitted("pill-anchor").size(), 1u);
    EXPECT_EQ(emitted("pill-anchor")[0].dump(), R"({"x":"right","y":"top"})");

    lock(state->settings)->notchEnabled = false;
    const size_t calls = program.host().calls().size();
    EXPECT_EQ(program.call("notch_resize", {{"width", 100}, {"height", 20}}), "ok: null");
    EXPECT_EQ(notch().size.width, 300);
    EXPECT_EQ(program.host().calls().size(), calls);
}

TEST_F(PillCommands, PreviewShowsTheFiveScenesInTurnAndTheWishKeepsAnIdlePillShown) {
    auto scenes = [&] {
        std::vector<std::string> out;
        for (const auto& e : program.host().calls_of("emit_to")) {
            EXPECT_EQ(e["window"], "notch");
            if (e["event"] == "pill-preview") {
                EXPECT_EQ(e["payload"]["placement"], "");
                out.push_back(e["payload"]["scene"]);
            }
        }
        return out;
    };
    // The counter belongs to the process: go round to the end of a turn first.
    for (int i = 0; i < 5 && (scenes().empty() || scenes().back() != "summary"); ++i)
        ASSERT_EQ(program.call("preview_pill"), "ok: null");
    const size_t before = scenes().size();
    lock(state->settings)->notchEnabled = false;  // a preview shows even a pill turned off
    ASSERT_TRUE(program.host().hide_window("notch"));
    testing::LogCapture log;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(program.call("preview_pill"), "ok: null");
    auto shown = scenes();
    EXPECT_EQ(
        std::vector<std::string>(shown.begin() + static_cast<long>(before), shown.end()),
        (std::vector<std::string>{"idle", "recording", "expanded", "peek", "summary", "idle"}));
    EXPECT_EQ(lock_blocking(app::pill_preview())->state, "idle");
    EXPECT_TRUE(notch_visible());
    auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "pill preview: idle"), 2);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "pill preview: peek"), 1);

    // Out of the preview, an idle pill hides after its greeting unless the user wants it.
    testing::reset_shell_values();
    {
        auto s = lock(state->settings);
        s->notchEnabled = true;
        s->pillShowWhenIdle = false;
    }
    EXPECT_EQ(program.call("set_pill_wanted", {{"wanted", false}}), "ok: null");
    EXPECT_FALSE(notch_visible());
    EXPECT_EQ(program.call("set_pill_wanted", {{"wanted", true}}), "ok: null");
    EXPECT_TRUE(lock_blocking(app::pill_preview())->pill_wanted);
    EXPECT_TRUE(notch_visible());
    EXPECT_EQ(program.call("set_pill_wanted"),
              "error: invalid args `wanted` for command `set_pill_wanted`: command set_pill_wanted "
              "missing required key wanted");
}

}  // namespace
}  // namespace kv::commands
