// The program's edges under bad input, through the desktop host: a page of the program's own
// posts malformed calls to its window's bridge (the text of a call swapped for raw bytes where
// the page's own `invoke` would never write them), after some data was made. Every call that
// names its command is answered within 2 s, the logged values stay on their line, refused
// settings change nothing, and the data made first is all there afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "diag/logger.h"
#include "support/desktop_fixture.h"
#include "support/log_capture.h"

namespace kv::shell::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DisplayBadInput : public testing::DispatchingDesktopFixture {
  protected:
    DisplayBadInput() : DispatchingDesktopFixture(4) {}

    // The call from the main window's page, answered within 2 s or "(no answer)". With `raw`,
    // a script expression of `id`, the page posts that text in place of the call's own.
    std::string call(std::string_view command, const json& args, std::string_view raw = {}) {
        const std::string script = fmt::format(
            "const saved = JSON.stringify;"
            "const raw = {};"
            "if (raw) JSON.stringify = function (v) {{ JSON.stringify = saved; return raw(v.id); "
            "}};"
            "try {{"
            "  const answer = kovalune.invoke({}, {}).then(function (v) {{ return {{ok: v}}; }},"
            "                                            function (e) {{ return {{error: "
            "String(e)}}; }});"
            "  const late = new Promise(function (r) {{ setTimeout(function () {{ r({{late: "
            "true}}); }}, 2000); }});"
            "  return await Promise.race([answer, late]);"
            "}} finally {{ JSON.stringify = saved; }}",
            raw.empty() ? "null" : fmt::format("function (id) {{ return {}; }}", raw),
            json(command).dump(), args.dump());
        const json answer = page("main", script);
        if (answer.contains("ok")) return "ok: " + answer["ok"].dump();
        if (answer.contains("error")) return "error: " + answer["error"].get<std::string>();
        return "(no answer)";
    }
};

