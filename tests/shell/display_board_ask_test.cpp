// The Ask and board pages' calls from the real web view on the test's X display (Xvfb with
// openbox, tests/run_with_display.sh): the page asks through its bridge, the program's
// dispatcher starts the answer's thread, and the answer comes back to the page as "ask-token"
// and "ask-done" events carrying the question's id, streamed by the stand-in llama-server that
// the bundled runtime starts. The same page then reads the board of the stored memory and links
// two of its nodes.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/clock.h"
#include "engine/bundled_runtime.h"
#include "engine/bundled_stand_in.h"
#include "engine/engine_state.h"
#include "engine/model_catalogue.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/memory_save.h"
#include "support/desktop_fixture.h"

namespace kv::shell::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

class DisplayBoardAsk : public testing::DispatchingDesktopFixture {
  protected:
    void SetUp() override {
        testing::forget_engine_choice();
        DispatchingDesktopFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup_.start.poll = std::chrono::milliseconds(20);
        testing::use_stand_in_runtime(*state, llama_);
    }
    void TearDown() override {
        DispatchingDesktopFixture::TearDown();
        runtime::stop_servers();
        testing::forget_engine_choice();
    }

    // A kept e-mail about the pilot, naming a person and a project; its memory id.
    int64_t remember_pilot() {
        auto store = base::lock(state->store);
        const int64_t started = base::now_ms() - 600'000;
        auto activity = store->insert_activity("Mail", std::nullopt, "AI pilot kickoff - Mail",
                                               std::nullopt, started, "work");
        EXPECT_TRUE(activity) << activity.error();
        store::ExtractedMemory m;
        m.kind = "email";
        m.title = "AI pilot plan for Ann";
        m.summary = "Ann Lee starts the AI pilot on 3 March; the plan goes out by email.";
        m.people = {"Ann Lee"};
        m.projects = {"AI pilot"};
        m.keep = true;
        m.confidence = 0.9;
        m.model = "qwen";
        auto id = store->save_memory(activity.value_or(0), m, started + 1'000);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }

    // The page's call and its answer, as {ok: value} or {error: text}.
    json invoke(std::string_view command, const json& args = json::object()) {
        return page("main", fmt::format("try {{ return {{ok: await kovalune.invoke('{}', {})}}; }} "
                                        "catch (e) {{ return {{error: String(e)}}; }}",
                                        command, args.dump()));
    }
    // What the page heard of `event` for request `id`, oldest first.
    json heard_for(std::string_view event, uint64_t id) {
        return page("main", fmt::format("return (window.__events || []).filter(function (e) {{"
                                        "  return e.event === '{}' && e.payload.id === {}; }})"
                                        ".map(function (e) {{ return e.payload; }});",
                                        event, id));
    }
    void listen_for_answers() {
        page("main",
             "window.__events = window.__events || [];"
             "['ask-token', 'ask-done', 'ask-followups'].forEach(function (name) {"
             "  kovalune.listen(name, function (p) { window.__events.push({event: name, payload: "
             "p}); });"
             "});"
             "return true;");
    }
    // The answer of request `id` as the page put it together from its pieces.
    std::string pieces_of(uint64_t id) {
        std::string text;
        for (const json& token : heard_for("ask-token", id))
            text += token["token"].get<std::string>();
        return text;
    }

    testing::LlamaFolder llama_;
    engine::RuntimeSetup setup_ = engine::builtin_runtime_setup();
    engine::ScopedRuntimeSetup scoped_{setup_};
};

TEST_F(DisplayBoardAsk, APageAsksHearsItsAnswerByIdReadsTheBoardAndLinksTwoNodes) {
    const int64_t pilot = remember_pilot();
    llama_.configure(
        {{"routes",
          json::array({{{"contains", "Suggest 3 short follow-up"},
                        {"replies", {{{"content", R"({"questions": ["Where is it?"]})"}}}}}})},
         {"replies",
          json::array({{{"pieces", {"The pilot starts ", "on 3 March [1]."}}, {"delay_ms", 200}},
                       {{"pieces", {"Ann Lee ", "runs it [1]."}}}})}});
    listen_for_answers();

    const json first = invoke("ask", {{"question", "When does the AI pilot start?"}});
    ASSERT_TRUE(first.contains("ok")) << first;
    const uint64_t id = first["ok"]["id"];
    ASSERT_TRUE(first["ok"]["conversationId"].is_number_integer()) << first;
    ASSERT_TRUE(eventually([&] { return heard_for("ask-done", id).size() == 1; }, 30s))
        << page("main", "return window.__events;");
    EXPECT_EQ(pieces_of(id), "The pilot starts on 3 March [1].");
    const json done = heard_for("ask-done", id)[0];
    EXPECT_EQ(done["answer"], "The pilot starts on 3 March [1].");
    EXPECT_TRUE(done["error"].is_null()) << done;
    ASSERT_EQ(done["sources"].size(), 1u) << done;
    EXPECT_EQ(done["sources"][0]["card"]["id"], pilot);

    // A second question in the same chat: its pieces carry its own id, and the first's stay
    // as they were.
    const json second = invoke("ask", {{"question", "Who runs the AI pilot?"},
                                       {"conversationId", first["ok"]["conversationId"]}});
    ASSERT_TRUE(second.contains("ok")) << second;
    const uint64_t next = second["ok"]["id"];
    EXPECT_EQ(next, id + 1);
    EXPECT_EQ(second["ok"]["conversationId"], first["ok"]["conversationId"]);
    ASSERT_TRUE(eventually([&] { return heard_for("ask-done", next).size() == 1; }, 30s));
    EXPECT_EQ(pieces_of(next), "Ann Lee runs it [1].");
    EXPECT_EQ(pieces_of(id), "The pilot starts on 3 March [1].");
    EXPECT_EQ(heard_for("ask-done", id).size(), 1u);
    const json messages = invoke("conversation_messages", {{"id", first["ok"]["conversationId"]}});
    ASSERT_TRUE(messages.contains("ok")) << messages;
    EXPECT_EQ(messages["ok"].size(), 4u);

    // The board: the memory's two entities as nodes joined by one edge, the memory with them.
    const json board = invoke("board");
    ASSERT_TRUE(board.contains("ok")) << board;
    ASSERT_EQ(board["ok"]["nodes"].size(), 2u) << board;
    std::vector<std::string> names;
    for (const json& node : board["ok"]["nodes"]) names.push_back(node["name"]);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"AI pilot", "Ann Lee"}));
    ASSERT_EQ(board["ok"]["edges"].size(), 1u);
    EXPECT_EQ(board["ok"]["edges"][0]["weight"], 1);
    ASSERT_EQ(board["ok"]["memories"].size(), 1u);
    EXPECT_EQ(board["ok"]["memories"][0]["card"]["id"], pilot);
    EXPECT_EQ(board["ok"]["memories"][0]["entityIds"].size(), 2u);
    EXPECT_EQ(board["ok"]["links"], json::array());

    // Linking a node to the memory's card, as the board page does, and reading it back.
    const std::string person = "e:" + std::to_string(board["ok"]["nodes"][0]["id"].get<int64_t>());
    const std::string card = "m:" + std::to_string(pilot);
    const json link =
        invoke("add_board_link", {{"fromKey", person}, {"toKey", card}, {"label", "  owns  "}});
    ASSERT_TRUE(link.contains("ok")) << link;
    ASSERT_TRUE(link["ok"].is_number_integer()) << link;
    EXPECT_EQ(invoke("set_board_position", {{"key", card}, {"x", 120}, {"y", 80.5}}),
              (json{{"ok", nullptr}}));
    const json after = invoke("board");
    ASSERT_TRUE(after.contains("ok")) << after;
    ASSERT_EQ(after["ok"]["links"].size(), 1u) << after;
    EXPECT_EQ(after["ok"]["links"][0]["id"], link["ok"]);
    EXPECT_EQ(after["ok"]["links"][0]["fromKey"], person);
    EXPECT_EQ(after["ok"]["links"][0]["toKey"], card);
    EXPECT_EQ(after["ok"]["links"][0]["label"], "owns");
    EXPECT_EQ(after["ok"]["positions"],
              json::parse(R"([["m:)" + std::to_string(pilot) + R"(", 120.0, 80.5]])"));
    ASSERT_EQ(after["ok"]["placed"].size(), 1u);
    EXPECT_EQ(after["ok"]["placed"][0]["id"], pilot);
    // The page's own refusal comes back as the error text.
    EXPECT_EQ(invoke("add_board_link", {{"fromKey", card}, {"toKey", card}}),
              (json{{"error", "A node cannot link to itself"}}));
}

}  // namespace
}  // namespace kv::shell::desktop
