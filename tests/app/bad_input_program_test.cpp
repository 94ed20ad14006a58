// The program's edges under bad input: the kovalune program itself, headless, driven through its
// calls file with malformed calls after some data was made. It must stay up, answer every call
// whose command can be named (each within 2 s), keep its log one line a record, refuse what
// must not be stored, and lose nothing made before. In the keyring suite: start-up opens the
// encrypted database with its key in the keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/program_machine.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::Machine;

void append_line(const Machine& m, const std::string& line) {
    std::ofstream(m.calls(), std::ios::app | std::ios::binary) << line << "\n";
}

std::string nested(size_t depth) {
    return R"({"cmd":"get_shortcuts","args":{"a":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

std::string ids(size_t n) {
    std::string out = "[";
    for (size_t i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + std::to_string(i);
    return out + "]";
}

struct Row {
    const char* why;
    std::string line;
    std::string cmd;  // as the answer names it
    bool ok;
    std::string error;  // a part of the error sentence, or of the answer's text when ok
};

TEST(KeyringBadInputProgram, EveryNamedCallIsAnsweredAndNothingIsLost) {
    Machine m;
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();
    auto answers = [&] { return m.journal_of("answer"); };
    auto next_answer = [&](size_t before) -> std::optional<nlohmann::ordered_json> {
        if (!eventually([&] { return answers().size() > before; }, 2s)) return std::nullopt;
        return answers()[before];
    };

    // Data made first.
    m.call("add_note", {{"text", "The garden invoice is due on Friday"}});
    m.call("update_settings", {{"settings", {{"displayName", "Ada"}}}});
    ASSERT_TRUE(eventually([&] { return answers().size() == 2; }, 5s)) << m.log();
    // The two run on workers of their own: either may answer first.
    const auto first_two = answers();
    const nlohmann::ordered_json added =
        first_two[0]["cmd"] == "add_note" ? first_two[0] : first_two[1];
    for (const auto& a : first_two) ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
    ASSERT_TRUE(added["value"].is_number_integer()) << added.dump();
    const int64_t note = added["value"].get<int64_t>();
    m.call("get_settings");
    ASSERT_TRUE(eventually([&] { return answers().size() == 3; }, 5s));
    const nlohmann::ordered_json settings_before = answers()[2]["value"];

    const fs::path fifo = m.dir / "backup.kvbackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = m.dir / "huge.png";
    std::ofstream(huge) << "\x89PNG";
    fs::resize_file(huge, uint64_t{2} << 30);
    const std::string restore = R"({"cmd":"restore_backup","args":{"path":")" + fifo.string() +
                                R"(","passphrase":"correct horse"}})";

    const Row rows[] = {
        {"a byte that is not UTF-8 in the name", "{\"cmd\":\"get_shortcuts\xff\",\"args\":{}}",
         "get_shortcuts\xef\xbf\xbd", false, "the call is not valid UTF-8 text"},
        {"arguments 100,000 deep", nested(100'000), "get_shortcuts", false,
         "the arguments of get_shortcuts are nested deeper than 512 levels"},
        {"a line over 16 MiB",
         R"({"cmd":"add_note","args":{"text":")" + std::string(17 << 20, 'x') + R"("}})",
         "add_note", false, "the call is longer than 16 MiB"},
        {"a lone surrogate", R"({"cmd":"add_note","args":{"text":"\ud800"}})", "add_note", false,
         "the call cannot be read: unexpected end of hex escape"},
        {"a number past the doubles", R"({"cmd":"day_stats","args":{"ms":1e400}})", "day_stats",
         false, "the call cannot be read"},
        {"arguments that are no object", R"({"cmd":"get_shortcuts","args":[1]})", "get_shortcuts",
         false, "the arguments of get_shortcuts are not an object"},
        {"a named pipe to restore from", restore, "restore_backup", false,
         fifo.string() + " is a named pipe, not a file"},
        {"a 2 GB sparse picture",
         R"({"cmd":"import_scans","args":{"paths":[")" + huge.string() + R"("]}})", "import_scans",
         true, "it is larger than 200 MB"},
        {"a forged log line",
         R"({"cmd":"dismiss_pill","args":{"kind":"x\r\n2026-01-01T00:00:00Z ERROR forged line"}})",
         "dismiss_pill", true, "null"},
        {"a model outside its folder",
         R"({"cmd":"update_settings","args":{"settings":{"model":"../../../../etc/passwd"}}})",
         "update_settings", false, "The model must be a file name"},
        {"a relative backup folder",
         R"({"cmd":"update_settings","args":{"settings":{"backupFolder":"../../escape"}}})",
         "update_settings", false, "The backup folder must be a full path"},
        {"a NUL in a name",
         R"({"cmd":"update_settings","args":{"settings":{"displayName":"A\u0000da"}}})",
         "update_settings", false, "The setting displayName may not hold a NUL character"},
        {"a link with a line break",
         R"({"cmd":"open_file","args":{"path":"https://example.org/\r\nx"}})", "open_file", false,
         "only https links can be opened"},
        {"a 100 KB link",
         R"({"cmd":"open_file","args":{"path":"https://example.org/)" + std::string(100'000, 'a') +
             R"("}})",
         "open_file", false, "only https links can be opened"},
        {"the last instant", R"({"cmd":"day_stats","args":{"ms":9223372036854775807}})",
         "day_stats", true, "memories"},
        {"the first instant", R"({"cmd":"day_stats","args":{"ms":-9223372036854775808}})",
         "day_stats", true, "memories"},
        {"100,000 ids to pin",
         R"({"cmd":"set_pinned","args":{"ids":)" + ids(100'000) + R"(,"pinned":true}})",
         "set_pinned", false, "At most 10000 ids can be given at once; 100000 were given."},
        {"100,000 ids of feedback",
         R"({"cmd":"memory_feedback","args":{"ids":)" + ids(100'000) + R"(,"feedback":"keep"}})",
         "memory_feedback", false, "At most 10000 ids can be given at once"},
        {"100,000 attendees",
         R"({"cmd":"pill_brief","args":{"title":"t","attendees":)" +
             [] {
                 std::string a = "[";
                 for (int i = 0; i < 100'000; ++i) a += i ? ",\"x\"" : "\"x\"";
                 return a + "]";
             }() +
             "}}",
         "pill_brief", false, "At most 10000 attendees can be given at once"},
    };
    for (const Row& row : rows) {
        const size_t before = answers().size();
        append_line(m, row.line);
        auto answer = next_answer(before);
        ASSERT_TRUE(answer) << row.why << ": no answer within 2 s\n" << m.log();
        EXPECT_EQ((*answer)["cmd"], row.cmd) << row.why;
        EXPECT_EQ((*answer)["ok"], row.ok) << row.why << ": " << answer->dump();
        const std::string said =
            row.ok ? (*answer)["value"].dump() : (*answer)["error"].get<std::string>();
        EXPECT_NE(said.find(row.error), std::string::npos) << row.why << ": " << said;
        ASSERT_TRUE(program->running()) << row.why;
    }

    // A line with no command to name is only recorded.
    append_line(m, "{\"cmd\": 3, \"args\": \"\xff\"}");
    ASSERT_TRUE(eventually([&] { return m.journal_of("bad_call").size() == 1; }, 2s));

    // Four named pipes at once hold no worker: all four are refused, and the next asynchronous
    // command is answered as well.
    {
        const size_t before = answers().size();
        for (int i = 0; i < 4; ++i) append_line(m, restore);
        m.call("get_settings");
        ASSERT_TRUE(eventually([&] { return answers().size() == before + 5; }, 2s)) << m.log();
    }

    // The forged line stayed inside its own record, escaped.
    const std::string log = m.log();
    EXPECT_EQ(log.find("\n2026-01-01T00:00:00Z ERROR forged line"), std::string::npos) << log;
    EXPECT_NE(
        log.find(
            "pill: hidden (x\\r\\n2026-01-01T00:00:00Z ERROR forged line), capture unchanged\n"),
        std::string::npos)
        << log;
    // Nothing of the refused picture was kept.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(m.data() / "scans", ec) || !fs::exists(m.data() / "scans"))
        << ec.message();

    // The data made first is all there, and the refused settings changed nothing.
    const size_t before = answers().size();
    m.call("get_settings");
    m.call("get_activity", {{"id", note}});
    ASSERT_TRUE(eventually([&] { return answers().size() == before + 2; }, 5s));
    // Again two workers: the answers are told apart by their command.
    const auto last_two = answers();
    const bool settings_first = last_two[before]["cmd"] == "get_settings";
    const nlohmann::ordered_json& settings_after = last_two[settings_first ? before : before + 1];
    const nlohmann::ordered_json& activity = last_two[settings_first ? before + 1 : before];
    EXPECT_EQ(settings_after["value"]["model"], settings_before["model"]);
    EXPECT_EQ(settings_after["value"]["backupFolder"], settings_before["backupFolder"]);
    EXPECT_EQ(settings_after["value"]["displayName"], "Ada");
    EXPECT_NE(activity["value"].dump().find("The garden invoice is due on Friday"),
              std::string::npos)
        << activity.dump();

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->output();
}

}  // namespace
}  // namespace kv
