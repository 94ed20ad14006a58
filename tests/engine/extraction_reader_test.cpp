// Reading an extraction answer: the ModelOutput reader and its one repair, the checks of names,
// tasks, decisions and facts against the captured text, owners, dues and the AI-chat rule.
#include "engine/extraction_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/user_note.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace kv::engine {
namespace {

using testing::ScopedEnv;

// The day the tests read relative words from: Wednesday 2025-03-05, 12:00 UTC.
constexpr int64_t kNow = 1'741'176'000'000;

const char* kText =
    "Me: I will send the revised tender to Priya Nair by Friday\n"
    "Them: Please review the Vatsalya proposal budget of ₹35 lakh before the meeting\n"
    "Them: We decided to move the launch to 14 October\n"
    "Priya Nair (Acme Corp) shared the Vatsalya project plan, version 3, on 4 March 2025.\n"
    "Book the venue for the offsite. Send the agenda to the team. Call the caterer tomorrow.\n"
    "Draft the press note for Lighthouse. Prepare the slides for Friday review.\n"
    "Schedule the vendor sync. Update the tracker with the tender numbers.";

store::ActivityForMemory chat_activity() {
    store::ActivityForMemory activity;
    activity.id = 41;
    activity.app_name = "Slack";
    activity.window_title = "Procurement chat";
    activity.url = "https://app.slack.com/client/T1";
    activity.started_at = kNow - 600'000;
    activity.ended_at = kNow;
    return activity;
}

class ExtractionReader : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("USERNAME", std::nullopt).set("USER", std::nullopt);
        set_display_name("");
    }
    void TearDown() override { set_display_name(""); }

    Result<store::ExtractedMemory> parse(
        std::string_view answer, const store::ActivityForMemory& activity = chat_activity()) {
        return parse_extraction(answer, activity, kText, "qwen3-4b", kNow);
    }
    store::ExtractedMemory parsed(std::string_view answer,
                                  const store::ActivityForMemory& activity = chat_activity()) {
        auto memory = parse(answer, activity);
        EXPECT_TRUE(memory) << memory.error();
        return memory.value_or(store::ExtractedMemory{});
    }
    // The memory's tasks as "text | owner" lines.
    std::vector<std::string> tasks_of(const store::ExtractedMemory& memory) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < memory.tasks.size(); ++i)
            lines.push_back(memory.tasks[i] + " | " + memory.task_owners[i]);
        return lines;
    }
    ScopedEnv env_;
};

using Lines = std::vector<std::string>;

TEST_F(ExtractionReader, AWholeAnswerBecomesTheMemory) {
    auto memory = parsed(R"({
        "keep": true, "kind": "chat", "title": "  Tender review  ", "summary": " Budget talk. ",
        "people": ["priya  NAIR", "Priya Nair", "Rahul"], "organizations": ["Acme Corp"],
        "dates": ["4 March 2025", "4 Mar 2025"], "numbers": ["3"], "projects": ["Vatsalya"],
        "tasks": [{"text": "I will send the revised tender to Priya Nair", "owner": "mine", "due": ""}],
        "decisions": ["We decided to move the launch to 14 October"],
        "facts": [{"subject": "Vatsalya proposal", "attribute": " Budget ", "value": "₹35 lakh",
                   "owner": "theirs", "stance": "proposed"}],
        "confidence": 0.8, "extra": {"ignored": [1, 2]}})");
    EXPECT_EQ(memory.kind, "chat");
    EXPECT_EQ(memory.title, "Tender review");
    EXPECT_EQ(memory.summary, "Budget talk.");
    EXPECT_EQ(memory.people, Lines{"priya  NAIR"});  // spelled as written; the repeat skipped
    EXPECT_EQ(memory.organizations, Lines{"Acme Corp"});
    EXPECT_EQ(memory.dates, Lines{"4 March 2025"});  // the other spelling is not in the text
    EXPECT_EQ(memory.numbers, Lines{"3"});
    EXPECT_EQ(memory.projects, Lines{"Vatsalya"});
    EXPECT_EQ(tasks_of(memory), Lines{"I will send the revised tender to Priya Nair | me"});
    EXPECT_EQ(memory.decisions, Lines{"We decided to move the launch to 14 October"});
    ASSERT_EQ(memory.facts.size(), 1u);
    EXPECT_EQ(memory.facts[0],
              (store::NewFact{"Vatsalya proposal", "budget", "₹35 lakh", "theirs", "proposed"}));
    EXPECT_DOUBLE_EQ(memory.confidence, 0.8);
    EXPECT_EQ(memory.dropped, 2);  // Rahul and the other date
    EXPECT_TRUE(memory.keep);
    EXPECT_EQ(memory.model, "qwen3-4b");
}

