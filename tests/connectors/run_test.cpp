// Connector runs against real peers: an HTTP server on 127.0.0.1 and real scripts started by
// the run, and the mapping of what they give into items.
#include "connectors/run.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "base/lock.h"
#include "store/hash.h"
#include "support/child.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

namespace kv::connectors {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr int64_t kNow = 1'714'521'600'000;  // 2024-05-01 00:00:00 UTC

Spec spec_of(std::string_view text) {
    auto spec = parse_spec(text);
    EXPECT_TRUE(spec) << spec.error();
    return spec ? *spec : Spec{};
}

// An HTTP peer that records what it was sent and answers as told.
class Peer {
  public:
    Peer() {
        server_.set_keep_alive_max_count(1);
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            auto held = base::lock(state_);
            held->method = request.method;
            held->target =
                request.path + (request.params.empty() ? "" : "?" + request.get_param_value("q"));
            held->auth = request.get_header_value("Authorization");
            held->content_type = request.get_header_value("Content-Type");
            held->body = request.body;
            response.status = held->status;
            response.set_content(held->answer, "application/json");
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Peer() {
        server_.stop();
        thread_.join();
    }
    void answer(int status, std::string body) {
        auto held = base::lock(state_);
        held->status = status;
        held->answer = std::move(body);
    }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }

    struct Seen {
        int status = 200;
        std::string answer = "[]";
        std::string method, target, auth, content_type, body;
    };
    Seen seen() { return *base::lock(state_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    base::Guarded<Seen> state_;
};

TEST(ConnectorRun, HttpRequestAndItems) {
    Peer peer;
    peer.answer(
        200, R"({"data": [{"id": "a/b c", "name": "Ann", "updated_at": "2024-05-01T02:00:00+02:00"},
                                  {"id": 2, "name": "Bo", "updated_at": 1714521600}]})");
    Spec spec = spec_of(fmt::format(R"({{"name": "CRM", "kind": "http",
        "url": "{}?q={{{{since_iso}}}}", "headers": {{"Authorization": "Bearer {{{{secret}}}}"}},
        "items": "$.data[*]", "itemTitle": "Lead: {{{{name}}}}", "itemTime": "{{{{updated_at}}}}",
        "itemUrl": "https://crm/{{{{id}}}}"}})",
                                    peer.url("/api")));
    auto items = run(spec, std::string("tok"), kNow, kNow);
    ASSERT_TRUE(items) << items.error();
    const Peer::Seen seen = peer.seen();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api?2024-05-01T00:00:00Z");
    EXPECT_EQ(seen.auth, "Bearer tok");
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].id, "a_b_c");
    EXPECT_EQ((*items)[0].title, "Lead: Ann");
    EXPECT_EQ((*items)[0].time, kNow);
    EXPECT_EQ((*items)[0].url, "https://crm/a/b c");
    EXPECT_EQ((*items)[1].id, "2");
    EXPECT_EQ((*items)[1].time, kNow);
    // No body member: the item's "key: value" lines.
    EXPECT_EQ((*items)[1].body, "id: 2\nname: Bo\nupdated_at: 1714521600");
}

TEST(ConnectorRun, HttpMethodsAndBody) {
    Peer peer;
    struct Case {
        const char* method;
        const char* sent;
    };
    for (const Case c :
         {Case{"POST", "POST"}, Case{"PUT", "PUT"}, Case{"post", "GET"}, Case{"DELETE", "GET"}}) {
        Spec spec =
            spec_of(fmt::format(R"({{"name": "N", "kind": "http", "url": "{}", "method": "{}",
            "body": {{"since": "{{{{since}}}}", "n": 1}}}})",
                                peer.url("/x"), c.method));
        ASSERT_TRUE(run(spec, std::nullopt, 0, kNow)) << c.method;
        EXPECT_EQ(peer.seen().method, c.sent) << c.method;
        if (std::string_view(c.sent) != "GET") {
            EXPECT_EQ(peer.seen().body, R"({"n":1,"since":"0"})");
            EXPECT_EQ(peer.seen().content_type, "application/json");
        }
    }
}

TEST(ConnectorRun, HttpFailures) {
    Peer peer;
    Spec spec = spec_of(fmt::format(
        R"({{"name": "N", "kind": "http", "url": "{}?key={{{{secret}}}}"}})", peer.url("/x")));
    peer.answer(404, "{}");
    EXPECT_EQ(run(spec, std::string("s3cr3t"), 0, kNow).error(), "HTTP 404");
    peer.answer(200, "not json");
    EXPECT_EQ(run(spec, std::string("s3cr3t"), 0, kNow).error(),
              "not JSON: expected ident at line 1 column 2");

    // A refused connection: the error names neither the query nor the secret.
    Spec gone =
        spec_of(R"({"name": "N", "kind": "http", "url": "http://127.0.0.1:1/x?key={{secret}}"})");
    auto failed = run(gone, std::string("s3cr3t"), 0, kNow);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().find("s3cr3t"), std::string::npos) << failed.error();
    EXPECT_EQ(failed.error().find("key="), std::string::npos) << failed.error();
}

TEST(ConnectorRun, SixHundredItemsGiveFiveHundred) {
    Peer peer;
    Value many = Value::array();
    for (int i = 0; i < 600; ++i) many.push_back(Value{{"id", i}});
    peer.answer(200, many.dump());
    auto items =
        run(spec_of(fmt::format(R"({{"name": "N", "kind": "http", "url": "{}"}})", peer.url("/"))),
            std::nullopt, 0, kNow);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), 500u);
}

