// The sync API's client against the stand-in organisation server on 127.0.0.1: the requests it
// makes, what becomes of each kind of answer, and the stand-in's own keeping of pushed items.
#include "sync/org_server.h"

#include <gtest/gtest.h>

#include "runtime/http.h"
#include "sync/org_standin.h"
#include "sync/sync_status.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;

class OrgServerCalls : public ::testing::Test {
  protected:
    void answer(const std::string& path, Json how) {
        server_.behave({{"answers", {{path, std::move(how)}}}});
    }
    Json last() { return server_.requests().back(); }

    testing::OrgServer server_;
    OrgTimeouts timeouts_ = [] {
        OrgTimeouts t;
        t.head = std::chrono::milliseconds(300);
        return t;
    }();
    OrgServer api_ = http_org_server(timeouts_);
};

TEST_F(OrgServerCalls, RequestsCarryTheBearerAndTheirPathsAndBodies) {
    answer("/api/sync/pull", {{"body", R"({"records":[],"nextSince":"c2","more":true})"}});
    auto page = api_.pull(server_.url() + "///", "seat-code", "a b/c", 200);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->nextSince, "c2");
    EXPECT_TRUE(page->more);
    EXPECT_EQ(last()["target"], "/api/sync/pull?since=a+b%2Fc&limit=200");
    EXPECT_EQ(last()["authorization"], "Bearer seat-code");
    ASSERT_TRUE(api_.pull(server_.url(), "t", "", 5));
    EXPECT_EQ(last()["target"], "/api/sync/pull?since=&limit=5");

    answer("/api/sync/push", {{"body", "{}"}});
    auto ack = api_.push(server_.url(), "t", Json{{"orgId", "acme"}, {"items", Json::array()}});
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_TRUE(ack->accepted.empty() && ack->deleted.empty() && ack->rejected.empty());
    EXPECT_EQ(last()["body"], R"({"items":[],"orgId":"acme"})");
    EXPECT_EQ(last()["contentType"], "application/json");

    answer("/api/sync/pull", {{"body", R"({"ids":["a","b"]})"}});
    EXPECT_EQ(api_.ids(server_.url(), "t").value().ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(last()["target"], "/api/sync/pull?ids=1");

    // An address a token may not go to is never contacted.
    const size_t before = server_.requests().size();
    auto refused = api_.head("http://localhost.evil.example", "t");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not reach the organisation's server: "))
        << refused.error();
    EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(OrgServerCalls, ErrorAnswersAndUnreadableRecords) {
    const std::string long_body = std::string(150, 'a') + std::string(100, 'e') + "\xc3\xa9";
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "\xc3\xa9";
    struct Case {
        const char* what;
        Json how;
        std::string error;
    };
    const std::string unreadable =
        "the organisation's server sent an answer this build cannot read: ";
    const Case cases[] = {
        {"404",
         {{"status", 404}, {"body", "nope"}},
         "the organisation's server answered 404: nope"},
        {"empty body", {{"status", 500}, {"body", ""}}, "the organisation's server answered 500: "},
        {"cut at 200",
         {{"status", 503}, {"body", long_body}},
         "the organisation's server answered 503: " + long_body.substr(0, 200)},
        {"cut by characters",
         {{"status", 403}, {"body", accented}},
         "the organisation's server answered 403: " + accented.substr(0, 400)},
        {"fraction",
         {{"body", R"({"accepted":[{"kind":"memory","itemId":12.0}]})"}},
         unreadable + "invalid type: floating point `12.0`, expected i64 at line 1 column 43"},
        {"string id",
         {{"body", R"({"rejected":[{"kind":"memory","itemId":"1"}]})"}},
         unreadable + "invalid type: string \"1\", expected i64 at line 1 column 42"},
        {"short array",
         {{"body", R"({"deleted":[["memory"]]})"}},
         unreadable +
             "invalid length 1, expected struct Deletion with 2 elements at line 1 column 21"},
        {"not an object",
         {{"body", "5"}},
         unreadable + "invalid type: integer `5`, expected struct Ack at line 1 column 1"},
    };
    for (const Case& c : cases) {
        answer("/api/sync/push", c.how);
        auto ack = api_.push(server_.url(), "t", Json::object());
        ASSERT_FALSE(ack) << c.what;
        EXPECT_EQ(ack.error(), c.error) << c.what;
    }
    answer("/api/sync/push", {{"body", R"({"rejected":[{"kind":"memory","itemId":3}]})"}});
    EXPECT_EQ(api_.push(server_.url(), "t", Json::object()).value().rejected.at(0).reason, "");
}

TEST_F(OrgServerCalls, PagesHeadsIdsAndThePolicy) {
    answer(
        "/api/sync/pull",
        {{"body",
          R"({"records":[{"id":"r","kind":"memory","title":"t","visibility":"team","occurredAt":null}]})"}});
    auto page = api_.pull(server_.url(), "t", "", 200);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->records.at(0).createdAt, 0);
    EXPECT_EQ(page->records.at(0).occurredAt, std::nullopt);
    for (const char* body :
         {R"({"records":[{"id":"r","kind":"m","title":"t"}]})",
          R"({"records":[{"id":"r","kind":"m","title":"t","visibility":"v","summary":null}]})"}) {
        answer("/api/sync/pull", {{"body", body}});
        auto bad = api_.pull(server_.url(), "t", "", 200);
        ASSERT_FALSE(bad) << body;
        EXPECT_TRUE(bad.error().starts_with(
            "the organisation's server sent a page this build cannot read: "))
            << bad.error();
    }
    answer("/api/sync/pull", {{"body", "{}"}});
    EXPECT_EQ(api_.ids(server_.url(), "t").error(),
              "the organisation's server sent an answer this build cannot read: missing field "
              "`ids` at line 1 column 2");

    answer("/api/sync/head", {{"body", "{}"}});
    EXPECT_EQ(api_.head(server_.url(), "t").value(), (Head{"", 0, std::nullopt}));
    answer("/api/sync/head",
           {{"body", R"({"head":"h","count":3,"policyIssuedAt":null})"}, {"delayMs", 1500}});
    auto late = api_.head(server_.url(), "t");
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().starts_with("could not reach the organisation's server: "))
        << late.error();

    struct Case {
        Json how;
        std::string outcome;
    };
    const Case policies[] = {
        {{{"status", 204}, {"body", ""}}, "none"},
        {{{"status", 404}, {"body", "no"}}, "none"},
        {{{"status", 500}, {"body", "secret detail"}}, "error: policy: server answered 500"},
        {{{"body", R"({"code":"kovalune-policy1|x"})"}}, "code: kovalune-policy1|x"},
        {{{"body", R"({"code":5})"}}, "none"},
        {{{"body", R"([1])"}}, "none"},
    };
    for (const Case& c : policies) {
        answer("/api/sync/policy", c.how);
        auto got = api_.policy(server_.url(), "t");
        const std::string outcome = !got   ? "error: " + got.error()
                                    : *got ? "code: " + **got
                                           : "none";
        EXPECT_EQ(outcome, c.outcome) << c.how.dump();
    }
    auto closed = api_.policy("http://127.0.0.1:" + std::to_string(testing::closed_port()), "t");
    EXPECT_TRUE(closed.error().starts_with("policy: could not reach the server: "))
        << closed.error();
}