TEST_F(ExtractionReader, TruncatedAnswersAreRepairedOnce) {
    const struct {
        const char* answer;
        const char* title;  // nullptr: the error
        Lines people;
    } cases[] = {
        {R"({"title": "Plan", "summary": "We will)", "Plan", {}},
        {R"({"title": "Plan", "people": ["Priya Nair", "Ra)", "Plan", {"Priya Nair"}},
        {R"({"title": "Plan", "keep": true,)", "Plan", {}},
        {R"({"title": "Pla)", nullptr, {}},
        {R"({"title": "Plan", "people": ["Pri)", nullptr, {}},
        {R"({"title": "Plan", "people": [)", nullptr, {}},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        auto memory = parse(c.answer);
        const auto first_error = read_model_output(c.answer);
        ASSERT_FALSE(first_error);
        if (!c.title) {
            ASSERT_FALSE(memory) << c.answer;
            EXPECT_EQ(memory.error(), "model returned invalid JSON: " + first_error.error());
            EXPECT_TRUE(log.matching("cut short").empty());
            continue;
        }
        ASSERT_TRUE(memory) << c.answer << ": " << memory.error();
        EXPECT_EQ(memory->title, c.title);
        EXPECT_EQ(memory->people, c.people);
        EXPECT_EQ(memory->summary, "");
        EXPECT_EQ(memory->kind, "");
        EXPECT_EQ(log.matching("cut short"),
                  Lines{"engine: activity 41: output was cut short; kept what was complete"});
    }
    auto due_cut = parse(R"({"title": "Plan", "kind": "chat", "tasks": [{"text": "I will send )"
                         R"(the revised tender", "owner": "mine", "due": "Fri)");
    ASSERT_TRUE(due_cut) << due_cut.error();
    EXPECT_EQ(tasks_of(*due_cut), Lines{"I will send the revised tender | me"});
}

TEST_F(ExtractionReader, AnswersThatDoNotReadAreErrors) {
    const struct {
        const char* answer;
        const char* error;  // the first read's error, behind "model returned invalid JSON: "
    } cases[] = {
        {R"({"title": null})", "invalid type: null, expected a string at line 1 column 14"},
        {R"({"people": null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"people": "Ann"})",
         "invalid type: string \"Ann\", expected a sequence at line 1 column 16"},
        {R"({"keep": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
        {R"({"confidence": "0.9"})",
         "invalid type: string \"0.9\", expected f64 at line 1 column 20"},
        {R"({"facts": [{"subject": "a", "attribute": "b"}]})",
         "missing field `value` at line 1 column 45"},
        {R"({"facts": [{"subject": "a", "attribute": "b", "value": "c", "owner": null}]})",
         "invalid type: null, expected a string at line 1 column 73"},
        {R"({"title": "a", "title": "b"})", "duplicate field `title` at line 1 column 22"},
        {R"(Here it is: {"title": "a"})", nullptr},
        {"```json\n{\"title\": \"a\"}\n```", nullptr},
        {R"({"title": "a"} Hope this helps)", nullptr},
        {R"([true, "chat", "t", "s", [], [], [], [], [], [], [], [], 0.5, 1])", nullptr},
    };
    for (const auto& c : cases) {
        auto memory = parse(c.answer);
        ASSERT_FALSE(memory) << c.answer;
        const auto first = read_model_output(c.answer);
        ASSERT_FALSE(first);
        EXPECT_EQ(memory.error(), "model returned invalid JSON: " + first.error());
        if (c.error) {
            EXPECT_EQ(first.error(), c.error);
        }
    }
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    ASSERT_FALSE(read_model_output(deep));
    EXPECT_EQ(read_model_output(deep).error(), "recursion limit exceeded at line 1 column 129");
    std::string fine = R"({"extra": )" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(read_model_output(fine));
}

TEST_F(ExtractionReader, ArrayFormAndDefaults) {
    auto output = read_model_output(R"([true, "chat", "Title"])");
    ASSERT_TRUE(output) << output.error();
    EXPECT_TRUE(output->keep);
    EXPECT_EQ(output->title, "Title");
    EXPECT_TRUE(output->people.empty());
    EXPECT_EQ(output->confidence.value(), 0.0);
    auto whole = read_model_output(R"({"confidence": 1, "facts": [["s", "a", "v"]]})");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->confidence.value(), 1.0);
    EXPECT_EQ(whole->facts.items,
              (std::vector<store::NewFact>{{"s", "a", "v", "unknown", "stated"}}));
}

