// The kovalune program itself, headless, driven through its calls file with paths that would
// hold a call for ever or write where it must not: named pipes where a file is written or
// read, files of procfs linked under a picture's or a backup's name, a backup's head on 250 GB
// of holes, a link planted in Downloads, a file of the user's under the name a note takes.
// Each is answered at once with its sentence while the program keeps answering others, and a
// SIGTERM that comes with any of them ends the program. Then the stop itself: SIGTERM and Quit
// while a model call waits on a server that never answers, and SIGTERM while a helper program
// hangs. In the keyring suite: start-up opens the database with its key in the keyring.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/program_machine.h"
#include "support/script_file.h"
#include "support/silent_server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::Machine;

// The program on a machine whose home, Downloads and Desktop are the test's own, with more
// of the environment changed by `extra`.
std::unique_ptr<Child> launch(const Machine& m,
                              std::map<std::string, std::optional<std::string>> extra = {}) {
    fs::create_directories(m.dir / "home");
    auto env = m.env();
    env["HOME"] = (m.dir / "home").string();
    env["XDG_DOWNLOAD_DIR"] = (m.dir / "home/Downloads").string();
    env["XDG_DESKTOP_DIR"] = (m.dir / "home/Desktop").string();
    for (auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Child>(
        std::vector<std::string>{testing::kProgram, "--headless", "--host-journal",
                                 m.journal().string(), "--host-calls", m.calls().string()},
        env, m.dir.path());
}

void append_line(const Machine& m, const std::string& line) {
    std::ofstream(m.calls(), std::ios::app | std::ios::binary) << line << "\n";
}

std::string call_line(std::string_view command, const nlohmann::json& args) {
    return nlohmann::json{{"cmd", command}, {"args", args}}.dump();
}

struct Row {
    const char* why;
    std::string line;
    std::string cmd;
    bool ok;
    std::string said;  // a part of the error sentence, or of the answer's value when ok
};

// The files of the repros, made in the machine's folder before the program starts.
struct Repros {
    fs::path home, downloads, desktop, outside, fifo, kmsg, pagemap, kmsg_backup, huge_backup;

    explicit Repros(const Machine& m)
        : home(m.dir / "home"),
          downloads(home / "Downloads"),
          desktop(home / "Desktop"),
          outside(m.dir / "outside"),
          fifo(m.dir / "pipe"),
          kmsg(m.dir / "kmsg.png"),
          pagemap(m.dir / "pagemap.pdf"),
          kmsg_backup(m.dir / "kmsg.kvbackup"),
          huge_backup(m.dir / "huge.kvbackup") {
        for (const fs::path& folder : {downloads, desktop, outside}) fs::create_directories(folder);
        std::ofstream(downloads / "Precious.md") << "the user's own notes";
        std::ofstream(outside / "secret.txt") << "not the program's";
        fs::create_symlink(outside / "secret.txt", downloads / "Planted.md");
        fs::create_symlink(outside / "planted.png", desktop / "Planted.png");
        EXPECT_EQ(::mkfifo((downloads / "Pipe.md").c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo((desktop / "Pipe.png").c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_symlink("/proc/kmsg", kmsg);
        fs::create_symlink("/proc/self/pagemap", pagemap);
        fs::create_symlink("/proc/kmsg", kmsg_backup);
        std::ofstream(huge_backup) << "KVLT1" << std::string(40, '\x01');
        fs::resize_file(huge_backup, 250'000'000'000);
    }

    // The shots folder is the program's: a pipe is put there once it has started.
    static fs::path shot_pipe(const Machine& m) { return m.data() / "shots/pipe.jpg"; }

    std::vector<Row> rows(const Machine& m) const {
        const std::string png = "data:image/png;base64,aGk=";
        return {
            {"a note beside the user's own file",
             call_line("save_markdown", {{"name", "Precious"}, {"text", "new"}}), "save_markdown",
             true, (downloads / "Precious (2).md").string()},
            {"a note under a planted link",
             call_line("save_markdown", {{"name", "Planted"}, {"text", "new"}}), "save_markdown",
             true, (downloads / "Planted (2).md").string()},
            {"a note under a named pipe",
             call_line("save_markdown", {{"name", "Pipe"}, {"text", "new"}}), "save_markdown", true,
             (downloads / "Pipe (2).md").string()},
            {"a picture under a planted link",
             call_line("save_png", {{"name", "Planted"}, {"dataUrl", png}}), "save_png", true,
             (desktop / "Planted (2).png").string()},
            {"a picture under a named pipe",
             call_line("save_png", {{"name", "Pipe"}, {"dataUrl", png}}), "save_png", true,
             (desktop / "Pipe (2).png").string()},
            {"a stored picture that is a named pipe",
             call_line("snapshot_image", {{"path", shot_pipe(m).string()}}), "snapshot_image",
             false, "pipe.jpg is a named pipe, not a file"},
            {"scans that are files of procfs",
             call_line("import_scans", {{"paths", {kmsg.string(), pagemap.string()}}}),
             "import_scans", true, "pagemap.pdf is a system file (procfs), not a file"},
            {"a backup that is a file of procfs",
             call_line("restore_backup",
                       {{"path", kmsg_backup.string()}, {"passphrase", "correct horse"}}),
             "restore_backup", false, "kmsg.kvbackup is a system file (procfs), not a file"},
            {"a backup's head on 250 GB of holes",
             call_line("restore_backup",
                       {{"path", huge_backup.string()}, {"passphrase", "correct horse"}}),
             "restore_backup", false, "larger than 64 GiB"},
            {"a named pipe to show", call_line("reveal_file", {{"path", fifo.string()}}),
             "reveal_file", false, "only files and folders can be shown"},
            {"a missing file to show",
             call_line("reveal_file", {{"path", (m.dir / "missing.txt").string()}}), "reveal_file",
             false, "there is no file or folder at"},
            {"a process's memory to open", call_line("open_file", {{"path", "/proc/self/mem"}}),
             "open_file", false, "only files and folders can be opened"},
            {"standard output to open", call_line("open_file", {{"path", "/dev/stdout"}}),
             "open_file", false, "only files and folders can be opened"},
        };
    }
};

TEST(KeyringBlockingInputProgram, EachIsAnsweredAtOnceAndNothingIsWrittenOver) {
    Machine m;
    const Repros repros(m);
    auto program = launch(m);
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();
    fs::create_directories(m.data() / "shots");
    ASSERT_EQ(::mkfifo(Repros::shot_pipe(m).c_str(), 0600), 0);
    auto answers = [&] { return m.journal_of("answer"); };

    for (const Row& row : repros.rows(m)) {
        const size_t before = answers().size();
        append_line(m, row.line);
        m.call("get_status", {{"todayStart", 0}});
        // Both answered, in either order: the status is never held up behind the row.
        ASSERT_TRUE(eventually([&] { return answers().size() >= before + 2; }, 5s))
            << row.why << ": not answered within 5 s\n"
            << m.log();
        const auto all = answers();
        const bool status_first = all[before]["cmd"] == "get_status";
        const nlohmann::ordered_json& status = all[status_first ? before : before + 1];
        const nlohmann::ordered_json& answer = all[status_first ? before + 1 : before];
        EXPECT_EQ(status["cmd"], "get_status") << row.why;
        EXPECT_EQ(status["ok"], true) << row.why << ": " << status.dump();
        EXPECT_EQ(answer["cmd"], row.cmd) << row.why;
        EXPECT_EQ(answer["ok"], row.ok) << row.why << ": " << answer.dump();
        const std::string said =
            row.ok ? answer["value"].dump() : answer.value("error", std::string());
        EXPECT_NE(said.find(row.said), std::string::npos) << row.why << ": " << said;
    }

    // The user's file and the file behind the planted links are as they were, nothing was
    // written through the links, and the pipes are still pipes.
    EXPECT_EQ(testing::read_text(repros.downloads / "Precious.md"), "the user's own notes");
    EXPECT_EQ(testing::read_text(repros.downloads / "Precious (2).md"), "new");
    EXPECT_EQ(testing::read_text(repros.outside / "secret.txt"), "not the program's");
    EXPECT_FALSE(fs::exists(repros.outside / "planted.png"));
    EXPECT_EQ(fs::status(repros.downloads / "Pipe.md").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(repros.desktop / "Pipe.png").type(), fs::file_type::fifo);
    // Nothing of the refused scans was kept.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(m.data() / "scans", ec) || !fs::exists(m.data() / "scans"));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5s), 0) << program->output();
}

TEST(KeyringBlockingInputProgram, ASigtermThatComesWithAnyOfThemEndsTheProgram) {
    for (size_t i = 0;; ++i) {
        Machine m;
        const Repros repros(m);
        const std::vector<Row> rows = repros.rows(m);
        if (i >= rows.size()) break;
        auto program = launch(m);
        ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();
        fs::create_directories(m.data() / "shots");
        ASSERT_EQ(::mkfifo(Repros::shot_pipe(m).c_str(), 0600), 0);
        append_line(m, rows[i].line);
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(5s), 0) << rows[i].why << "\n" << program->output();
    }
}

using testing::SilentServer;

TEST(KeyringStopProgram, QuitOrSigtermDuringAModelCallEndsTheProgramAtOnce) {
    struct Stop {
        const char* how;
        std::function<void(const Machine&, Child&)> stop;
    };
    const Stop stops[] = {
        {"SIGTERM", [](const Machine&, Child& program) { program.signal(SIGTERM); }},
        {"Quit", [](const Machine& m, Child&) { m.call("quit_app"); }},
    };
    for (const Stop& s : stops) {
        SilentServer service;
        Machine m;
        auto program = launch(m, {{"KOVALUNE_MANAGED_URL", service.url()}});
        ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();
        m.call("update_settings",
               {{"settings", {{"engine", "managed"}, {"testerToken", "tester-code"}}}});
        ASSERT_TRUE(eventually([&] { return m.journal_of("answer").size() == 1; }, 5s));
        m.call("test_cloud_engine");
        ASSERT_TRUE(eventually([&] { return service.requests() == 1; }, 5s))
            << s.how << ": the model call was not made\n"
            << m.log();
        s.stop(m, *program);
        EXPECT_EQ(program->wait(2s), 0) << s.how << "\n" << m.log();
    }
}

TEST(KeyringStopProgram, SigtermWhileAHelperHangsEndsTheProgramAndTheHelper) {
    Machine m;
    fs::create_directories(m.dir / "bin");
    // The desktop's opener that never returns; it says who it is first.
    testing::write_script(m.dir / "bin/xdg-open",
                          "echo $$ > '" + (m.dir / "opener.pid").string() + "'\nexec sleep 600\n");
    std::ofstream(m.dir / "notes.txt") << "notes";
    auto program = launch(m, {{"PATH", (m.dir / "bin").string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << program->output();
    m.call("open_file", {{"path", (m.dir / "notes.txt").string()}});
    ASSERT_TRUE(eventually([&] { return !testing::read_text(m.dir / "opener.pid").empty(); }, 5s))
        << m.log();
    const pid_t opener = std::stoi(testing::read_text(m.dir / "opener.pid"));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(5s), 0) << m.log();
    // The opener was ended with the program (a zombie of nobody's would not count as alive).
    EXPECT_TRUE(eventually([&] { return ::kill(opener, 0) != 0; }, 2s)) << "opener " << opener;
    if (::kill(opener, 0) == 0) ::kill(opener, SIGKILL);
}

}  // namespace
}  // namespace kv
