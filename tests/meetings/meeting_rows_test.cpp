// The meetings table on a real encrypted store: a recording's row and activity, its status,
// the listing with its readings of the stored lists, renaming a meeting and a voice, the work
// meetings of organisation sync, the resumption's look-up and the transcript's replacement.
#include <gtest/gtest.h>

#include "meetings/meeting_support.h"
#include "store/meetings.h"
#include "support/store_fixture.h"

namespace kv::store {
namespace {

class MeetingRows : public testing::StoreTest {
  protected:
    std::pair<int64_t, int64_t> meeting(std::string title, int64_t start,
                                        std::string audio_dir = "") {
        auto inserted = store().insert_meeting(title, start, audio_dir);
        EXPECT_TRUE(inserted) << inserted.error();
        return inserted.value_or(std::pair<int64_t, int64_t>{0, 0});
    }
    Meeting listed(int64_t id) {
        const auto all = store().list_meetings(100).value();
        for (auto& m : all)
            if (m.id == id) return m;
        ADD_FAILURE() << "meeting " << id << " not listed";
        return {};
    }
};

TEST_F(MeetingRows, ARecordingStartsAsAPersonalMeetingActivityAndARecordingRow) {
    auto [id, activity] = meeting("Weekly sync", 1'000, "/rec/1000");
    EXPECT_EQ(rows("SELECT app_name, app_path, window_title, url, started_at, ended_at, scope FROM "
                   "activities"),
              std::vector<std::string>{"Meeting|NULL|Weekly sync|NULL|1000|1000|personal"});
    EXPECT_EQ(rows("SELECT activity_id, title, started_at, ended_at, status, detail, audio_dir, "
                   "notes, attendees, "
                   "speakers FROM meetings"),
              std::vector<std::string>{std::to_string(activity) +
                                       "|Weekly sync|1000|NULL|recording||/rec/1000||[]|[]"});
    EXPECT_EQ(store().meeting_activity_id(id).value(), activity);
    EXPECT_EQ(store().meeting_audio_dir(id).value(), "/rec/1000");
    EXPECT_EQ(store().meeting_activity_id(id + 1).error(), kNoRows);
    EXPECT_EQ(store().meeting_audio_dir(id + 1).error(), kNoRows);
}

TEST_F(MeetingRows, AStatusWithoutAnEndKeepsTheStoredEnd) {
    auto [id, activity] = meeting("m", 1'000);
    ASSERT_TRUE(store().set_meeting_status(id, "transcribing", "", 5'000));
    ASSERT_TRUE(store().set_meeting_status(id, "done", "3 turns", std::nullopt));
    EXPECT_EQ(text("SELECT status || '|' || detail || '|' || ended_at FROM meetings"),
              "done|3 turns|5000");
    ASSERT_TRUE(store().set_meeting_status(id, "failed", "x", 6'000));
    EXPECT_EQ(number("SELECT ended_at FROM meetings"), 6'000);
}

TEST_F(MeetingRows, TheListingReadsTheStoredListsAndTheAudioFolder) {
    testing::TempDir audio;
    testing::put_file(audio / "with" / "mic.wav", "RIFF");
    std::filesystem::create_directories(audio / "folder-named" / "mic.wav");
    std::filesystem::create_directories(audio / "empty");
    auto [with_audio, a1] = meeting("with", 1'000, (audio / "with").string());
    auto [folder_named, a2] = meeting("folder", 2'000, (audio / "folder-named").string());
    auto [empty, a3] = meeting("empty", 3'000, (audio / "empty").string());
    auto [gone, a4] = meeting("gone", 4'000, (audio / "gone").string());
    exec("INSERT INTO meetings(activity_id, title, started_at) VALUES (" + std::to_string(a4) +
         ", 'no folder', 5000)");
    exec(
        "UPDATE meetings SET attendees = '', speakers = '[{\"label\":\"Speaker 1\"}]' WHERE id = " +
        std::to_string(with_audio));
    exec(
        "UPDATE meetings SET attendees = '[\"Dana\",\"Lee\"]', speakers = '[[\"Speaker "
        "1\",\"Dana\"]]', "
        "notes = 'n' WHERE id = " +
        std::to_string(folder_named));
    exec("UPDATE meetings SET attendees = '[1]' WHERE id = " + std::to_string(empty));
    exec(
        "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, "
        "model) VALUES (" +
        std::to_string(a2) + ", 0, 'meeting', 'Memory title', 'Memory summary', 1, 0.9, 'm')");

    auto listed_all = store().list_meetings(100);
    ASSERT_TRUE(listed_all) << listed_all.error();
    ASSERT_EQ(listed_all->size(), 5u);
    EXPECT_EQ((*listed_all)[0].title, "no folder");  // newest start first
    EXPECT_FALSE((*listed_all)[0].has_audio);
    EXPECT_EQ(store().list_meetings(2).value().size(), 2u);
    EXPECT_TRUE(store().list_meetings(0).value().empty());

    const Meeting first = listed(with_audio);
    EXPECT_TRUE(first.has_audio);
    EXPECT_TRUE(first.attendees.empty());
    EXPECT_TRUE(first.speakers.empty());  // an entry without its name
    EXPECT_EQ(first.memory_title, std::nullopt);
    EXPECT_EQ(first.memory_summary, std::nullopt);
    const Meeting second = listed(folder_named);
    EXPECT_FALSE(second.has_audio);
    EXPECT_EQ(second.attendees, (std::vector<std::string>{"Dana", "Lee"}));
    EXPECT_EQ(second.speakers, (std::vector<Speaker>{{"Speaker 1", "Dana"}}));
    EXPECT_EQ(second.memory_title, "Memory title");
    EXPECT_EQ(second.memory_summary, "Memory summary");
    EXPECT_FALSE(listed(empty).has_audio);
    EXPECT_TRUE(listed(empty).attendees.empty());
    EXPECT_FALSE(listed(gone).has_audio);
    EXPECT_EQ(
        json::to_text(second),
        R"({"id":)" + std::to_string(folder_named) + R"(,"activityId":)" + std::to_string(a2) +
            R"(,"title":"folder","startedAt":2000,"endedAt":null,"status":"recording","detail":"",)"
            R"("memoryTitle":"Memory title","memorySummary":"Memory summary","notes":"n",)"
            R"("attendees":["Dana","Lee"],"hasAudio":false,"speakers":[{"label":"Speaker 1","name":"Dana"}]})");
}

TEST_F(MeetingRows, AColumnOfTheWrongKindFailsTheListing) {
    meeting("m", 1'000);
    exec("UPDATE meetings SET started_at = 'soon'");
    EXPECT_FALSE(store().list_meetings(10));
}

TEST_F(MeetingRows, RenamingAMeetingRenamesItsActivity) {
    auto [id, activity] = meeting("old", 1'000);
    ASSERT_TRUE(store().rename_meeting(id, "new"));
    EXPECT_EQ(text("SELECT title FROM meetings"), "new");
    EXPECT_EQ(text("SELECT window_title FROM activities WHERE id = " + std::to_string(activity)),
              "new");
    EXPECT_EQ(store().rename_meeting(id + 1, "other").error(), kNoRows);
    EXPECT_EQ(text("SELECT title FROM meetings"), "new");
}

TEST_F(MeetingRows, RenamingAVoiceTouchesOnlyItsLabelsInTheTranscript) {
    auto [id, activity] = meeting("m", 1'000);
    exec("INSERT INTO snapshots(activity_id, captured_at, text, raw_text, text_hash) VALUES (" +
         std::to_string(activity) +
         ", 1, '[00:12] Speaker 1: hello\n[00:15] You: Speaker 1: said so', "
         "'[00:12] Speaker 1: hello', 'h1'), (" +
         std::to_string(activity) + ", 2, '[00:20] Others: nothing here', NULL, 'h2')");
    ASSERT_TRUE(store().set_meeting_speakers(id, {{"Speaker 1", ""}, {"Speaker 2", ""}}));
    EXPECT_EQ(store().rename_speaker(id, "Speaker 1", "Dana").value(), 1);
    EXPECT_EQ(rows("SELECT text, COALESCE(raw_text, 'NULL') FROM snapshots ORDER BY id"),
              (std::vector<std::string>{
                  "[00:12] Dana: hello\n[00:15] You: Speaker 1: said so|[00:12] Dana: hello",
                  "[00:20] Others: nothing here|NULL"}));
    EXPECT_EQ(text("SELECT speakers FROM meetings"),
              R"([{"label":"Speaker 1","name":"Dana"},{"label":"Speaker 2","name":""}])");
    // Named again through the name it shows.
    EXPECT_EQ(store().rename_speaker(id, "Dana", "Dana K.").value(), 1);
    EXPECT_EQ(text("SELECT speakers FROM meetings"),
              R"([{"label":"Speaker 1","name":"Dana K."},{"label":"Speaker 2","name":""}])");
    // No line holds it: nothing rewritten, the list still changed.
    EXPECT_EQ(store().rename_speaker(id, "Speaker 2", "Lee").value(), 0);
    EXPECT_EQ(text("SELECT speakers FROM meetings"),
              R"([{"label":"Speaker 1","name":"Dana K."},{"label":"Speaker 2","name":"Lee"}])");
    EXPECT_EQ(store().rename_speaker(id + 1, "a", "b").error(), kNoRows);
}

TEST_F(MeetingRows, SpeakerListsReadTheObjectOrThePairForm) {
    EXPECT_EQ(speakers_json(R"([{"label":"a","name":"b"},["c","d"]])"),
              (std::vector<Speaker>{{"a", "b"}, {"c", "d"}}));
    EXPECT_TRUE(speakers_json(R"([{"label":"a","name":"b"},{"label":"c"}])").empty());
    EXPECT_TRUE(speakers_json(R"([["a"]])").empty());
    EXPECT_TRUE(speakers_json("").empty());
    EXPECT_TRUE(speakers_json(R"({"label":"a","name":"b"})").empty());
}

TEST_F(MeetingRows, NotesAndAttendeesAreStoredTogether) {
    auto [id, activity] = meeting("m", 1'000);
    ASSERT_TRUE(store().set_meeting_notes(id, "# Notes", {"Dana", "Lee"}));
    EXPECT_EQ(text("SELECT notes || '|' || attendees FROM meetings"), R"(# Notes|["Dana","Lee"])");
}

TEST_F(MeetingRows, WorkMeetingsAreTheDoneOnesInTheWorkScope) {
    auto [done_work, a1] = meeting("work", 1'000);
    auto [done_personal, a2] = meeting("personal", 2'000);
    auto [failed_work, a3] = meeting("failed", 3'000);
    exec("UPDATE activities SET scope = 'work' WHERE id IN (" + std::to_string(a1) + "," +
         std::to_string(a3) + ")");
    ASSERT_TRUE(store().set_meeting_status(done_work, "done", "", 9'000));
    ASSERT_TRUE(store().set_meeting_status(done_personal, "done", "", std::nullopt));
    ASSERT_TRUE(store().set_meeting_status(failed_work, "failed", "", std::nullopt));
    ASSERT_TRUE(store().set_meeting_notes(done_work, "n", {"Dana"}));
    auto work = store().work_meetings_done();
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(*work, (std::vector<WorkMeeting>{{done_work, "work", 1'000, 9'000, "n", {"Dana"}}}));
}

TEST_F(MeetingRows, TheResumptionFindsAMeetingByItsStartWithin1999Ms) {
    // More than the newest 500: the look-up covers the whole table.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
        "SELECT 'Meeting', 'm', 1000000 + i * 10000, 1000000 + i * 10000, 'personal' FROM n");
    exec(
        "INSERT INTO meetings(activity_id, title, started_at, status) SELECT id, 'm', started_at, "
        "'done' FROM "
        "activities");
    auto [oldest, activity] = meeting("oldest", 1'500);
    ASSERT_TRUE(store().set_meeting_status(oldest, "failed", "x", std::nullopt));
    EXPECT_EQ(store().meeting_started_near(0, 1'999).value(),
              (MeetingStart{oldest, 1'500, "failed"}));
    EXPECT_EQ(store().meeting_started_near(3'499, 1'999).value(),
              (MeetingStart{oldest, 1'500, "failed"}));
    EXPECT_EQ(store().meeting_started_near(3'500, 1'999).value(), std::nullopt);
    EXPECT_EQ(store().meeting_started_near(1'010'000, 1'999).value()->status, "done");
    EXPECT_EQ(store().meeting_started_near(std::numeric_limits<int64_t>::max(), 1'999).value(),
              std::nullopt);
}

TEST_F(MeetingRows, TheTranscriptReplacesTheEarlierOneAsWrittenInOneStep) {
    auto [id, activity] = meeting("m", 10'000);
    exec("INSERT INTO snapshots(activity_id, captured_at, text, raw_text, text_hash) VALUES (" +
         std::to_string(activity) + ", 10000, 'On screen during the meeting:\nslides', '', 's')");
    exec("UPDATE activities SET snapshot_count = 1, memory_status = 'done'");
    // Chrome-like lines stay: a transcript is stored as written.
    const std::vector<std::string> first = {"[00:00] You: File Edit View", "[01:00] Others: ok"};
    EXPECT_EQ(store().replace_meeting_transcript(activity, first, 10'000, 60'000).value(), 2);
    const std::vector<std::string> second = {"[00:00] You: again"};
    EXPECT_EQ(store().replace_meeting_transcript(activity, second, 10'000, 60'000).value(), 1);
    EXPECT_EQ(rows("SELECT captured_at, text, raw_text FROM snapshots ORDER BY captured_at, id"),
              (std::vector<std::string>{"10000|On screen during the meeting:\nslides|",
                                        "10000|[00:00] You: again|"}));
    EXPECT_EQ(text("SELECT snapshot_count || '|' || memory_status FROM activities"), "2|pending");
    EXPECT_EQ(store().replace_meeting_transcript(activity, first, 10'000, 60'000).value(), 2);
    EXPECT_EQ(rows("SELECT captured_at FROM snapshots ORDER BY captured_at, id"),
              (std::vector<std::string>{"10000", "10000", "70000"}));
}

}  // namespace
}  // namespace kv::store
