// Reading a command call from a host's text: what is answered with which sentence, what can only
// be recorded, and the headless host's calls file fed bytes, depths and lengths that once ended
// the program.
#include "shell/call_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "shell/headless/headless_host.h"
#include "support/temp_dir.h"

namespace kv::shell {
namespace {

using namespace std::chrono_literals;

std::string deep_args(size_t depth) {
    return R"({"cmd":"c","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST(CallText, WhatIsReadAndWhatIsRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> cmd;
        std::optional<uint64_t> id;
        const char* args;  // the arguments' JSON, or the refusal
    };
    const Case cases[] = {
        {R"({"cmd":"get_settings"})", "get_settings", std::nullopt, "{}"},
        {R"({"cmd":"c","args":null})", "c", std::nullopt, "{}"},
        {R"( {"id":7,"cmd":"c","args":{"b":[1,{"x":"\u00e9"}]},"other":[[]]} )", "c", 7,
         R"({"b":[1,{"x":"é"}]})"},
        {"{\"cmd\":\"get_shortcuts\xff\",\"args\":{}}", "get_shortcuts\xef\xbf\xbd", std::nullopt,
         "the call is not valid UTF-8 text"},
        {"{\"cmd\":\"c\",\"args\":{\"t\":\"\xc0\xaf\"}}", "c", std::nullopt,
         "the call is not valid UTF-8 text"},
        {R"({"cmd":"c","args":{"t":"\ud800"}})", "c", std::nullopt,
         "the call cannot be read: unexpected end of hex escape at line 1 column 31"},
        {R"({"cmd":"c","args":{"ms":1e400}})", "c", std::nullopt, nullptr},
        {R"({"cmd":"c","args":[1]})", "c", std::nullopt, "the arguments of c are not an object"},
        {R"({"cmd":"c","args":"x"})", "c", std::nullopt, "the arguments of c are not an object"},
        {R"({"cmd":"c","cmd":"d"})", "c", std::nullopt,
         "the call cannot be read: duplicate field `cmd`"},
        {R"({"cmd":"c","args":{},"args":{}})", "c", std::nullopt,
         "the call cannot be read: duplicate field `args`"},
        {R"({"cmd":"c","args":{}} trailing)", "c", std::nullopt, nullptr},
        {R"({"cmd":"c","args":{"a":1)", "c", std::nullopt, nullptr},
        {deep_args(511), "c", std::nullopt, nullptr},
        {deep_args(512), "c", std::nullopt, "the arguments of c are nested deeper than 512 levels"},
        {deep_args(1'000'000), "c", std::nullopt,
         "the arguments of c are nested deeper than 512 levels"},
        {R"({"cmd":"c","args":{"s":"[[[[\"]]]"}})", "c", std::nullopt, R"({"s":"[[[[\"]]]"})"},
        // No name to answer.
        {R"({"cmd":3})", std::nullopt, std::nullopt, nullptr},
        {R"({"args":{}})", std::nullopt, std::nullopt, "{}"},
        {R"(["cmd","c"])", std::nullopt, std::nullopt, "the call is not a JSON object"},
        {"{\"args\":\"\xff\"}", std::nullopt, std::nullopt, "the call is not valid UTF-8 text"},
        {"", std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        const CallText call = read_call_text(c.text);
        const std::string shown = c.text.substr(0, 80);
        EXPECT_EQ(call.cmd, c.cmd) << shown;
        EXPECT_EQ(call.id, c.id) << shown;
        if (!c.args) {
            // Refused; only that matters here (the reader's own sentences are tested with it).
            if (c.text == deep_args(511)) {
                EXPECT_TRUE(call.args.has_value()) << shown << ": " << call.args.error();
            } else {
                EXPECT_FALSE(call.args.has_value()) << shown;
            }
            continue;
        }
        if (call.args) {
            EXPECT_EQ(call.args->dump(), c.args) << shown;
        } else {
            EXPECT_EQ(call.args.error(), c.args) << shown;
        }
    }
}

TEST(CallText, AnOverLongCallIsRefusedUnreadButNamed) {
    std::string text = R"({"id":4,"cmd":"add_note","args":{"text":")";
    text.append(kMaxCallBytes, 'x');
    text += "\"}}";
    const CallText call = read_call_text(text);
    EXPECT_EQ(call.cmd, "add_note");
    EXPECT_EQ(call.id, 4u);
    ASSERT_FALSE(call.args);
    EXPECT_EQ(
        call.args.error(),
        fmt::format("the call is longer than 16 MiB ({} bytes) and was not read", text.size()));
}

TEST(CallText, NestingDepthCountsOutsideStringsOnly) {
    EXPECT_EQ(nesting_depth("{}"), 1u);
    EXPECT_EQ(nesting_depth(R"({"a":[{"b":[]}],"c":{}})"), 4u);
    EXPECT_EQ(nesting_depth(R"({"a":"[[[{{{\\"})"), 1u);
    EXPECT_EQ(nesting_depth(R"(["\"[", ["]"]])"), 2u);
    EXPECT_EQ(nesting_depth("3"), 0u);
}

// The calls file of a headless host, fed what once threw on the host's thread or stalled it.
TEST(HeadlessHostCalls, BadLinesAreAnsweredOrRecordedAndTheJournalStaysJson) {
    testing::TempDir dir;
    const auto calls = dir / "calls.jsonl";
    const auto journal = dir / "journal.jsonl";
    std::ofstream(calls).flush();
    HeadlessHost host(AppConfig{}, journal);
    host.set_command_handler([](CommandCall call) { call.reply(JsonText{"\"ran\""}); });
    std::jthread loop([&] { host.run([](const RunEvent&) {}); });
    struct ExitOnLeave {
        HeadlessHost& host;
        ~ExitOnLeave() { host.request_exit(0); }
    } exit_on_leave{host};
    ASSERT_TRUE(host.feed_calls_from(calls));

    std::string huge = R"({"cmd":"add_note","args":{"text":")";
    huge.append(size_t{50} << 20, 'x');
    huge += "\"}}";
    {
        std::ofstream out(calls, std::ios::app | std::ios::binary);
        out << "{\"cmd\":\"get_shortcuts\xff\",\"args\":{}}\n";
        out << deep_args(100'000) << "\n";
        out << huge << "\n";
        out << "{\"cmd\": 3, \"line\": \"\xfe\"}\n";
        out << R"({"cmd":"get_settings"})"
            << "\n";
    }
    ASSERT_TRUE(
        host.wait_for([](const Payload& p) { return p.value("cmd", "") == "get_settings"; }, 10s));
    const auto answers = host.calls_of("answer");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0]["cmd"], "get_shortcuts\xef\xbf\xbd");
    EXPECT_EQ(answers[0]["error"], "the call is not valid UTF-8 text");
    EXPECT_EQ(answers[1]["error"], "the arguments of c are nested deeper than 512 levels");
    EXPECT_EQ(answers[2]["cmd"], "add_note");
    EXPECT_EQ(
        answers[2]["error"],
        fmt::format("the call is longer than 16 MiB ({} bytes) and was not read", huge.size()));
    EXPECT_EQ(answers[3]["value"], "ran");
    const auto bad = host.calls_of("bad_call");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["line"], "{\"cmd\": 3, \"line\": \"\xef\xbf\xbd\"}");

    // Every journal line is JSON text on its own.
    std::ifstream in(journal);
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded())
            << line.substr(0, 80);
    EXPECT_GE(lines, 6u);
}

// A name of megabytes that is no command: the answer and its journal line name it cut, as the
// log cuts a value, whichever step refuses the call; before, the line held the name twice.
TEST(HeadlessHostCalls, ALongUnknownNameIsAnsweredInABoundedLine) {
    testing::TempDir dir;
    const auto calls = dir / "calls.jsonl";
    const auto journal = dir / "journal.jsonl";
    std::ofstream(calls).flush();
    HeadlessHost host(AppConfig{}, journal);  // no command handler: every name is unknown
    std::jthread loop([&] { host.run([](const RunEvent&) {}); });
    struct ExitOnLeave {
        HeadlessHost& host;
        ~ExitOnLeave() { host.request_exit(0); }
    } exit_on_leave{host};
    ASSERT_TRUE(host.feed_calls_from(calls));

    const std::string name(3'000'000, 'n');
    const std::string cut = std::string(2'000, 'n') + "… (3000000 characters in all)";
    {
        std::ofstream out(calls, std::ios::app | std::ios::binary);
        out << R"({"cmd":")" << name << R"(","args":5})"
            << "\n";
        out << R"({"cmd":")" << name << R"(","args":{}})"
            << "\n";
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.calls_of("answer").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto answers = host.calls_of("answer");
    ASSERT_EQ(answers.size(), 2u);
    std::vector<std::string> errors;
    for (const auto& answer : answers) {
        EXPECT_EQ(answer["cmd"], cut);
        errors.push_back(answer["error"]);
    }
    std::ranges::sort(errors);
    EXPECT_EQ(errors, (std::vector<std::string>{"command " + cut + " not found",
                                                "the arguments of " + cut + " are not an object"}));
    std::ifstream in(journal);
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) EXPECT_LT(line.size(), 10'000u);
    EXPECT_GE(lines, 2u);
}

}  // namespace
}  // namespace kv::shell
