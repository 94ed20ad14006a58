// The program's command bodies under input far larger than any real use: the kovalune program
// itself, headless, driven through its calls file. Every call is answered within 5 s with the
// sentence it owes (a refusal, or the ordinary answer of a query cut to its first words), and
// a `get_status` sent right behind it is answered within 1 s: no body holds the Store or the
// Settings lock, or the command workers, for long. In the keyring suite: start-up opens the
// encrypted database with its key in the keyring.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "support/fake_opener.h"
#include "support/program_machine.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::eventually;
using testing::Machine;

void append_line(const Machine& m, const std::string& line) {
    std::ofstream(m.calls(), std::ios::app | std::ios::binary) << line << "\n";
}

std::string call_line(std::string_view command, const nlohmann::json& args) {
    return nlohmann::json{{"cmd", command}, {"args", args}}.dump();
}

// "word word word ..." (`count` times), or distinct words "word0 word1 ..." when `distinct`.
std::string words(size_t count, bool distinct) {
    std::string out;
    out.reserve(count * 10);
    for (size_t i = 0; i < count; ++i) {
        out += "word";
        if (distinct) out += std::to_string(i);
        out += ' ';
    }
    return out;
}

std::vector<std::string> names(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back("Person " + std::to_string(i));
    return out;
}

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them) and never sends
// a byte: a server that accepts and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        socklen_t size = sizeof address;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

struct Row {
    const char* why;
    std::string line;
    std::string cmd;  // as the answer names it
    bool ok;
    std::string said;  // a part of the error sentence, or of the answer's value when ok
};

class BoundedProgram {
  public:
    BoundedProgram() {
        program_ = m_.launch({"--headless", "--host-journal", m_.journal().string(), "--host-calls",
                              m_.calls().string()});
    }
    ~BoundedProgram() {
        if (program_->running()) {
            program_->signal(SIGTERM);
            (void)program_->wait(20s);
        }
    }
    const Machine& machine() const { return m_; }
    testing::Child& program() { return *program_; }
    std::vector<ordered_json> answers() const { return m_.journal_of("answer"); }

    // The answers after the first `before` whose command is `cmd`.
    std::vector<ordered_json> answers_of(size_t before, std::string_view cmd) const {
        std::vector<ordered_json> out;
        const auto all = answers();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i]["cmd"] == cmd) out.push_back(all[i]);
        return out;
    }

    // Sends the line and a get_status right behind it: get_status answered within 1 s, the
    // line's own call within 5 s. The line's answer.
    std::optional<ordered_json> send_with_status(const std::string& line, std::string_view cmd) {
        const size_t before = answers().size();
        append_line(m_, line);
        m_.call("get_status", {{"todayStart", 0}});
        const bool status_answered =
            eventually([&] { return !answers_of(before, "get_status").empty(); }, 1s);
        EXPECT_TRUE(status_answered) << "get_status waited behind " << cmd;
        if (!eventually([&] { return !answers_of(before, cmd).empty(); }, 5s)) return std::nullopt;
        return answers_of(before, cmd).front();
    }

  private:
    Machine m_;
    std::unique_ptr<testing::Child> program_;
};

