// Server addresses as typed, and seat codes as the organisation's server writes them.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "sync/seat_code.h"
#include "sync/server_address.h"

namespace kv::sync {
namespace {

TEST(ServerAddress, TrimsAndAcceptsOnlyAddressesATokenMayGoTo) {
    struct Case {
        std::string typed;
        std::optional<std::string> used;  // none: refused as not https
    };
    const Case cases[] = {
        {"  https://org.acme.example///  ", "https://org.acme.example"},
        {"https://org.acme.example/base/", "https://org.acme.example/base"},
        {"http://localhost:8080/x", "http://localhost:8080/x"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"http://[::1]:9/", "http://[::1]:9"},
        {"http://localhost", "http://localhost"},
        {"https://", std::nullopt},
        {"HTTPS://org.acme.example", std::nullopt},
        {"http://org.acme.example", std::nullopt},
        // Prefixes of the loopback names are not the names.
        {"http://localhost.evil.example", std::nullopt},
        {"http://127.0.0.1.evil.example", std::nullopt},
        {"http://localhost@evil.example", std::nullopt},
        {"http://127.0.0.1:80@evil.example/", std::nullopt},
        {"ftp://org.acme.example", std::nullopt},
        {"org.acme.example", std::nullopt},
    };
    for (const Case& c : cases) {
        auto used = normalise_server(c.typed, "https://default.example");
        if (c.used) {
            ASSERT_TRUE(used) << c.typed << ": " << used.error();
            EXPECT_EQ(*used, *c.used);
        } else {
            ASSERT_FALSE(used) << c.typed;
            EXPECT_EQ(used.error(), "The organisation server must start with https://") << c.typed;
        }
    }
}

TEST(ServerAddress, AnEmptyAddressIsTheBuildsDefaultOrNone) {
    for (const char* typed : {"", "  ", "///", " / "}) {
        EXPECT_EQ(normalise_server(typed, "https://default.example").value(),
                  "https://default.example");
        EXPECT_EQ(normalise_server(typed, "").error(), "Enter your organisation's server address.");
    }
    // The build names none unless told.
    EXPECT_EQ(default_org_server(), "");
}

const store::OrgSeat kSeat{.orgId = "acme",
                           .orgName = "Acme é",
                           .serverUrl = "https://org.acme.example",
                           .seatEmail = "ann@acme.example",
                           .activatedAt = 0,
                           .orgPub = "RWQkey"};

TEST(SeatCodes, ACodeReadsBackAsTheRecordItWasMadeOf) {
    const std::string code = seat_code_for(kSeat, "s3cret");
    EXPECT_TRUE(code.starts_with("kvseat1."));
    EXPECT_EQ(read_seat_code(code).value(), kSeat);
    EXPECT_EQ(read_seat_code(" \n" + code + "\t").value(), kSeat) << "white space around it";
}

TEST(SeatCodes, AnythingElseIsASeatThisVersionCannotRead) {
    const auto claims = [](const std::string& json) {
        return "kvseat1." + base::base64_encode(json) + ".s";
    };
    const std::string good =
        R"({"orgId":"a","orgName":"A","serverUrl":"https://a.example","seatEmail":"e","orgPub":"k")";
    struct Case {
        const char* what;
        std::string code;
    };
    const Case cases[] = {
        {"garbage", "hello"},
        {"other version", "kvseat2." + base::base64_encode(good + "}") + ".s"},
        {"no secret", "kvseat1." + base::base64_encode(good + "}") + "."},
        {"no secret part", "kvseat1." + base::base64_encode(good + "}")},
        {"not base64", "kvseat1.%%%.s"},
        {"not JSON", claims("{oops")},
        {"a field missing",
         claims(R"({"orgId":"a","orgName":"A","serverUrl":"https://a.example","seatEmail":"e"})")},
        {"a number",
         claims(
             R"({"orgId":1,"orgName":"A","serverUrl":"https://a.example","seatEmail":"e","orgPub":"k"})")},
        {"a key twice", claims(good + R"(,"orgId":"b"})")},
        {"a plain-http server",
         claims(
             R"({"orgId":"a","orgName":"A","serverUrl":"http://localhost.evil.example","seatEmail":"e","orgPub":"k"})")},
    };
    for (const Case& c : cases) {
        auto read = read_seat_code(c.code);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), "The server sent a seat this version cannot read.") << c.what;
    }
    EXPECT_TRUE(read_seat_code(claims(good + "}"))) << "the table's good case";
}

}  // namespace
}  // namespace kv::sync