TEST_F(DisplayBadInput, EveryNamedCallIsAnsweredAndNothingIsLost) {
    testing::LogCapture log;
    const std::string note = call("add_note", {{"text", "The garden invoice is due on Friday"}});
    ASSERT_TRUE(note.starts_with("ok: ")) << note;
    ASSERT_EQ(call("update_settings", {{"settings", {{"displayName", "Ada"}}}}).substr(0, 4),
              "ok: ");
    const std::string settings_before = call("get_settings", json::object());

    const fs::path fifo = dir / "backup.kvbackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir / "huge.png";
    std::ofstream(huge) << "\x89PNG";
    fs::resize_file(huge, uint64_t{2} << 30);
    json hundred_thousand = json::array();
    json attendees = json::array();
    for (int i = 1; i <= 100'000; ++i) {
        hundred_thousand.push_back(i);
        attendees.push_back("x");
    }

    struct Row {
        const char* why;
        std::string command;
        json args;
        std::string raw;  // the posted text, a script expression of `id`; empty: the call's own
        std::string expected;  // the answer, or its beginning when it ends in "…"
    };
    const Row rows[] = {
        {"a lone surrogate in the name", "get_shortcuts", json::object(),
         R"('{"id":' + id + ',"cmd":"get_shortcuts\ud800","args":{}}')", "error: …"},
        {"arguments 100,000 deep", "get_shortcuts", json::object(),
         R"('{"id":' + id + ',"cmd":"get_shortcuts","args":{"a":' + '['.repeat(100000) + ']'.repeat(100000) + '}}')",
         "error: the arguments of get_shortcuts are nested deeper than 512 levels"},
        {"a call over 16 MiB", "add_note", json::object(),
         R"('{"id":' + id + ',"cmd":"add_note","args":{"text":"' + 'x'.repeat(17 << 20) + '"}}')",
         "error: the call is longer than 16 MiB and was not sent"},
        {"an escaped lone surrogate", "add_note", json::object(),
         R"('{"id":' + id + ',"cmd":"add_note","args":{"text":"\\ud800"}}')",
         "error: the call cannot be read: unexpected end of hex escape…"},
        {"a number past the doubles", "day_stats", json::object(),
         R"('{"id":' + id + ',"cmd":"day_stats","args":{"ms":1e400}}')",
         "error: the call cannot be read…"},
        {"a named pipe to restore from",
         "restore_backup",
         {{"path", fifo.string()}, {"passphrase", "correct horse"}},
         "",
         "error: " + fifo.string() + " is a named pipe, not a file"},
        {"a 2 GB sparse picture",
         "import_scans",
         {{"paths", {huge.string()}}},
         "",
         R"(ok: [{"chars":0,"error":"Could not copy it in: it is larger than 200 MB…)"},
        {"a forged log line",
         "dismiss_pill",
         {{"kind", "x\r\n2026-01-01T00:00:00Z ERROR forged line"}},
         "",
         "ok: null"},
        {"a model outside its folder",
         "update_settings",
         {{"settings", {{"model", "../../../../etc/passwd"}}}},
         "",
         "error: The model must be a file name…"},
        {"a relative backup folder",
         "update_settings",
         {{"settings", {{"backupFolder", "../../escape"}}}},
         "",
         "error: The backup folder must be a full path…"},
        {"a NUL in a name",
         "update_settings",
         {{"settings", {{"displayName", std::string("A\0da", 4)}}}},
         "",
         "error: The setting displayName may not hold a NUL character"},
        {"a link with a line break",
         "open_file",
         {{"path", "https://example.org/\r\nx"}},
         "",
         "error: only https links can be opened"},
        {"a 100 KB link",
         "open_file",
         {{"path", "https://example.org/" + std::string(100'000, 'a')}},
         "",
         "error: only https links can be opened"},
        {"the last instant", "day_stats", json::object(),
         R"('{"id":' + id + ',"cmd":"day_stats","args":{"ms":9223372036854775807}}')", "ok: {…"},
        {"the first instant", "day_stats", json::object(),
         R"('{"id":' + id + ',"cmd":"day_stats","args":{"ms":-9223372036854775808}}')", "ok: {…"},
        {"100,000 ids to pin",
         "set_pinned",
         {{"ids", hundred_thousand}, {"pinned", true}},
         "",
         "error: At most 10000 ids can be given at once; 100000 were given."},
        {"100,000 ids of feedback",
         "memory_feedback",
         {{"ids", hundred_thousand}, {"feedback", "keep"}},
         "",
         "error: At most 10000 ids can be given at once; 100000 were given."},
        {"100,000 attendees",
         "pill_brief",
         {{"title", "t"}, {"attendees", attendees}},
         "",
         "error: At most 10000 attendees can be given at once; 100000 were given."},
    };
    for (const Row& row : rows) {
        const std::string answer = call(row.command, row.args, row.raw);
        const std::string_view expected = row.expected;
        if (expected.ends_with("\u2026")) {
            const std::string_view head =
                expected.substr(0, expected.size() - std::string_view("\u2026").size());
            EXPECT_TRUE(answer.starts_with(head)) << row.why << ": " << answer.substr(0, 300);
        } else {
            EXPECT_EQ(answer, row.expected) << row.why;
        }
    }
    // Four named pipes at once hold none of the four workers.
    const std::string four =
        page("main", fmt::format("const args = {{path: {}, passphrase: 'p'}};"
                                 "const calls = [1, 2, 3, 4].map(function () {{ return "
                                 "kovalune.invoke('restore_backup', args).catch(String); }});"
                                 "calls.push(kovalune.invoke('get_shortcuts', {{}}).then(function "
                                 "() {{ return 'answered'; }}));"
                                 "const late = new Promise(function (r) {{ setTimeout(function () "
                                 "{{ r('late'); }}, 2000); }});"
                                 "return await Promise.race([Promise.all(calls).then(function "
                                 "(all) {{ return all[4]; }}), late]);",
                                 json(fifo.string()).dump()))
            .get<std::string>();
    EXPECT_EQ(four, "answered");

    // The forged line is one escaped line of the log.
    const auto hidden = log.matching("forged line");
    ASSERT_EQ(hidden.size(), 1u);
    const std::string line = diag::format_line(base::log::Level::Info, 0, hidden[0]);
    EXPECT_EQ(
        line,
        "1970-01-01T00:00:00Z INFO  pill: hidden (x\\r\\n2026-01-01T00:00:00Z ERROR forged line), "
        "capture unchanged\n");
    // Nothing of the refused picture was kept, the refused settings changed nothing, and the
    // note made first is still there.
    EXPECT_FALSE(fs::exists(dir / "scans" / "huge.png"));
    const std::string settings_after = call("get_settings", json::object());
    EXPECT_EQ(settings_after, settings_before);
    const std::string detail = call("get_activity", {{"id", json::parse(note.substr(4))}});
    EXPECT_NE(detail.find("The garden invoice is due on Friday"), std::string::npos) << detail;
}

}  // namespace
}  // namespace kv::shell::desktop