TEST(KeyringBoundedInputProgram, EveryCallIsAnsweredSoonAndHoldsNothingBack) {
    testing::FakeOpener opener;  // the bundles are revealed: no file manager is started
    BoundedProgram p;
    const Machine& m = p.machine();
    ASSERT_TRUE(eventually([&] { return m.running(); }, 10s)) << p.program().output();
    // Start-up's own first work (its sweeps, the first status) is over before the table runs.
    m.call("get_status", {{"todayStart", 0}});
    ASSERT_TRUE(eventually([&] { return !p.answers_of(0, "get_status").empty(); }, 10s));

    const std::string repeated = words(200'000, false);  // 1 MB, one word
    const std::string distinct = words(3'000, true);
    const std::string huge_kind(15'000'000, 'k');
    const Row rows[] = {
        {"a search of one word 200,000 times", call_line("search", {{"query", repeated}}), "search",
         true, "["},
        {"a search of 3,000 distinct words", call_line("search", {{"query", distinct}}), "search",
         true, "["},
        {"a file search of 3,000 distinct words", call_line("search_files", {{"query", distinct}}),
         "search_files", true, "["},
        {"memories listed by a query of 200,000 words",
         call_line("list_memories", {{"query", repeated}}), "list_memories", true, "["},
        {"memories listed by a query of 3,000 distinct words",
         call_line("list_memories", {{"query", distinct}}), "list_memories", true, "["},
        {"organisation memory by a query of 3,000 distinct words",
         call_line("list_org_memory", {{"query", distinct}}), "list_org_memory", true, "["},
        {"a pill brief titled with 3,000 distinct words",
         call_line("pill_brief", {{"title", distinct}, {"attendees", nlohmann::json::array()}}),
         "pill_brief", true, ""},
        {"a question of 3,000 distinct words",
         call_line("ask", {{"question", distinct}, {"persist", false}}), "ask", true, "\"id\""},
        {"100,000 programs never to capture",
         call_line("update_settings", {{"settings", {{"excludedApps", names(100'000)}}}}),
         "update_settings", false,
         "At most 1000 programs never to capture can be given at once; 100000 were given."},
        {"20,000 folders to index",
         call_line("update_settings", {{"settings", {{"indexFolders", names(20'000)}}}}),
         "update_settings", false,
         "At most 100 folders to index can be given at once; 20000 were given."},
        {"a memory edited with 100,000 people",
         call_line("update_memory", {{"id", 1},
                                     {"edit",
                                      {{"title", "t"},
                                       {"summary", "s"},
                                       {"people", names(100'000)},
                                       {"organizations", nlohmann::json::array()},
                                       {"projects", nlohmann::json::array()},
                                       {"decisions", nlohmann::json::array()}}}}),
         "update_memory", false, "At most 200 people can be given at once; 100000 were given."},
        {"100,000 scans",
         call_line("import_scans", {{"paths", std::vector<std::string>(100'000, "/nowhere.png")}}),
         "import_scans", false, "At most 200 scans can be given at once; 100000 were given."},
        {"a connector that does not exist", call_line("run_connector", {{"id", "nope"}}),
         "run_connector", false, "No connector has the id \"nope\"."},
        {"an alias of an unknown entity",
         call_line("set_alias", {{"entityId", 999}, {"alias", "Bob"}}), "set_alias", false,
         "No person, organisation or project has the id 999."},
        {"a question in an unknown conversation",
         call_line("ask", {{"question", "what is due"}, {"conversationId", 999}}), "ask", false,
         "No conversation has the id 999."},
        {"a 15 MB kind of pill", call_line("dismiss_pill", {{"kind", huge_kind}}), "dismiss_pill",
         true, "null"},
        {"the icon of a 5 MB program name",
         call_line("source_icon", {{"app", std::string(5'000'000, 'a')}}), "source_icon", true,
         "null"},
        {"a pill 1e308 wide", R"({"cmd":"notch_resize","args":{"width":1e308,"height":1e308}})",
         "notch_resize", true, "null"},
        {"a drag of 1e308", R"({"cmd":"notch_drag","args":{"dx":1e308,"dy":-1e308}})", "notch_drag",
         true, "null"},
    };
    for (const Row& row : rows) {
        auto answer = p.send_with_status(row.line, row.cmd);
        ASSERT_TRUE(answer) << row.why << ": no answer within 5 s\n" << m.log();
        EXPECT_EQ((*answer)["ok"], row.ok) << row.why << ": " << answer->dump().substr(0, 500);
        const std::string said =
            row.ok ? (*answer)["value"].dump() : (*answer)["error"].get<std::string>();
        EXPECT_NE(said.find(row.said), std::string::npos) << row.why << ": " << said;
        ASSERT_TRUE(p.program().running()) << row.why;
    }

    // The pill's window never went past any screen.
    {
        std::ifstream journal(m.journal());
        for (std::string line; std::getline(journal, line);) {
            const auto record = ordered_json::parse(line);
            if (record["op"] == "set_window_size") {
                EXPECT_LE(record["width"].get<double>(), 100'000.0) << line;
                EXPECT_LE(record["height"].get<double>(), 100'000.0) << line;
            }
            if (record["op"] == "set_window_position") {
                EXPECT_LE(std::abs(record["x"].get<double>()), 100'000.0) << line;
                EXPECT_LE(std::abs(record["y"].get<double>()), 100'000.0) << line;
            }
        }
    }

    // The log kept the 15 MB value as one short line, under its cap.
    const auto log_size = fs::file_size(m.data() / "kovalune.log");
    EXPECT_LT(log_size, 2'000'000u);
    EXPECT_NE(m.log().find("characters in all)"), std::string::npos);

    // Four joins to a server that takes the connection and never answers hold no worker:
    // get_settings is answered at once, and the joins one after another in their lane, each
    // within its time-out of 10 s, with its sentence.
    {
        SilentServer silent;
        const size_t before = p.answers().size();
        for (int i = 0; i < 4; ++i)
            m.call("join_start", {{"server", silent.url()}, {"email", "ann@example.org"}});
        m.call("get_settings");
        EXPECT_TRUE(eventually([&] { return !p.answers_of(before, "get_settings").empty(); }, 1s));
        ASSERT_TRUE(
            eventually([&] { return p.answers_of(before, "join_start").size() == 4; }, 50s));
        for (const auto& join : p.answers_of(before, "join_start")) {
            EXPECT_FALSE(join["ok"].get<bool>());
            EXPECT_NE(join["error"].get<std::string>().find("Could not reach 127.0.0.1"),
                      std::string::npos)
                << join.dump();
        }
    }

    // Fifty bundles at once: each written, to a file of its own.
    {
        const size_t before = p.answers().size();
        for (int i = 0; i < 50; ++i) m.call("diagnostics_bundle");
        ASSERT_TRUE(eventually(
            [&] { return p.answers_of(before, "diagnostics_bundle").size() == 50; }, 60s));
        std::set<std::string> paths;
        for (const auto& bundle : p.answers_of(before, "diagnostics_bundle")) {
            ASSERT_TRUE(bundle["ok"].get<bool>()) << bundle.dump();
            paths.insert(bundle["value"].get<std::string>());
        }
        EXPECT_EQ(paths.size(), 50u);
        for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
    }

    p.program().signal(SIGTERM);
    EXPECT_EQ(p.program().wait(20s), 0) << p.program().output();
}

}  // namespace
}  // namespace kv
