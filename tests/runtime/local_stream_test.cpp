#include <gtest/gtest.h>

#include "base/unicode.h"
#include "runtime/bodies.h"
#include "runtime/server.h"
#include "runtime/stream.h"
#include "runtime/text.h"
#include "stand_ins.h"
#include "support/log_capture.h"

namespace kv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Json;

std::string text_of(size_t chars, std::string_view ending) {
    return std::string(chars - base::char_count(ending), 'w') + std::string(ending);
}

// The stand-in llama-server, started as the program starts its chat server.
class LocalStream : public ::testing::Test {
  protected:
    void SetUp() override {
        StartLimits limits;
        limits.poll = 20ms;
        auto started =
            start_server(folder_.dir(), folder_.model(), folder_.log(), kChatServerArgs, limits);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        target_ = ModelTarget{BundledTarget{server_.port}};
    }
    void replies(json::Value list) { folder_.configure({{"replies", std::move(list)}}); }
    std::vector<json::Value> chats() const { return folder_.requests_to("/v1/chat/completions"); }
    TokenFn collect() {
        return [this](std::string_view piece) { tokens_.emplace_back(piece); };
    }

    testing::LlamaFolder folder_;
    Server server_;
    ModelTarget target_;
    std::vector<std::string> tokens_;
};

TEST_F(LocalStream, PiecesReachTheCallbackInOrderWithTheKey) {
    replies({{{"pieces", {"One", "", " two", " three."}}, {"prompt_tokens", 42}}});
    testing::LogCapture log;
    auto answer = stream_chat(target_, "be brief", "count to three", 256, collect());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "One two three.");
    EXPECT_EQ(tokens_, (std::vector<std::string>{"One", "", " two", " three."}));
    auto sent = chats();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["authorization"], "Bearer " + *run_key());
    EXPECT_EQ(sent[0]["body"], local_stream_body("be brief", "count to three", 256));
    auto lines = log.matching("answer: 42 tokens in, first word after ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("s, 14 chars in "), std::string::npos) << lines[0];
}

TEST_F(LocalStream, PiecesArriveWhileTheAnswerIsStillBeingWritten) {
    replies({{{"pieces", {"Early."}}, {"stall_ms", 600}}});
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration first_piece{};
    auto answer = stream_chat(target_, "s", "u", 10, [&](std::string_view) {
        first_piece = std::chrono::steady_clock::now() - started;
    });
    ASSERT_TRUE(answer) << answer.error();
    // Handed on before the server went quiet for 600 ms, not when the body ended.
    EXPECT_GE(std::chrono::steady_clock::now() - started - first_piece, 300ms);
}