// What each failure is, as the client marks it where it meets it, and the class the sync's status
// gives it from that kind (the person's text and the back-off follow the class).
TEST_F(OrgServerCalls, EachFailureCarriesTheKindItsClassIsToldBy) {
    struct Case {
        const char* what;
        Json how;
        ErrorKind kind;
        std::string error_class;
    };
    const Case cases[] = {
        {"401", {{"status", 401}, {"body", "no"}}, ErrorKind::refused, "auth"},
        {"403, sign-in expired",
         {{"status", 403}, {"body", "session has expired"}},
         ErrorKind::refused,
         "auth"},
        {"403, seat revoked",
         {{"status", 403}, {"body", "seat revoked, expired"}},
         ErrorKind::none,
         "error"},
        {"403, other", {{"status", 403}, {"body", "Revoked"}}, ErrorKind::none, "error"},
        {"400, token expired",
         {{"status", 400}, {"body", "Token Expired"}},
         ErrorKind::refused,
         "auth"},
        {"429", {{"status", 429}, {"body", "slow down"}}, ErrorKind::transient, "server"},
        {"500", {{"status", 500}, {"body", ""}}, ErrorKind::transient, "server"},
        {"502", {{"status", 502}, {"body", "bad gateway"}}, ErrorKind::transient, "server"},
        {"503", {{"status", 503}, {"body", "busy"}}, ErrorKind::transient, "server"},
        {"504", {{"status", 504}, {"body", ""}}, ErrorKind::transient, "server"},
        {"501", {{"status", 501}, {"body", ""}}, ErrorKind::none, "error"},
        {"404", {{"status", 404}, {"body", "nope"}}, ErrorKind::none, "error"},
        {"a gateway that could not reach it",
         {{"status", 502}, {"body", "upstream DNS lookup failed"}},
         ErrorKind::unreachable,
         "offline"},
        {"an answer this build cannot read", {{"body", "5"}}, ErrorKind::none, "error"},
    };
    for (const Case& c : cases) {
        answer("/api/sync/push", c.how);
        auto ack = api_.push(server_.url(), "t", Json::object());
        ASSERT_FALSE(ack) << c.what;
        EXPECT_EQ(ack.error().kind(), c.kind) << c.what << ": " << ack.error();
        EXPECT_EQ(classify_error(ack.error()), c.error_class) << c.what << ": " << ack.error();
    }

    answer("/api/sync/head", {{"body", "{}"}, {"delayMs", 1500}});
    auto late = api_.head(server_.url(), "t");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), ErrorKind::timed_out) << late.error();
    EXPECT_EQ(classify_error(late.error()), "offline");
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    auto nobody = api_.pull(closed, "t", "", 5);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind(), ErrorKind::unreachable) << nobody.error();
    EXPECT_EQ(classify_error(nobody.error()), "offline");

    const std::pair<int, std::string> policies[] = {{401, "auth"}, {503, "server"}, {403, "error"}};
    for (const auto& [status, error_class] : policies) {
        answer("/api/sync/policy", {{"status", status}, {"body", "token expired"}});
        auto got = api_.policy(server_.url(), "t");
        ASSERT_FALSE(got) << status;
        EXPECT_EQ(classify_error(got.error()), error_class) << got.error();
    }
    EXPECT_EQ(classify_error(api_.policy(closed, "t").error()), "offline");
}