TEST_F(ExtractionReader, TasksAreReadLeniently) {
    const struct {
        const char* tasks;
        std::vector<ExtractedTask> expected;
    } cases[] = {
        {R"("send it")", {}},
        {R"({"text": "send it"})", {}},
        {"null", {}},
        {"7", {}},
        {R"(["  send it  "])", {{"  send it  ", "", ""}}},
        {R"([{"owner": "mine"}, {"text": "   "}, 42, null, ["x"], true])", {}},
        {R"([{"text": " Send it ", "owner": 5, "due": " Friday ", "x": {}}])",
         {{"Send it", "", "Friday"}}},
    };
    for (const auto& c : cases) {
        auto output = read_model_output(fmt::format(R"({{"tasks": {}}})", c.tasks));
        ASSERT_TRUE(output) << c.tasks << ": " << output.error();
        EXPECT_EQ(output->tasks.items, c.expected) << c.tasks;
    }
}

TEST_F(ExtractionReader, TaskOwnersAreSettled) {
    const std::string answer = R"({"kind": "chat", "title": "t", "tasks": [
        {"text": "Send the agenda to the team", "owner": "Mine"},
        {"text": "Book the venue for the offsite", "owner": "theirs"},
        {"text": "Call the caterer tomorrow", "owner": "  Priya Nair "},
        {"text": "Draft the press note for Lighthouse", "owner": ""},
        {"text": "I will send the revised tender to Priya Nair", "owner": "unknown"}]})";
    const Lines expected_tail = {"Book the venue for the offsite | ",
                                 "Call the caterer tomorrow | Priya Nair",
                                 "Draft the press note for Lighthouse | "};
    auto with = [&](const std::string& me) {
        Lines lines = {"Send the agenda to the team | " + me};
        lines.insert(lines.end(), expected_tail.begin(), expected_tail.end());
        lines.push_back("I will send the revised tender to Priya Nair | " + me);
        return lines;
    };
    EXPECT_EQ(tasks_of(parsed(answer)), with("me"));
    ScopedEnv login("USERNAME", "asha");
    EXPECT_EQ(tasks_of(parsed(answer)), with("asha"));
    set_display_name(" Asha Rao ");
    EXPECT_EQ(tasks_of(parsed(answer)), with("Asha Rao"));
}

TEST_F(ExtractionReader, DuesNamedInTheTextAreAddedToTheTask) {
    const std::string answer = R"({"kind": "chat", "title": "t", "tasks": [
        {"text": "Prepare the slides for the review", "owner": "mine", "due": " Friday "},
        {"text": "Schedule the vendor sync", "owner": "mine", "due": "Monday"},
        {"text": "Call the caterer tomorrow", "owner": "mine", "due": "Friday"}]})";
    EXPECT_EQ(tasks_of(parsed(answer)),
              (Lines{"Prepare the slides for the review (due Friday) | me",
                     "Schedule the vendor sync | me", "Call the caterer tomorrow | me"}));
}

