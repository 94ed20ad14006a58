// The kovalune program itself, headless, driven through its calls file while long work runs:
// four imports of 200 scans and four restores of a backup's head followed by zeros up to the
// 64 GiB cap, sent at once; then an ask of a question of a megabyte of words and four searches
// of 64 words on a store of 20,000 notes. Meanwhile get_status, get_settings and list_memories
// are sent every 100 ms, and each must be answered within 250 ms: the long commands run in
// lanes of their own, one of each at a time, and the searches on connections of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <thread>

#include "support/program_machine.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::eventually;
using testing::Machine;
using Json = nlohmann::ordered_json;

const std::string kProbe = (fs::path(KV_BUILD_DIR) / "kv_store_probe").string();
constexpr auto kShortBound = 250ms;

std::string call_line(std::string_view command, const nlohmann::json& args) {
    return nlohmann::json{{"cmd", command}, {"args", args}}.dump() + "\n";
}

// The calls sent and the answers seen, with their times: each answer of a command is matched
// with the oldest call of that command still unanswered.
class Exchange {
  public:
    explicit Exchange(const Machine& m) : m_(m) {}

    void send(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
        std::string lines;
        for (const auto& [command, args] : calls) lines += call_line(command, args);
        const auto now = Clock::now();
        std::ofstream(m_.calls(), std::ios::app | std::ios::binary) << lines << std::flush;
        for (const auto& [command, args] : calls) waiting_[command].push_back(now);
    }

    struct Answered {
        std::string cmd;
        Json answer;
        std::chrono::milliseconds took;
    };
    // The answers that arrived since the last look.
    std::vector<Answered> read_new() {
        std::vector<Answered> out;
        std::ifstream in(m_.journal(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            offset_ += line.size() + 1;
            if (line.find(R"("op":"answer")") == std::string::npos) continue;
            Json j = Json::parse(line);
            const std::string cmd = j["cmd"];
            auto& queue = waiting_[cmd];
            if (queue.empty()) continue;
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queue.front());
            queue.pop_front();
            out.push_back({cmd, std::move(j), took});
        }
        return out;
    }
    [[nodiscard]] size_t unanswered(const std::string& cmd) { return waiting_[cmd].size(); }
    // Forgets the calls still unanswered (calls written before the host read the file).
    void forget_unanswered() { waiting_.clear(); }

  private:
    const Machine& m_;
    size_t offset_ = 0;
    std::map<std::string, std::deque<Clock::time_point>> waiting_;
};

// Sends the short calls every 100 ms while `busy` says long work is still unanswered, and hands
// every answer to `seen`; at the end waits for the short calls still out. The short answers'
// times, by command.
template <class Busy, class Seen>
std::map<std::string, std::vector<std::chrono::milliseconds>> probe_while(Exchange& exchange,
                                                                          Busy&& busy, Seen&& seen,
                                                                          Clock::duration limit) {
    const std::vector<std::pair<std::string, nlohmann::json>> shorts = {
        {"get_status", {{"todayStart", 0}}},
        {"get_settings", nlohmann::json::object()},
        {"list_memories", {{"limit", 50}}}};
    std::map<std::string, std::vector<std::chrono::milliseconds>> times;
    const auto start = Clock::now();
    auto next = start;
    auto take = [&] {
        for (auto& a : exchange.read_new()) {
            if (a.cmd == "get_status" || a.cmd == "get_settings" || a.cmd == "list_memories") {
                EXPECT_EQ(a.answer["ok"], true) << a.answer.dump().substr(0, 300);
                times[a.cmd].push_back(a.took);
            } else {
                seen(a);
            }
        }
    };
    while (busy() && Clock::now() - start < limit) {
        if (Clock::now() >= next) {
            exchange.send(shorts);
            next += 100ms;
        }
        take();
        std::this_thread::sleep_for(2ms);
    }
    const auto drain = Clock::now();
    while ((exchange.unanswered("get_status") || exchange.unanswered("get_settings") ||
            exchange.unanswered("list_memories")) &&
           Clock::now() - drain < 10s) {
        take();
        std::this_thread::sleep_for(2ms);
    }
    return times;
}

// Waits until the program reads its calls and its start is over (three status calls in a row
// answered within 100 ms): a call written before the host reads the file is never seen, and
// the start's own work is not what these tests time.
void settle(Exchange& exchange) {
    int quick = 0;
    const auto start = Clock::now();
    while (quick < 3 && Clock::now() - start < 60s) {
        exchange.forget_unanswered();
        exchange.send({{"get_status", {{"todayStart", 0}}}});
        const auto sent = Clock::now();
        bool answered = false;
        while (!answered && Clock::now() - sent < 5s) {
            for (const auto& a : exchange.read_new()) {
                answered = true;
                quick = a.took <= 100ms ? quick + 1 : 0;
            }
            std::this_thread::sleep_for(2ms);
        }
        if (!answered) quick = 0;
    }
    ASSERT_EQ(quick, 3) << "the program never settled";
}

void expect_all_within(const std::map<std::string, std::vector<std::chrono::milliseconds>>& times,
                       const char* during) {
    for (const char* cmd : {"get_status", "get_settings", "list_memories"}) {
        ASSERT_TRUE(times.contains(cmd)) << cmd << " never answered " << during;
        std::chrono::milliseconds longest{0};
        for (auto took : times.at(cmd)) longest = std::max(longest, took);
        EXPECT_LE(longest, kShortBound) << cmd << " " << during << ": " << times.at(cmd).size()
                                        << " calls, the longest " << longest.count() << " ms";
    }
}

