// What follows a meeting's transcript: the screen text kept as a snapshot with the attendees
// seen, the notes from the stand-in model, the notch's "Summary ready" and the Markdown copy
// under the chosen folder.
#include "engine/meeting_write_up.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bridge/command_caller.h"
#include "engine/app_link.h"
#include "engine/meeting_screen.h"
#include "engine/user_note.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/meetings.h"
#include "store/store.h"
#include "support/scoped_time_zone.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-14 09:30 UTC
constexpr int64_t kStart = 1'741'944'600'000;

TEST(MeetingWriteUp, ScreenNotesNotchAndCopy) {
    testing::ScopedTimeZone utc{"UTC"};
    set_display_name("");
    set_about_me("");
    testing::LlamaFolder llama;
    const std::optional<runtime::Server> server = llama.start();
    ASSERT_TRUE(server);
    llama.configure(
        {{"replies", {{{"content", R"({"summary":"\n\nThe launch moves to May 12.","key_points":[],
        "decisions":["Launch on May 12"],"open_questions":[],"action_items":[]})"}}}}});

    testing::CommandCaller caller;
    state::AppState& state = caller.manage_state();
    testing::TempDir copies;
    base::lock(state.settings)->markdownFolder = copies.path().string();
    int64_t id = 0;
    int64_t activity = 0;
    {
        auto store = base::lock(state.store);
        std::tie(id, activity) = store->insert_meeting("Launch: plan", kStart, "").value();
        ASSERT_TRUE(store->set_meeting_status(id, "done", "2 turns", kStart + 600'000));
        ASSERT_TRUE(store->add_written_snapshot(activity,
                                                "[00:01] You: Let us settle the launch date "
                                                "today.\n[00:09] Others: May the twelfth works.",
                                                kStart));
    }
    (void)attendees_from_screen();
    keep_screen_lines({"Zoom Meeting", "Anna Berg (Host)", "Bo Li (You)", "Mute"});
    const std::vector<std::string> attendees = keep_meeting_screen(state, id, kStart);
    EXPECT_EQ(attendees, (std::vector<std::string>{"Anna Berg", "Bo Li"}));

    write_up_meeting(AppLink(caller.app()), state, id, kStart, attendees, [&](std::string_view) {
        return Result<runtime::ModelTarget>(
            runtime::ModelTarget{runtime::BundledTarget{server->port}});
    });
    const store::Meeting m = base::lock(state.store)->find_meeting(id).value().value();
    EXPECT_EQ(m.notes, "The launch moves to May 12.\n\n**Decisions**\n- Launch on May 12");
    EXPECT_EQ(m.attendees, attendees);
    const auto sent =
        llama.requests_to("/v1/chat/completions").at(0)["body"]["messages"][1]["content"];
    EXPECT_NE(std::string(sent).find("PEOPLE ON THE CALL: Anna Berg, Bo Li\n\nTRANSCRIPT:\n"),
              std::string::npos);
    EXPECT_NE(
        std::string(sent).find("On screen during the meeting:\nZoom Meeting\nAnna Berg (Host)"),
        std::string::npos);

    std::vector<testing::Json> summaries;
    for (auto& p : caller.emitted("notch-update"))
        if (p["title"] == "Summary ready") summaries.push_back(p["lines"]);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0],
              testing::Json::parse(R"(["Launch: plan","The launch moves to May 12."])"));
    EXPECT_EQ(caller.emitted("meetings-changed").size(), 1u);

    const fs::path copy = copies / "Kovalune" / "Meetings" / "2025-03-14 09.30 Launch- plan.md";
    std::ifstream in(copy, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(text.starts_with(
        "# Launch: plan\n\n2025-03-14 09:30 · 10 min\n\n**Attendees:** Anna Berg, Bo Li\n\n"
        "The launch moves to May 12."))
        << text;
    EXPECT_NE(text.find("**Transcript**\n\n"), std::string::npos);
}

}  // namespace
}  // namespace kv::engine