TEST_F(ExtractionReader, AiChatPagesKeepOnlyCommitments) {
    const std::string answer = R"({"kind": "chat", "title": "t", "tasks": [
        {"text": "Send the agenda to the team", "owner": ""},
        {"text": "I will send the revised tender to Priya Nair", "owner": "mine"}]})";
    auto on_page = chat_activity();
    on_page.app_name = "Firefox";
    on_page.url = "https://chatgpt.com/c/123";
    EXPECT_EQ(tasks_of(parsed(answer, on_page)),
              Lines{"I will send the revised tender to Priya Nair | me"});
    auto in_program = chat_activity();
    in_program.app_name = "ChatGPT";
    in_program.url.reset();
    EXPECT_EQ(tasks_of(parsed(answer, in_program)).size(), 1u);
    // An ordinary chat is first-hand: both stay.
    EXPECT_EQ(tasks_of(parsed(answer)).size(), 2u);
    // An article is not first-hand whatever the host.
    const std::string article = R"({"kind": "Article", "title": "t", "tasks": [
        {"text": "Send the agenda to the team"}, {"text": "I will send the revised tender"}]})";
    EXPECT_EQ(tasks_of(parsed(article)), Lines{"I will send the revised tender | me"});
}

TEST_F(ExtractionReader, AiChatHosts) {
    EXPECT_TRUE(is_ai_chat_host("PERPLEXITY", std::nullopt));
    EXPECT_TRUE(is_ai_chat_host("Claude", std::nullopt));
    EXPECT_FALSE(is_ai_chat_host("Claude Desktop", std::nullopt));
    EXPECT_TRUE(is_ai_chat_host("Firefox", std::string("https://claude.ai/chat/1")));
    EXPECT_TRUE(is_ai_chat_host("Firefox", std::string("https://gemini.google.com/app")));
    EXPECT_FALSE(is_ai_chat_host("Firefox", std::string("https://CLAUDE.AI/chat/1")));
    EXPECT_FALSE(is_ai_chat_host("Firefox", std::string("https://news.example/claude")));
}

TEST_F(ExtractionReader, LimitsOnDecisionsAndTasks) {
    // Ten passing decisions leave eight, uncounted; too short or a question is dropped and counted.
    std::string decisions;
    const char* texts[] = {"Book the venue for the offsite",
                           "Send the agenda to the team",
                           "Call the caterer tomorrow",
                           "Draft the press note for Lighthouse",
                           "Prepare the slides for Friday",
                           "Schedule the vendor sync",
                           "Update the tracker with the tender numbers",
                           "We decided to move the launch",
                           "Review the Vatsalya proposal budget",
                           "Priya Nair shared the Vatsalya project plan"};
    for (const char* t : texts) decisions += fmt::format("\"{}\",", t);
    auto ten = parsed(fmt::format(
        R"({{"title": "t", "decisions": [{} "Vatsaly", "Send the agenda to the team?"]}})",
        decisions));
    EXPECT_EQ(ten.decisions, Lines(std::begin(texts), std::begin(texts) + 8));
    EXPECT_EQ(ten.dropped, 2);
    // Seven characters are too few even when the text holds them; eight are enough.
    auto short_one = parsed(R"({"title": "t", "decisions": ["Vatsaly", "Vatsalya"]})");
    EXPECT_EQ(short_one.decisions, Lines{"Vatsalya"});
    EXPECT_EQ(short_one.dropped, 1);

    // Seven passing tasks leave the first five; a repeated task fills two places.
    auto seven = parsed(R"({"kind": "chat", "title": "t", "tasks": [
        "Book the venue for the offsite", "Book the venue for the offsite",
        "Send the agenda to the team", "Call the caterer tomorrow",
        "Draft the press note for Lighthouse", "Schedule the vendor sync",
        "Update the tracker with the tender numbers"]})");
    EXPECT_EQ(seven.tasks,
              (Lines{"Book the venue for the offsite", "Book the venue for the offsite",
                     "Send the agenda to the team", "Call the caterer tomorrow",
                     "Draft the press note for Lighthouse"}));
    EXPECT_EQ(seven.task_owners, Lines(5, ""));
    EXPECT_EQ(seven.dropped, 0);
}

