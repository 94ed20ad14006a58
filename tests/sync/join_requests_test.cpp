// The join endpoints against the stand-in organisation server on 127.0.0.1, and against a
// port where nothing listens.
#include "sync/join_requests.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "sync/org_standin.h"
#include "sync/seat_code.h"

namespace kv::sync::membership {
namespace {

using Json = nlohmann::json;
using testing::OrgServer;

const Json kOneOrg = {{"orgs", {{{"id", "acme"}, {"name", "Acme"}, {"pub", "RWQpub"}}}},
                      {"tokens", {{"tok 1", "acme"}}}};

TEST(JoinRequests, AnswersThatAreNotTheEndpointsOwnBecomeTheirSentences) {
    OrgServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* what;
        Json answer;  // the stand-in's answer to /api/desktop/join/start
        std::string error;
    };
    const Case cases[] = {
        {"busy",
         {{"status", 503}, {"body", "<html>down</html>"}},
         host + " is busy or being updated. Try again in a few minutes."},
        {"gateway",
         {{"status", 502}, {"body", ""}},
         host + " is busy or being updated. Try again in a few minutes."},
        {"404 not JSON",
         {{"status", 404}, {"body", "no"}},
         host + " does not offer joining from the app. Check the server address."},
        {"404 with its own error",
         {{"status", 404}, {"body", R"({"error":"Joining is closed."})"}},
         "Joining is closed."},
        {"error that is a number",
         {{"status", 400}, {"body", R"({"error":5})"}},
         host + " could not do that just now (error 400). Try again in a few minutes."},
        {"other status",
         {{"status", 418}, {"body", "teapot"}},
         host + " could not do that just now (error 418). Try again in a few minutes."},
        {"success not JSON",
         {{"status", 200}, {"body", "<html>"}},
         host + " sent an answer Kovalune could not read. Try again in a minute."},
        {"success empty",
         {{"status", 200}, {"body", ""}},
         host + " sent an answer Kovalune could not read. Try again in a minute."},
        // The server was reached: the sentence says it answered and what went wrong (the
        // transfer's own words, cut out of the comparison by "…").
        {"success, connection dropped",
         {{"status", 200}, {"body", R"({"ok":true,"more":"xxxxxxxx"})"}, {"drop", true}},
         host + " answered, but its answer broke off before the end (…"},
        {"redirected elsewhere",
         {{"status", 302}, {"body", ""}},
         host + " could not do that just now (error 302). Try again in a few minutes."},
    };
    for (const Case& c : cases) {
        server.behave({{"answers", {{"/api/desktop/join/start", c.answer}}}});
        auto started = start_join(server.url(), "ann@acme.example");
        ASSERT_FALSE(started) << c.what;
        if (c.error.ends_with("…")) {
            const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(started.error().starts_with(start)) << c.what << ": " << started.error();
            EXPECT_TRUE(started.error().ends_with("). Try again in a minute."))
                << c.what << ": " << started.error();
            EXPECT_EQ(started.error().find("Could not reach"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(started.error(), c.error) << c.what;
        }
    }
    server.behave(kOneOrg);
    EXPECT_TRUE(start_join(server.url() + "//", "  ann@acme.example ")) << "trailing slashes go";
    EXPECT_EQ(server.last_body(), (Json{{"email", "ann@acme.example"}}));
    EXPECT_EQ(server.requests().back()["path"], "/api/desktop/join/start");
    EXPECT_EQ(server.requests().back()["contentType"], "application/json");
}

TEST(JoinRequests, NoAnswerIsCouldNotReachAndIsLogged) {
    testing::LogCapture log;
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    auto started = start_join(url, "ann@acme.example");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "Could not reach 127.0.0.1:" + url.substr(17) +
                  ". Check the internet connection and the server address, then try again.");
    EXPECT_EQ(log.matching("join: ").size(), 1u);

    // A slow server runs into the time-out (given short here).
    OrgServer server(
        Json{{"answers", {{"/api/desktop/join/redeem", {{"delayMs", 2000}, {"body", "{}"}}}}}});
    auto redeemed = redeem_invite(server.url(), "secret-token", std::chrono::milliseconds(200));
    ASSERT_FALSE(redeemed);
    EXPECT_TRUE(redeemed.error().starts_with("Could not reach 127.0.0.1:")) << redeemed.error();
    for (const std::string& line : log.messages())
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;

    // A refused address makes no request at all.
    EXPECT_EQ(start_join("http://example.com", "a").error(),
              "The organisation server must start with https://");
}

TEST(JoinRequests, VerifyGivesASeatCodeOrTheOrganisationsToChooseFrom) {
    OrgServer server(Json{
        {"orgs", {{{"id", "acme"}, {"name", "Acme"}}, {{"id", "globex"}, {"name", "Globex"}}}}});
    auto choose =
        verify_join(server.url(), " ann@acme.example ", " 123456 ", std::nullopt, std::nullopt);
    ASSERT_TRUE(choose) << choose.error();
    EXPECT_EQ(std::get<std::vector<OfferedOrg>>(*choose),
              (std::vector<OfferedOrg>{{"acme", "Acme"}, {"globex", "Globex"}}));
    EXPECT_EQ(server.last_body(), (Json{{"email", "ann@acme.example"}, {"code", "123456"}}))
        << "no orgId, no deviceLabel";

    auto chosen = verify_join(server.url(), "ann@acme.example", "123456", "globex", "desk-7");
    ASSERT_TRUE(chosen) << chosen.error();
    auto seat = read_seat_code(std::get<std::string>(*chosen));
    ASSERT_TRUE(seat) << seat.error();
    EXPECT_EQ(seat->orgId, "globex");
    EXPECT_EQ(seat->serverUrl, server.url());
    EXPECT_EQ(server.last_body()["orgId"], "globex");
    EXPECT_EQ(server.last_body()["deviceLabel"], "desk-7");

    EXPECT_EQ(verify_join(server.url(), "a", "000000", std::nullopt, std::nullopt).error(),
              "That code is not right.");

    struct Case {
        const char* what;
        Json answer;
        std::string outcome;  // "orgs:<ids>" or the error
    };
    const Case cases[] = {
        {"one usable choice",
         {{"status", 409}, {"body", R"({"orgs":[{"id":"a","name":"A"},{"id":5,"name":"B"}]})"}},
         "orgs:a"},
        {"empty orgs beside an error",
         {{"status", 409}, {"body", R"({"orgs":[],"error":"Pick one."})"}},
         "Pick one."},
        {"success with orgs, no seat",
         {{"status", 200}, {"body", R"({"orgs":[{"id":"a","name":"A"}]})"}},
         "The server did not send a seat."},
        {"seat that is no text",
         {{"status", 200}, {"body", R"({"seatCode":7})"}},
         "The server did not send a seat."},
    };
    for (const Case& c : cases) {
        server.behave({{"answers", {{"/api/desktop/join/verify", c.answer}}}});
        auto got = verify_join(server.url(), "a", "1", std::nullopt, std::nullopt);
        std::string outcome;
        if (!got) {
            outcome = got.error();
        } else if (auto* orgs = std::get_if<std::vector<OfferedOrg>>(&*got)) {
            outcome = "orgs:";
            for (const auto& o : *orgs) outcome += o.id;
        } else {
            outcome = "seat";
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
}

TEST(JoinRequests, RedeemSendsTheTokenAsGiven) {
    OrgServer server(kOneOrg);
    auto code = redeem_invite(server.url(), "tok 1");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(read_seat_code(*code)->orgPub, "RWQpub");
    EXPECT_EQ(server.last_body(), (Json{{"token", "tok 1"}}));
    EXPECT_EQ(redeem_invite(server.url(), "tok 2").error(), "That invitation is no longer valid.");
    EXPECT_EQ(answer_text(join_error("a \"quoted\" text")), "a \"quoted\" text");
    EXPECT_EQ(answer_text("plain"), "plain");
}

}  // namespace
}  // namespace kv::sync::membership