TEST_F(LocalStream, A400IsAskedOnceMoreWithTheShorterText) {
    const std::string user(10'000, 'u');
    replies({{{"status", 400}, {"body", R"({"error":{"message":"context"}})"}},
             {{"pieces", {"Fits."}}}});
    auto answer = stream_local_chat(server_.port, "sys", user, 300, kLocalPromptBudget, {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, "Fits.");
    auto sent = chats();
    ASSERT_EQ(sent.size(), 2u);
    auto content = [&](size_t i) {
        return sent[i]["body"]["messages"][1]["content"].get<std::string>();
    };
    EXPECT_EQ(base::char_count(content(0)), 6'977u);
    EXPECT_EQ(base::char_count(content(1)), 4'177u);
    EXPECT_EQ(content(1), truncate_prompt(content(0), 4'200));
    json::Value first = sent[0]["body"], second = sent[1]["body"];
    first["messages"][1].erase("content");
    second["messages"][1].erase("content");
    EXPECT_EQ(first, second);  // nothing else changes

    replies({{{"status", 400}, {"body", "x"}},
             {{"status", 400}, {"body", R"({"error":{"message":"still too long"}})"}}});
    auto refused = stream_local_chat(server_.port, "sys", user, 300, kLocalPromptBudget, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "model call failed: status code 400: still too long");
    EXPECT_EQ(chats().size(), 4u);  // no third attempt
}

TEST_F(LocalStream, AnAnswerCutByTheContextWindowIsAskedAgainWhenItLooksUnfinished) {
    struct Case {
        std::string first;
        std::string finish;
        bool with_callback;
        size_t requests;
        std::string result;
    };
    const Case cases[] = {
        {text_of(250, ".\n"), "length", true, 1, text_of(250, ".\n")},
        {text_of(150, "."), "length", true, 2, "Shorter."},
        {text_of(900, ","), "length", true, 2, "Shorter."},
        {text_of(900, "\u2026"), "length", false, 2, "Shorter."},
        {text_of(900, "]"), "length", true, 1, text_of(900, "]")},
        {"Ten chars!", "stop", true, 1, "Ten chars!"},
    };
    for (const Case& c : cases) {
        replies({{{"pieces", {c.first}}, {"finish_reason", c.finish}},
                 {{"pieces", {"Shorter."}}, {"finish_reason", "length"}}});
        size_t before = chats().size();
        tokens_.clear();
        testing::LogCapture log;
        auto answer =
            stream_chat(target_, "sys", "user", 100, c.with_callback ? collect() : TokenFn());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.result);
        EXPECT_EQ(chats().size() - before, c.requests) << c.first.substr(c.first.size() - 3);
        bool retried = c.requests == 2;
        EXPECT_EQ(
            log.matching(fmt::format("runtime: answer cut by the context window after {} chars; "
                                     "retrying with a shorter prompt",
                                     base::char_count(c.first)))
                .size(),
            retried ? 1u : 0u);
        using Pieces = std::vector<std::string>;
        if (c.with_callback) {
            EXPECT_EQ(tokens_, retried ? Pieces({c.first, "\n\n", "Shorter."}) : Pieces({c.first}));
        }
    }
}

TEST_F(LocalStream, StreamsWithoutAnAnswer) {
    struct Case {
        json::Value reply;
        std::string error;
    };
    const Case cases[] = {
        {{{"reasoning", {"Let me think", "..."}}, {"prompt_tokens", 7}},
         "model produced no answer (finish: stop, reasoning chars: 15, prompt tokens: 7)"},
        {{{"raw",
           {"event: message", ": keep-alive", R"(data:{"choices":[{"delta":{"content":"x"}}]})",
            ""}},
          {"finish_reason", nullptr}},
         "model produced no answer (finish: , reasoning chars: 0, prompt tokens: 0)"},
        {{{"pieces", {" ", "\n\n"}}},
         "model produced no answer (finish: stop, reasoning chars: 0, prompt tokens: 0)"},
    };
    for (const Case& c : cases) {
        replies({c.reply});
        testing::LogCapture log;
        auto answer = stream_chat(target_, "sys", "user", 100, {});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(log.matching("runtime: " + c.error).size(), 1u);
        // Reported as a backend failure: the server is stopped, or was moments ago.
        EXPECT_EQ(log.matching("stopping it so the next call gets a fresh one").size() +
                      log.matching("leaving it be").size(),
                  1u);
    }
}

TEST_F(LocalStream, EndMarkersAndBrokenStreams) {
    replies({{{"pieces", {"Done."}}, {"raw_after", {"data: [DONE]   "}}}});
    EXPECT_EQ(stream_chat(target_, "s", "u", 10, {}).value(), "Done.");

    replies({{{"pieces", {"Done."}}, {"raw_after", {"data: [done]"}}}});
    auto lower = stream_chat(target_, "s", "u", 10, {});
    ASSERT_FALSE(lower);
    EXPECT_TRUE(lower.error().starts_with("[json.exception.parse_error")) << lower.error();

    // A finish reason of null in the last chunk keeps the earlier one.
    replies({{{"raw_after",
               {R"(data: {"choices":[{"delta":{"content":"cut"},"finish_reason":"length"}]})"}},
              {"finish_reason", nullptr}}});
    auto kept = stream_local_chat(server_.port, "s", "u", 10, kLocalPromptBudget, {});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->finish_reason, "length");

    // Without its end marker an answer broke off, whatever came before.
    replies({{{"pieces", {"Half an"}}, {"no_done", true}}});
    auto unfinished = stream_chat(target_, "s", "u", 10, collect());
    EXPECT_EQ(unfinished.error(),
              "model call failed: the stream broke off before the answer finished");
    EXPECT_EQ(tokens_, (std::vector<std::string>{"Half an"}));

    replies({{{"pieces", {"Half an"}}, {"cut", true}}});
    auto cut = stream_chat(target_, "s", "u", 10, {});
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().empty());
    EXPECT_FALSE(cut.error().starts_with("model call failed"))
        << cut.error();  // the read error itself

    server_.process.stop(2s);
    auto gone = stream_chat(target_, "s", "u", 10, {});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("model call failed: ")) << gone.error();
}

}  // namespace
}  // namespace kv::runtime
