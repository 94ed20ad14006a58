// A meeting's write-up in Markdown over a real encrypted store (notes, its memory, its open
// tasks, the transcript), and the Markdown copies under the chosen folder.
#include "engine/meeting_summary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine_state.h"
#include "meetings/meeting_support.h"
#include "store/meetings.h"
#include "store/memory_save.h"
#include "store/store.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;

// 2025-03-14 09:30 UTC
constexpr int64_t kStart = 1'741'944'600'000;
const std::string kClosing =
    "---\nPrepared with Kovalune, the memory that stays on this computer · https://kovalune.app\n";

class MeetingSummary : public ::testing::Test {
  protected:
    struct Made {
        int64_t id;
        int64_t activity;
    };
    Made meeting(std::optional<int64_t> ended, std::string notes = "",
                 std::vector<std::string> attendees = {}) {
        auto store = base::lock(s.state().store);
        auto [id, activity] = store->insert_meeting("Launch plan", kStart, "").value();
        if (ended) {
            EXPECT_TRUE(store->set_meeting_status(id, "done", "", *ended));
        }
        EXPECT_TRUE(store->set_meeting_notes(id, notes, attendees));
        EXPECT_TRUE(store->add_written_snapshot(activity, "[00:01] You: Hello there", kStart));
        return {id, activity};
    }
    void memory(int64_t activity, std::vector<std::string> tasks) {
        store::ExtractedMemory m;
        m.title = "Launch in May";
        m.summary = "The launch moves to May.";
        m.people = {"Anna Berg"};
        m.organizations = {"Acme"};
        m.numbers = {"$40k"};
        m.dates = {"May 12"};
        m.tasks = std::move(tasks);
        m.keep = true;
        m.confidence = 0.9;
        auto saved = base::lock(s.state().store)->save_memory(activity, m, kStart + 100'000);
        ASSERT_TRUE(saved) << saved.error();
    }
    std::string summary(int64_t id, bool transcript = false) {
        auto text = meeting_summary(s.state(), id, transcript);
        EXPECT_TRUE(text) << text.error();
        return text.value_or("");
    }

    testing::ScopedTimeZone utc{"UTC"};
    testing::EngineState s;
};

TEST_F(MeetingSummary, AMeetingWithoutMemoryShowsItsOwnTitleAndNotes) {
    const Made m = meeting(kStart + 30'000, "  Short notes.\n  ", {"Anna Berg", "Bo Li"});
    EXPECT_EQ(summary(m.id),
              "# Launch plan\n\n2025-03-14 09:30 · 1 min\n\n**Attendees:** Anna Berg, Bo Li\n\n"
              "Short notes.\n\n" +
                  kClosing);
    const Made open = meeting(std::nullopt);
    EXPECT_EQ(summary(open.id), "# Launch plan\n\n2025-03-14 09:30\n\n" + kClosing);
    EXPECT_EQ(summary(open.id, true),
              "# Launch plan\n\n2025-03-14 09:30\n\n---\n\n**Transcript**\n\n"
              "[00:01] You: Hello there\n\n" +
                  kClosing);
    EXPECT_EQ(meeting_summary(s.state(), 424'242, false).error(), "no such meeting");
}

TEST_F(MeetingSummary, TheMemoryFillsInAndTasksFollowUnlessTheNotesListThem) {
    const Made plain = meeting(kStart + 3'600'000);
    memory(plain.activity, {"Send the deck to Anna"});
    EXPECT_EQ(summary(plain.id),
              "# Launch in May\n\n2025-03-14 09:30 · 60 min\n\nThe launch moves to "
              "May.\n\n**People:** Anna Berg\n\n"
              "**Organisations:** Acme\n\n**Figures and dates:** $40k, May 12\n\n**Action items**\n"
              "- [ ] Send the deck to Anna\n\n" +
                  kClosing);
    const Made noted = meeting(kStart + 3'600'000, "**Action items**\n- [ ] Something else");
    memory(noted.activity, {"Send the deck to Anna"});
    EXPECT_EQ(
        summary(noted.id),
        "# Launch in May\n\n2025-03-14 09:30 · 60 min\n\n**Action items**\n- [ ] Something else"
        "\n\n**People:** Anna Berg\n\n**Organisations:** Acme\n\n**Figures and dates:** $40k, "
        "May 12\n\n" +
            kClosing);
}

TEST(FileSafeName, SlashesColonsAndBackslashesBecomeHyphens) {
    EXPECT_EQ(file_safe_name("Review 10:30 a/b"), "Review 10-30 a-b");
    EXPECT_EQ(file_safe_name("a\\b:c/d é"), "a-b-c-d é");
    testing::ScopedTimeZone utc{"UTC"};
    EXPECT_EQ(meeting_copy_name(kStart, "Launch: plan"), "2025-03-14 09.30 Launch: plan");
    EXPECT_EQ(meeting_copy_name(kStart, ""), "2025-03-14 09.30 ");
}

TEST(MarkdownCopy, WritesUnderTheChosenFolderOrNowhere) {
    testing::EngineState s;
    testing::TempDir out;
    auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    base::lock(s.state().settings)->markdownFolder = "   ";
    save_markdown_copy(s.state(), "Meetings", "x", "body");
    EXPECT_TRUE(fs::is_empty(out.path()));

    base::lock(s.state().settings)->markdownFolder = " " + out.path().string() + " ";
    save_markdown_copy(s.state(), "Meetings", "Review 10:30 a/b", "first");
    save_markdown_copy(s.state(), "Meetings", "Review 10:30 a/b", "second");
    EXPECT_EQ(read(out / "Kovalune" / "Meetings" / "Review 10-30 a-b.md"), "second");
    save_markdown_copy(s.state(), "Daily", "   ", "blank");
    EXPECT_EQ(read(out / "Kovalune" / "Daily" / ".md"), "blank");

    // A folder that cannot be made writes nothing and does not fail.
    testing::put_file(out / "file", "x");
    base::lock(s.state().settings)->markdownFolder = (out / "file").string();
    save_markdown_copy(s.state(), "Meetings", "x", "body");
    EXPECT_FALSE(fs::exists(out / "file" / "Kovalune"));
}

}  // namespace
}  // namespace kv::engine