TEST_F(OrgServerCalls, OrgActionsPassTheServersOwnError) {
    answer("/api/sync/org", {{"status", 403}, {"body", R"({"error":"Seat revoked."})"}});
    EXPECT_EQ(api_.org_action(server_.url(), "t", Json{{"action", "seen"}}).error(),
              "Seat revoked.");
    answer("/api/sync/org", {{"status", 403}, {"body", R"({"error":7})"}});
    EXPECT_EQ(api_.org_action(server_.url(), "t", nullptr).error(),
              R"(the organisation's server answered 403: {"error":7})");
    EXPECT_EQ(last()["body"], "null");
    answer("/api/sync/org", {{"body", R"({"announcements":[]})"}});
    EXPECT_EQ(api_.org(server_.url(), "t").value(), (Json{{"announcements", Json::array()}}));
    EXPECT_EQ(form_encode("a b/c"), "a+b%2Fc");
}

}  // namespace
}  // namespace kv::sync

namespace kv::sync {
namespace {

TEST(OrgServerStandIn, KeepsWhatIsPushedAndPagesItBack) {
    testing::OrgServer server(
        Json{{"orgs", {{{"id", "acme"}, {"name", "Acme"}}}},
             {"tokens", {{"tok", "acme"}}},
             {"checkBearer", true},
             {"reject", {{{"kind", "fact"}, {"itemId", 9}, {"reason", "too old"}}}},
             {"records",
              {{{"id", "r0"}, {"kind", "memory"}, {"title", "theirs"}, {"visibility", "org"}}}}});
    const OrgServer api = http_org_server();
    // A seat code the stand-in issued is the bearer it accepts.
    runtime::http::Request join;
    join.method = "POST";
    join.url = server.url() + "/api/desktop/join/redeem";
    join.json_body(R"({"token":"tok"})");
    auto joined = runtime::http::send(join);
    ASSERT_TRUE(joined);
    const std::string seat = Json::parse(joined->read_all().value())["seatCode"];

    EXPECT_EQ(
        api.head(server.url(), "someone else").error(),
        R"(the organisation's server answered 403: {"error":"This seat is no longer active."})");
    auto ack = api.push(
        server.url(), seat,
        Json{{"items",
              {{{"kind", "memory"}, {"itemId", 1}, {"title", "mine"}, {"visibility", "team"}},
               {{"kind", "fact"}, {"itemId", 9}, {"title", "f"}}}},
             {"deletions", {{{"kind", "task"}, {"itemId", 4}}}}});
    ASSERT_TRUE(ack) << ack.error();
    ASSERT_EQ(ack->accepted.size(), 1u);
    EXPECT_EQ(ack->accepted[0].itemId, 1);
    EXPECT_EQ(ack->deleted.at(0).kind, "task");
    EXPECT_EQ(ack->rejected.at(0).reason, "too old");

    auto first = api.pull(server.url(), seat, "", 1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->records.at(0).id, "r0");
    EXPECT_TRUE(first->more);
    auto second = api.pull(server.url(), seat, first->nextSince, 1);
    EXPECT_EQ(second.value().records.at(0).id, "memory:1");
    EXPECT_FALSE(second->more);
    EXPECT_EQ(api.ids(server.url(), seat).value().ids,
              (std::vector<std::string>{"r0", "memory:1"}));
    EXPECT_EQ(api.head(server.url(), seat).value().count, 2);
    EXPECT_EQ(api.policy(server.url(), seat).value(), std::nullopt);
    EXPECT_EQ(api.org_action(server.url(), seat, Json{{"action", "seen"}}).value(),
              (Json{{"ok", true}}));
}

}  // namespace
}  // namespace kv::sync