TEST(ConnectorRun, AnAnswerOver64MiBFailsTheRun) {
    Peer peer;
    peer.answer(200, "[\"" + std::string((64u << 20) + 16, 'x') + "\"]");
    auto failed =
        run(spec_of(fmt::format(R"({{"name": "N", "kind": "http", "url": "{}"}})", peer.url("/"))),
            std::nullopt, 0, kNow);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the answer is too long");
}

TEST(ConnectorRun, ItemFallbacks) {
    const Globals globals = make_globals(std::nullopt, 0, kNow);
    const Spec spec = spec_of(R"({"name": "N", "kind": "http"})");
    const auto items =
        map_items(spec,
                  {Value::parse(R"({"x": 1, "y": "two"})"), Value::parse("[1, 2]"), Value::object(),
                   Value{{"id", std::string(200, 'i')}, {"title", "  T  "}, {"body", " B "}}},
                  globals);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].body, "x: 1\ny: two");
    EXPECT_EQ(items[0].title, "x: 1");
    EXPECT_EQ(items[0].id, store::sha256_hex("x: 1\nx: 1\ny: two") + "-0");
    EXPECT_EQ(items[1].body, ": 1, 2");
    EXPECT_EQ(items[2].title, "Item");
    EXPECT_EQ(items[2].id, store::sha256_hex("Item\n") + "-2");
    EXPECT_EQ(items[3].id, std::string(120, 'i'));
    EXPECT_EQ(items[3].title, "T");
    EXPECT_EQ(items[3].body, "B");
}

class ScriptRun : public ::testing::Test {
  protected:
    fs::path script(const std::string& name, const std::string& body) {
        return testing::write_script(dir_ / name, body);
    }
    Spec spec_for(const fs::path& path, const std::string& extra = "") {
        return spec_of(fmt::format(R"({{"name": "S", "kind": "script", "command": "{}",
            "args": ["{{{{since}}}}", "x y"]{}}})",
                                   path.string(), extra));
    }
    testing::TempDir dir_;
};

TEST_F(ScriptRun, JsonLinesAmidLogLinesAndBothVariables) {
    const fs::path path = script(
        "lines.sh",
        R"(echo '{"id": "1", "title": "one", "body": "'"$1|$2|$KOVALUNE_SINCE|$KOVALUNE_SECRET"'"}'
echo 'fetching page 2...'
printf '{"id": "2", "title": "two"}\r\n'
)");
    auto items = run(spec_for(path), std::string("pw"), 42, kNow);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].body, "42|x y|42|pw");
    EXPECT_EQ((*items)[1].title, "two");
}

TEST_F(ScriptRun, OneDocumentTakesTheItemsPath) {
    const fs::path path =
        script("doc.sh", "echo '{\"rows\": [{\"id\": \"a\"}, {\"id\": \"b\"}]}'\n");
    auto items = run(spec_for(path, R"(, "items": "$.rows")"), std::nullopt, 0, kNow);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), 2u);
    const fs::path none = script("none.sh", "echo hello\n");
    auto empty = run(spec_for(none), std::nullopt, 0, kNow);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST_F(ScriptRun, Failures) {
    const fs::path three = script("three.sh", "echo 'bad pw: s3' >&2\nexit 3\n");
    EXPECT_EQ(run(spec_for(three), std::string("s3"), 0, kNow).error(),
              "script exited with exit code: 3: bad pw: (secret)\n");
    EXPECT_EQ(
        run(spec_of(R"({"name": "S", "kind": "script", "command": "  "})"), std::nullopt, 0, kNow)
            .error(),
        "script connector needs \"command\"");
    EXPECT_EQ(run(spec_of(R"({"name": "S", "kind": "script", "command": "/nonexistent/x"})"),
                  std::nullopt, 0, kNow)
                  .error(),
              "could not run /nonexistent/x: No such file or directory");
    EXPECT_EQ(run(spec_of(R"({"name": "S", "kind": "ftp"})"), std::nullopt, 0, kNow).error(),
              "unknown kind");
    EXPECT_EQ(run(spec_of(R"({"name": "S", "kind": "mcp", "command": "x"})"), std::nullopt, 0, kNow)
                  .error(),
              "mcp connector needs \"command\" and \"tool\"");
}

TEST_F(ScriptRun, ASleeperAndWhatItStartedAreKilledAtTheLimit) {
    const fs::path pid_file = dir_ / "child.pid";
    const fs::path path =
        script("sleep.sh", fmt::format("sleep 60 &\necho $! > {}\nsleep 60\n", pid_file.string()));
    RunLimits limits;
    limits.script.timeout = std::chrono::milliseconds(1'000);
    auto failed = run(spec_for(path), std::nullopt, 0, kNow, limits);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "script did not finish within 1 s");
    const pid_t child = std::stoi(testing::read_text(pid_file));
    EXPECT_TRUE(
        testing::eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(5)));
}

TEST_F(ScriptRun, OutputOverTheCapFailsTheRun) {
    const fs::path path = script("big.sh", "head -c 3000000 /dev/zero\n");
    RunLimits limits;
    limits.script.output_cap = 2u << 20;
    EXPECT_EQ(run(spec_for(path), std::nullopt, 0, kNow, limits).error(),
              "script output is larger than 2 MiB");
}

}  // namespace
}  // namespace kv::connectors