TEST_F(ExtractionReader, TasksThatAreDecisionsOrQuestionsGo) {
    auto memory = parsed(R"({"kind": "chat", "title": "t",
        "decisions": ["We decided to move the launch to 14 October"],
        "tasks": ["Move the launch to 14 October", "The launch will move to 14 October",
                  "Please review the Vatsalya proposal budget?", "Send it",
                  "Send the invoice to Globex"]})");
    // The question, the short one and the one the text does not hold are dropped and counted;
    // "The launch will move..." repeats the decision and goes uncounted; the action verb stays.
    EXPECT_EQ(memory.tasks, Lines{"Move the launch to 14 October"});
    EXPECT_EQ(memory.dropped, 3);
}

TEST_F(ExtractionReader, FactsAndTheirOwners) {
    set_display_name("Priya Nair");
    auto memory = parsed(R"({"title": "t", "facts": [
        {"subject": "Vatsalya proposal", "attribute": "budget", "value": "₹35 lakh", "owner": "Mine"},
        {"subject": "Priya Nair plan", "attribute": "version", "value": "3"},
        {"subject": "vatsalya  PROPOSAL", "attribute": "Budget", "value": "₹35 lakh"},
        {"subject": "Acme Corp", "attribute": "price", "value": "₹40 lakh"}]})");
    EXPECT_EQ(memory.facts, (std::vector<store::NewFact>{
                                {"Vatsalya proposal", "budget", "₹35 lakh", "unknown", "stated"},
                                {"Priya Nair plan", "version", "3", "mine", "stated"}}));
    EXPECT_EQ(memory.dropped, 1);
}

TEST_F(ExtractionReader, TitleKindAndConfidence) {
    const struct {
        const char* answer;
        const char* title;
        const char* kind;
        double confidence;
    } cases[] = {
        {R"({"title": "  ", "summary": "s", "confidence": 1.7})", "Procurement chat", "", 1.0},
        {R"({"title": "T", "kind": " Chat ", "confidence": -0.2})", "T", " Chat ", 0.0},
        {R"({"title": "T"})", "T", "", 0.0},
    };
    for (const auto& c : cases) {
        auto memory = parsed(c.answer);
        EXPECT_EQ(memory.title, c.title) << c.answer;
        EXPECT_EQ(memory.kind, c.kind) << c.answer;
        EXPECT_DOUBLE_EQ(memory.confidence, c.confidence) << c.answer;
    }
}

TEST_F(ExtractionReader, TheSourceIsTitleAddressAndTextButNotTheProgram) {
    auto activity = chat_activity();
    activity.app_name = "Outlook";
    auto memory =
        parsed(R"({"title": "t", "organizations": ["Outlook", "Procurement", "Slack"]})", activity);
    EXPECT_EQ(memory.organizations, (Lines{"Procurement", "Slack"}));  // title, address
    EXPECT_EQ(memory.dropped, 1);
}

TEST(ExtractedList, HeldAgainstTheNormalisedSource) {
    const std::string source = "priya nair met the acme team about the tender on 4 march 2025";
    const KeptItems kept = extracted_list(
        {" Priya\tNAIR ", "Rahul", "   ", "priya nair", "Acm", "4 Mar 2025", "team"}, source);
    EXPECT_EQ(kept.kept, (Lines{"Priya\tNAIR", "Acm", "team"}));
    EXPECT_EQ(kept.dropped, 3u);
    EXPECT_EQ(extracted_list({}, source), KeptItems{});
}

}  // namespace
}  // namespace kv::engine
