// The mirrored update commands through the dispatcher, as the front end calls them: the
// membership in the program's (in-memory) keyring cache, the stand-in mirror on 127.0.0.1,
// the data folder of a real encrypted store, and the progress events.
#include "commands/update_commands.h"

#include <gtest/gtest.h>

#include "bridge/command_caller.h"
#include "sync/membership.h"
#include "updates/update_mirror.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CommandCaller;
using testing::UpdateMirror;

class UpdateCommands : public ::testing::Test {
  protected:
    UpdateCommands() {
        sync::membership::forget_cache();
        sync::use_update_key(testing::maker_key().pub());
        program_.manage_state();
    }
    ~UpdateCommands() override {
        sync::membership::forget_cache();
        sync::use_update_key(std::nullopt);
    }
    void seat(const std::string& server_url) {
        sync::membership::remember(store::OrgSeat{.orgId = "acme",
                                                  .orgName = "Acme",
                                                  .serverUrl = server_url,
                                                  .seatEmail = "ann@acme.example",
                                                  .activatedAt = 1,
                                                  .orgPub = "RWQ"});
    }
    std::string call(const std::string& name) {
        return program_.call(name, Json::object(), std::chrono::seconds(20));
    }

    CommandCaller program_;
    UpdateMirror mirror_;
};

TEST_F(UpdateCommands, AComputerWithoutASeatIsToldWhereUpdatesComeFrom) {
    sync::membership::remember(std::nullopt);
    for (const char* command : {"check_update_mirrored", "install_update_mirrored"})
        EXPECT_EQ(call(command),
                  "error: This computer is not seated; updates come from the Kovalune web site.")
            << command;
}

TEST_F(UpdateCommands, TheCheckAnswersTheOfferOrNull) {
    seat(mirror_.url() + "//");
    struct Case {
        std::string version;
        std::optional<std::string> notes;
        std::string answer;
    };
    const std::string source = mirror_.url();
    for (const Case& c : std::vector<Case>{
             {"9.0.0", "Faster search.",
              R"(ok: {"version":"9.0.0","body":"Faster search.","source":")" + source + "\"}"},
             {"9.0.0", std::nullopt,
              R"(ok: {"version":"9.0.0","body":"","source":")" + source + "\"}"},
             {KV_VERSION, "same", "ok: null"}}) {
        mirror_.offer(c.version, "package", std::string("sig"), true, c.notes);
        EXPECT_EQ(call("check_update_mirrored"), c.answer) << c.version;
    }
    EXPECT_EQ(mirror_.server().requests().back()["path"],
              "/mirror/updates/" + UpdateMirror::manifest_name());
    // Nothing is written by a check.
    EXPECT_FALSE(fs::exists(program_.data_dir() / "updates"));
    EXPECT_FALSE(fs::exists(program_.data_dir() / "versions"));
}

TEST_F(UpdateCommands, InstallingReportsEveryPieceAndNeedsSomethingNewer) {
    seat(mirror_.url());
    const std::string package = testing::package_bytes(testing::program_folder());
    for (bool length : {true, false}) {
        SCOPED_TRACE(length ? "with a length" : "without a length");
        const size_t before = program_.emitted("update-progress").size();
        mirror_.offer("9.0.0", package, std::nullopt, length);
        ASSERT_EQ(call("install_update_mirrored"), "ok: null");
        auto events = program_.emitted("update-progress");
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_FALSE(events.empty());
        uint64_t last = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.size(), 2u);
            EXPECT_GT(e["done"].get<uint64_t>(), last);
            last = e["done"].get<uint64_t>();
            if (length) {
                EXPECT_EQ(e["total"], package.size());
            } else {
                EXPECT_TRUE(e["total"].is_null());
            }
        }
        EXPECT_EQ(last, package.size());
        EXPECT_EQ(fs::read_symlink(program_.data_dir() / "versions/current"), "9.0.0");
    }
    mirror_.offer(KV_VERSION, package);
    EXPECT_EQ(call("install_update_mirrored"), "error: Already up to date.");
}

TEST_F(UpdateCommands, FailuresAreTheCommandsTextAndLeaveNothingBehind) {
    seat(mirror_.url());
    mirror_.offer("9.0.0", testing::package_bytes(testing::program_folder()),
                  std::string("forged"));
    EXPECT_EQ(call("install_update_mirrored"), "error: The update's signature does not verify.");
    EXPECT_FALSE(fs::exists(program_.data_dir() / "versions"));
    EXPECT_TRUE(fs::is_empty(program_.data_dir() / "updates"));

    sync::use_update_key("");
    EXPECT_EQ(call("check_update_mirrored"), "error: This build has no key to check updates with.");
    EXPECT_EQ(call("install_update_mirrored"),
              "error: This build has no key to check updates with.");

    sync::use_update_key(testing::maker_key().pub());
    seat("http://127.0.0.1:" + std::to_string(testing::closed_port()));
    const std::string answer = call("check_update_mirrored");
    EXPECT_TRUE(answer.starts_with("error: The update manifest could not be fetched: ")) << answer;
}

TEST_F(UpdateCommands, OneInstallationAtATime) {
    seat(mirror_.url());
    mirror_.offer("9.0.0", testing::package_bytes(testing::program_folder()));
    // The first download is held at the mirror until the second request has come and gone.
    nlohmann::json how = Json::parse(testing::read_text(mirror_.behaviour_file()));
    how["answers"] = {
        {"/mirror/packages/kovalune-9.0.0.tar.gz", {{"status", 503}, {"delayMs", 3000}}}};
    mirror_.behave(how);
    auto first = program_.send("install_update_mirrored");
    ASSERT_TRUE(testing::eventually(
        [&] {
            for (const auto& r : mirror_.server().requests())
                if (r["path"] == "/mirror/packages/kovalune-9.0.0.tar.gz") return true;
            return false;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(call("install_update_mirrored"), "error: An update is already being installed.");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(testing::answer_text(first.get()), "error: Download request failed with status: 503");
}

}  // namespace
}  // namespace kv::commands
