// How a body's value becomes its call's answer: each result record's text exactly as the front
// end reads it, and that text handed to the hosts unchanged (the page's settle script, the
// headless journal).
#include "bridge/answer_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "bridge/responder.h"
#include "commands/ai_engine_commands.h"
#include "commands/circle_dots.h"
#include "connectors/connector_status.h"
#include "shell/desktop/bridge.h"
#include "shell/headless/headless_host.h"
#include "store/activities.h"
#include "store/activity_search.h"
#include "store/board.h"
#include "store/fact_dates.h"
#include "store/meetings.h"
#include "store/memory_queries.h"
#include "store/result_records.h"
#include "support/temp_dir.h"

namespace kv::bridge {
namespace {

std::string text_of(auto&& value) {
    return answer_text(std::forward<decltype(value)>(value)).text;
}

TEST(AnswerWriter, EachRecordWritesEveryKeyInOrderWithNullForWhatIsAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    store::Activity browser{7,
                            "Firefox",
                            "/usr/bin/firefox",
                            "Docs",
                            "https://a.example/x",
                            10,
                            20,
                            2,
                            "text\x01"
                            "of it\x02",
                            "work"};
    store::Activity terminal{8,  "xterm", std::nullopt, "",        std::nullopt, 30,
                             40, 0,       std::nullopt, "personal"};
    store::Meeting recording{
        3,  9,  "Standup", 100, std::nullopt, "recording", "", std::nullopt, std::nullopt,
        "", {}, false,     {}};
    store::Meeting done{4,
                        10,
                        "Review",
                        100,
                        200,
                        "done",
                        "2 turns",
                        "Review of Q3",
                        "Sums it up",
                        "- agreed",
                        {"Ada", "Lin"},
                        true,
                        {{"S1", "Ada"}}};
    struct Case {
        std::string written;
        std::string_view expected;
    };
    const Case cases[] = {
        {text_of(browser),
         R"({"id":7,"appName":"Firefox","appPath":"/usr/bin/firefox","windowTitle":"Docs","url":"https://a.example/x","startedAt":10,"endedAt":20,"snapshotCount":2,"preview":"text\u0001of it\u0002","scope":"work"})"},
        {text_of(terminal),
         R"({"id":8,"appName":"xterm","appPath":null,"windowTitle":"","url":null,"startedAt":30,"endedAt":40,"snapshotCount":0,"preview":null,"scope":"personal"})"},
        {text_of(store::ActivityDetail{
             terminal, {{1, 31, "clean", "raw", std::nullopt}, {2, 32, "b", "b", "/s/2.png"}}}),
         R"({"activity":{"id":8,"appName":"xterm","appPath":null,"windowTitle":"","url":null,"startedAt":30,"endedAt":40,"snapshotCount":0,"preview":null,"scope":"personal"},"snapshots":[{"id":1,"capturedAt":31,"text":"clean","raw":"raw","image":null},{"id":2,"capturedAt":32,"text":"b","raw":"b","image":"/s/2.png"}]})"},
        {text_of(store::ActivityHit{terminal, "a \x01word\x02 \xE2\x80\xA6"}),
         R"({"activity":{"id":8,"appName":"xterm","appPath":null,"windowTitle":"","url":null,"startedAt":30,"endedAt":40,"snapshotCount":0,"preview":null,"scope":"personal"},"snippet":"a \u0001word\u0002 …"})"},
        {text_of(
             store::UpcomingDate{1'741'305'600'000, "7 March", "Planning", 5, 6, "launch · date"}),
         R"({"when":1741305600000,"label":"7 March","title":"Planning","activityId":5,"memoryId":6,"about":"launch · date"})"},
        {text_of(std::vector<store::Decision>{{"Ship on Friday", "Launch", 5, 70}}),
         R"([{"text":"Ship on Friday","title":"Launch","activityId":5,"at":70}])"},
        {text_of(store::Conversation{2, "Budget", 50, 50, 0}),
         R"({"id":2,"title":"Budget","createdAt":50,"updatedAt":50,"messages":0})"},
        {text_of(std::vector<store::Message>{{1, "user", "How much?", "[]", 60},
                                             {2, "assistant", "12 [1]", R"([{"n":1}])", 61}}),
         R"([{"id":1,"role":"user","content":"How much?","sources":"[]","createdAt":60},{"id":2,"role":"assistant","content":"12 [1]","sources":"[{\"n\":1}]","createdAt":61}])"},
        {text_of(store::BoardLink{4, "m:1", "e:2", "", 70}),
         R"({"id":4,"fromKey":"m:1","toKey":"e:2","label":"","createdAt":70})"},
        {text_of(store::BoardNote{"n:1", "remember", 80}),
         R"({"key":"n:1","text":"remember","createdAt":80})"},
        {text_of(store::StoreStats{3, 9, 1, 36'864}),
         R"({"activities":3,"snapshots":9,"activitiesToday":1,"dbSizeBytes":36864})"},
        {text_of(recording),
         R"({"id":3,"activityId":9,"title":"Standup","startedAt":100,"endedAt":null,"status":"recording","detail":"","memoryTitle":null,"memorySummary":null,"notes":"","attendees":[],"hasAudio":false,"speakers":[]})"},
        {text_of(done),
         R"({"id":4,"activityId":10,"title":"Review","startedAt":100,"endedAt":200,"status":"done","detail":"2 turns","memoryTitle":"Review of Q3","memorySummary":"Sums it up","notes":"- agreed","attendees":["Ada","Lin"],"hasAudio":true,"speakers":[{"label":"S1","name":"Ada"}]})"},
        {text_of(store::FileStats{}),
         R"({"files":0,"chunks":0,"unembedded":0,"lastIndexedAt":0,"byExt":[]})"},
        {text_of(store::FileStats{3, 7, 2, 90, {{"pdf", 2}, {"other", 1}}}),
         R"({"files":3,"chunks":7,"unembedded":2,"lastIndexedAt":90,"byExt":[["pdf",2],["other",1]]})"},
        // Three keys: the urgent count is the engine's own.
        {text_of(store::MemoryCounts{.pending = 2, .memories = 5, .kept = 4, .urgent = 1}),
         R"({"pending":2,"memories":5,"kept":4})"},
        {text_of(connectors::ConnectorStatus{"broken", "broken", "invalid", 0, false, 0, 0,
                                             R"(kind must be http, script or mcp (got "ftp"))",
                                             "/c/broken.json"}),
         R"j({"id":"broken","name":"broken","kind":"invalid","everyMinutes":0,"memories":false,"lastRun":0,"items":0,"error":"kind must be http, script or mcp (got \"ftp\")","file":"/c/broken.json"})j"},
        // A float that is not finite is null, a whole one keeps its ".0".
        {text_of(std::vector<commands::CircleDot>{{1, 2, "T", "chat", 3, nan, std::nullopt},
                                                  {4, 5, "U", "note", 6, 1.0, "Apollo"}}),
         R"([{"id":1,"activityId":2,"title":"T","kind":"chat","at":3,"alignment":null,"project":null},{"id":4,"activityId":5,"title":"U","kind":"note","at":6,"alignment":1.0,"project":"Apollo"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(AnswerWriter, ALeadingRecordsKeysComeFirstInTheResultsOwnObject) {
    commands::AiEngineReport report;
    report.engine = {false,       "Not checked with Kovalune yet.", "quobel", 0, std::nullopt, true,
                     std::nullopt};
    report.requests = {{"2025-03-07", "OpenAI", 3}};
    EXPECT_EQ(
        text_of(report),
        R"({"enabled":false,"reason":"Not checked with Kovalune yet.","engine":"quobel","checkedAt":0,"lastError":null,"fallback":true,"aiMode":null,"requests":[{"day":"2025-03-07","destination":"OpenAI","count":3}]})");
}

TEST(AnswerWriter, OutcomesBecomeTextsOrSentences) {
    struct Case {
        Answer answer;
        std::string expected;
    };
    const Case cases[] = {
        {answer_from(ok()), "ok: null"},
        {answer_from(Status(fail("Unknown provider"))), "error: Unknown provider"},
        {answer_from(Result<uint64_t>(42)), "ok: 42"},
        {answer_from(Result<std::optional<std::string>>(std::nullopt)), "ok: null"},
        {answer_from(Result<std::vector<std::string>>(fail("Save your API key first"))),
         "error: Save your API key first"},
        {answer_from(std::string("Works: gpt-4o")), R"(ok: "Works: gpt-4o")"},
        // Text a body wrote itself goes out as it stands, even spaced as it is.
        {answer_from(shell::JsonText{R"({ "a" : 1 })"}), R"(ok: { "a" : 1 })"},
        {answer_from(shell::Payload{{"b", 2}, {"a", 1}}), R"(ok: {"b":2,"a":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer ? "ok: " + c.answer->text : "error: " + c.answer.error(), c.expected);
}

TEST(AnswerWriter, TheTextReachesThePageAndTheJournalUnchanged) {
    const std::string text = R"({"title":"Grüße \u0001","n":1.5,"x":[1,2]})";
    EXPECT_EQ(shell::desktop::settle_script(7, shell::JsonText{text}),
              "window.__kovaluneSettle&&window.__kovaluneSettle(7,true," + text + ");");
    EXPECT_EQ(
        shell::desktop::settle_script(8, fail("only https links can be opened")),
        R"(window.__kovaluneSettle&&window.__kovaluneSettle(8,false,"only https links can be opened");)");

    testing::TempDir dir;
    const auto journal = dir / "journal.jsonl";
    const auto calls = dir / "calls.jsonl";
    std::ofstream(calls).close();
    {
        shell::HeadlessHost host(shell::AppConfig{}, journal);
        host.set_command_handler(
            [&](shell::CommandCall call) { call.reply(shell::JsonText{text}); });
        std::thread loop([&] { host.run([](const shell::RunEvent&) {}); });
        ASSERT_TRUE(host.feed_calls_from(calls));
        std::ofstream(calls, std::ios::app) << R"({"cmd":"get_settings"})"
                                            << "\n";
        EXPECT_TRUE(host.wait_for([](const shell::Payload& r) { return r["op"] == "answer"; },
                                  std::chrono::seconds(5)));
        host.request_exit(std::nullopt);
        loop.join();
    }
    std::ifstream in(journal);
    std::string line, answer;
    while (std::getline(in, line))
        if (line.find(R"("op":"answer")") != std::string::npos) answer = line;
    EXPECT_EQ(answer, R"({"op":"answer","cmd":"get_settings","ok":true,"value":)" + text + "}");
}

}  // namespace
}  // namespace kv::bridge
