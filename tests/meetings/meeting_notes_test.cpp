// The notes of a finished meeting: the readers of the model's answer, the rendering, the
// transcript's shortening, and the whole job against the stand-in llama-server over a real
// encrypted store.
#include "engine/meeting_notes.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "engine/engine_state.h"
#include "engine/user_note.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/meetings.h"
#include "store/store.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
using json::Value;

TEST(ActionItemLine, WhoAndWhenAreLeftOutWhereTheWhatSaysThem) {
    struct Case {
        const char* item;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {R"({"who":"Anna","what":"Send the deck","when":"by Friday"})",
         "Anna: Send the deck (by Friday)"},
        {R"({"who":"Anna","what":"Anna sends the deck on Friday","when":"Friday"})",
         "Anna sends the deck on Friday"},
        {R"({"who":"","what":"Call","when":""})", "Call"},
        {R"({"who":"Bo","what":"Ok","when":""})", std::nullopt},
        {R"({"who":"Bo","what":"  Ok  ","when":""})", std::nullopt},
        {R"({"who":"Anna","what":"Book the room for monday","when":"By Monday"})",
         "Anna: Book the room for monday"},
        // The what begins with the who's letters: no prefix, as the rule reads.
        {R"({"who":"Bo","what":"Book the room","when":""})", "Book the room"},
        {R"({"who":"bo","what":"Bo books it","when":" by  next week "})",
         "Bo books it (by next week)"},
        {R"({"who":7,"what":"Write it up","when":null})", "Write it up"},
        {R"({"what":12})", std::nullopt},
        {R"(["Write it up"])", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(action_item_line(Value::parse(c.item)), c.line) << c.item;
}

TEST(JsonStringList, KeepsTrimmedStringsOfFourCharactersOrMore) {
    const Value answer =
        Value::parse(R"({"a":["  Ship it ", "abc", 5, "Zoë!", null, "  abc  "], "b":"text"})");
    EXPECT_EQ(json_string_list(answer, "a"), (std::vector<std::string>{"Ship it", "Zoë!"}));
    EXPECT_TRUE(json_string_list(answer, "b").empty());
    EXPECT_TRUE(json_string_list(answer, "missing").empty());
    EXPECT_TRUE(json_string_list(Value::parse(R"([["a"]])"), "a").empty());
}

TEST(NotesTranscript, ALongTranscriptKeepsItsEndsAndMiddle) {
    EXPECT_EQ(notes_transcript(std::string(14'000, 'a')), std::string(14'000, 'a'));
    // 14,001 two-byte letters: characters are counted, not bytes.
    std::string text;
    for (int i = 0; i < 14'001; ++i) text += i < 5'000 ? "ä" : (i < 9'000 ? "ö" : "ü");
    const std::string sent = notes_transcript(text);
    const std::string mark = "\n[…]\n";
    ASSERT_EQ(base::char_count(sent), 14'000 + 2 * base::char_count(mark));
    const size_t first = sent.find(mark);
    const size_t second = sent.find(mark, first + 1);
    EXPECT_EQ(base::char_count(sent.substr(0, first)), 5'000u);
    EXPECT_EQ(base::char_count(sent.substr(first + mark.size(), second - first - mark.size())),
              4'000u);
    // The middle starts at 14,001 / 2 - 2,000 = 5,000: the first "ö".
    EXPECT_EQ(sent.substr(first + mark.size(), 2), "ö");
    EXPECT_EQ(base::char_count(sent.substr(second + mark.size())), 5'000u);
}

TEST(RenderNotes, AnswersAsMarkdownOrNothing) {
    struct Case {
        const char* answer;
        const char* notes;
    };
    const Case cases[] = {
        {R"({"summary":" We set the launch. ","key_points":["Launch is in May"],"decisions":[],
            "open_questions":["Who owns the press?"],
            "action_items":[{"who":"Anna","what":"Send the deck","when":"by Friday"}]})",
         "We set the launch.\n\n**Key points**\n- Launch is in May\n\n**Open questions**\n- Who "
         "owns the press?\n\n"
         "**Action items**\n- [ ] Anna: Send the deck (by Friday)"},
        {R"({"summary":"","key_points":[1,2],"decisions":["ok"],"open_questions":[],"action_items":[{"what":"Ok"}]})",
         ""},
        {R"([{"summary":"A meeting about things"}])", ""},
        {R"({"decisions":["Go with plan B"]})", "**Decisions**\n- Go with plan B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_notes(Value::parse(c.answer)), c.notes) << c.answer;
}

TEST(NotesSchema, ListsTheFiveKeysInByteOrder) {
    const Value schema = notes_schema();
    std::vector<std::string> keys;
    for (auto& [key, value] : schema["properties"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"action_items", "decisions", "key_points",
                                              "open_questions", "summary"}));
    EXPECT_EQ(schema["properties"]["action_items"]["maxItems"], 8);
    EXPECT_EQ(schema["properties"]["action_items"]["items"]["required"],
              Value::parse(R"(["who","what","when"])"));
    EXPECT_EQ(schema["properties"]["summary"]["maxLength"], 700);
    EXPECT_EQ(
        schema["required"],
        Value::parse(R"(["summary","key_points","decisions","action_items","open_questions"])"));
}

// A meeting with a stored transcript, notes written by the stand-in model.
class MeetingNotesJob : public ::testing::Test {
  protected:
    void SetUp() override {
        set_display_name("");
        set_about_me("");
        server = llama.start();
        ASSERT_TRUE(server);
    }
    int64_t meeting(std::string_view transcript, const std::vector<std::string>& attendees = {}) {
        auto store = base::lock(s.state().store);
        auto [id, activity] = store->insert_meeting("Launch plan", 1'000, "").value();
        if (!transcript.empty()) {
            EXPECT_TRUE(store->add_written_snapshot(activity, transcript, 1'000));
        }
        EXPECT_TRUE(store->set_meeting_notes(id, "", attendees));
        return id;
    }
    Result<std::string> notes(int64_t id) {
        return write_meeting_notes(
            s.state(), id, [&](std::string_view) -> Result<runtime::ModelTarget> {
                return runtime::ModelTarget{runtime::BundledTarget{server->port}};
            });
    }
    std::string stored_notes(int64_t id) {
        return base::lock(s.state().store)->find_meeting(id).value()->notes;
    }

    testing::ScopedEnv user{"USERNAME", "Asha"};
    testing::LlamaFolder llama;
    std::optional<runtime::Server> server;
    testing::EngineState s;
};

const char* const kTranscript =
    "[00:01] You: Let us settle the launch date today, the board wants it.\n"
    "[00:09] Others: May the twelfth works for us, Anna sends the deck by Friday.";

TEST_F(MeetingNotesJob, TheAnswerIsStoredAsMarkdownWithTheAttendees) {
    llama.configure(
        {{"replies",
          {{{"content",
             R"({"summary":"The launch moves to May 12.","key_points":["Board wants a date"],
                          "decisions":["Launch on May 12"],"open_questions":[],
                          "action_items":[{"who":"Anna","what":"Send the deck","when":"by Friday"}]})"}}}}});
    const int64_t id = meeting(kTranscript, {"Anna Berg", "Bo Li"});
    auto written = notes(id);
    ASSERT_TRUE(written) << written.error();
    const std::string golden =
        "The launch moves to May 12.\n\n**Key points**\n- Board wants a date\n\n**Decisions**\n- "
        "Launch on May 12\n\n"
        "**Action items**\n- [ ] Anna: Send the deck (by Friday)";
    EXPECT_EQ(*written, golden);
    EXPECT_EQ(stored_notes(id), golden);
    EXPECT_EQ(base::lock(s.state().store)->find_meeting(id).value()->attendees,
              (std::vector<std::string>{"Anna Berg", "Bo Li"}));
    EXPECT_FALSE(s.state().model_in_use.load());

    const auto requests = llama.requests_to("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    const auto& messages = requests[0]["body"]["messages"];
    const std::string system = messages[0]["content"];
    EXPECT_NE(system.find("the other side. 'You' in the transcript is Asha. Only what was said"),
              std::string::npos)
        << system;
    EXPECT_EQ(messages[1]["content"],
              std::string("MEETING: Launch plan\nPEOPLE ON THE CALL: Anna Berg, Bo Li\n\n"
                          "TRANSCRIPT:\n") +
                  kTranscript);
}

TEST_F(MeetingNotesJob, BadAnswersAndShortTranscriptsStoreNothing) {
    struct Case {
        const char* reply;
        const char* error;
    };
    const Case cases[] = {
        {"the meeting was fine", "notes were not readable: "},
        {R"([{"summary":"A meeting about the launch"}])", "nothing to note"},
        {R"({"summary":" ","key_points":[1,"abc"],"decisions":[],"open_questions":[],"action_items":[]})",
         "nothing to note"},
    };
    for (const Case& c : cases) {
        llama.configure({{"replies", {{{"content", c.reply}}}}});
        const int64_t id = meeting(kTranscript);
        auto written = notes(id);
        ASSERT_FALSE(written) << c.reply;
        EXPECT_EQ(written.error().substr(0, std::string_view(c.error).size()), c.error)
            << written.error();
        EXPECT_EQ(stored_notes(id), "");
    }
    // An answer cut off inside a string is completed and rendered from what arrived.
    llama.configure(
        {{"replies",
          {{{"content",
             R"({"summary":"We agreed on the launch.","key_points":["Board wants a date"],"open_questions":"Who ow)"}}}}});
    auto cut = notes(meeting(kTranscript));
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(*cut, "We agreed on the launch.\n\n**Key points**\n- Board wants a date");

    EXPECT_EQ(notes(meeting(std::string(79, 'x'))).error(), "too short for notes");
    EXPECT_EQ(notes(987'654).error(), "no such meeting");
    const size_t asked = llama.requests_to("/v1/chat/completions").size();
    // 80 characters go to the model.
    (void)notes(meeting(std::string(80, 'x')));
    EXPECT_EQ(llama.requests_to("/v1/chat/completions").size(), asked + 1);
}

TEST_F(MeetingNotesJob, WithoutAttendeesOrUserNameThereIsNoPeopleLineOrNameNote) {
    user.set("USERNAME", std::nullopt);
    user.set("USER", std::nullopt);
    llama.configure({{"replies", {{{"content", R"({"summary":"Short and sweet."})"}}}}});
    ASSERT_TRUE(notes(meeting(kTranscript)));
    const testing::Json messages =
        llama.requests_to("/v1/chat/completions").back()["body"]["messages"];
    const std::string system = messages[0]["content"];
    EXPECT_NE(system.find("the other side. Only what was said"), std::string::npos) << system;
    EXPECT_EQ(messages[1]["content"],
              std::string("MEETING: Launch plan\nTRANSCRIPT:\n") + kTranscript);
}

}  // namespace
}  // namespace kv::engine