TEST(KeyringLongLaneProgram, ShortCommandsAnswerWhileImportsAndRestoresRunInTheirLanes) {
    Machine m;
    const fs::path scans = m.dir / "scans-in";
    fs::create_directories(scans);
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        const fs::path file = scans / ("scan-" + std::to_string(i) + ".png");
        std::ofstream(file) << "8 bytes!";
        paths.push_back(file.string());
    }
    const fs::path zeros = m.dir / "zeros.kvbackup";
    std::ofstream(zeros) << "KVLT1" << std::string(40, '\x01');
    fs::resize_file(zeros, 64ull << 30);

    auto program = m.launch_headless();
    ASSERT_TRUE(eventually([&] { return m.running(); }, 20s)) << program->output();
    Exchange exchange(m);
    settle(exchange);
    std::vector<std::pair<std::string, nlohmann::json>> long_calls;
    for (int i = 0; i < 4; ++i) {
        long_calls.push_back({"import_scans", {{"paths", paths}}});
        long_calls.push_back(
            {"restore_backup", {{"path", zeros.string()}, {"passphrase", "correct horse"}}});
    }
    exchange.send(long_calls);

    std::vector<Exchange::Answered> imports;
    std::vector<Exchange::Answered> restores;
    const auto times = probe_while(
        exchange, [&] { return imports.size() < 4 || restores.size() < 4; },
        [&](const Exchange::Answered& a) {
            if (a.cmd == "import_scans") imports.push_back(a);
            if (a.cmd == "restore_backup") restores.push_back(a);
        },
        280s);
    expect_all_within(times, "while the imports and restores ran");

    ASSERT_EQ(restores.size(), 4u);
    for (const auto& r : restores) {
        EXPECT_EQ(r.answer["ok"], false);
        EXPECT_EQ(r.answer.value("error", ""), "wrong passphrase, or the file is damaged");
        EXPECT_LE(r.took, 1s) << "a restore of the zero-filled file answered after "
                              << r.took.count() << " ms";
    }
    // One import at a time, each answered in its turn, each with its 200 results.
    ASSERT_EQ(imports.size(), 4u) << m.log();
    for (size_t i = 0; i < imports.size(); ++i) {
        EXPECT_EQ(imports[i].answer["ok"], true) << i;
        EXPECT_EQ(imports[i].answer["value"].size(), 200u) << i;
        if (i > 0) {
            EXPECT_GT(imports[i].took, imports[i - 1].took) << i;
        }
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(10s), 0) << program->output();
}

// 20,000 notes written into the program's own database (the same key, from the keyring)
// while it is stopped.
void write_notes(const Machine& m) {
    auto probe = [&](const std::string& sql) {
        Child child({kProbe, m.data().string(), sql}, {}, m.dir.path());
        ASSERT_EQ(child.wait(120s), 0) << child.output();
    };
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) ";
    probe(numbers +
          "INSERT INTO activities(id, app_name, window_title, started_at, ended_at) SELECT "
          "1000000 + i, 'Note', 'Note ' || i, 1700000000000 + i * 600000, 1700000000000 + i * "
          "600000 + 60000 FROM n");
    probe(numbers +
          ", k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 40) "
          "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) SELECT 1000000 + i, "
          "1700000000000 + i * 600000, (SELECT group_concat('w' || ((i * 31 + j * j * 17 + i * j) "
          "% 3000), ' ') FROM k), 'h' || i FROM n");
}

// 64 words of the notes, a different draw for each search.
std::string search_words(int draw) {
    std::string words;
    for (int w = 0; w < 64; ++w) words += "w" + std::to_string(draw * 7 + w * 13) + " ";
    return words;
}

TEST(KeyringLongLaneProgram, StatusAnswersWhileALongQuestionAndFourSearchesRun) {
    Machine m;
    ASSERT_EQ(m.first_start(10s), "");
    write_notes(m);
    auto program = m.launch_headless();
    ASSERT_TRUE(eventually([&] { return m.running(); }, 20s)) << program->output();
    Exchange exchange(m);
    settle(exchange);

    // A question of a megabyte of words, each different.
    std::string question;
    for (int i = 0; question.size() < (1u << 20); ++i) question += "word" + std::to_string(i) + " ";
    std::vector<std::pair<std::string, nlohmann::json>> long_calls{
        {"ask", {{"question", question}}}};
    for (int i = 0; i < 4; ++i) long_calls.push_back({"search", {{"query", search_words(i)}}});
    exchange.send(long_calls);

    size_t asks = 0;
    size_t searches = 0;
    const auto times = probe_while(
        exchange, [&] { return asks < 1 || searches < 4; },
        [&](const Exchange::Answered& a) {
            if (a.cmd == "ask") {
                ++asks;
            }
            if (a.cmd == "search") {
                ++searches;
                EXPECT_EQ(a.answer["ok"], true) << a.answer.dump().substr(0, 300);
            }
        },
        120s);
    EXPECT_EQ(asks, 1u);
    EXPECT_EQ(searches, 4u);
    expect_all_within(times, "while the question and the searches ran");
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(10s), 0) << program->output();
}

}  // namespace
}  // namespace kv
