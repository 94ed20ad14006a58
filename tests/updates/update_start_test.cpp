// The real kovalune program starting an installed update: a tiny program
// (tools/kv_update_probe) packaged as the new version, installed from the stand-in mirror into
// the data folder of a machine of its own, then started by a new launch and by `restart_app`.
#include <gtest/gtest.h>

#include <csignal>

#include "support/program_machine.h"
#include "sync/mirrored_update.h"
#include "updates/update_mirror.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Machine;

// Installs the probe as version 9.0.0 in the machine's data folder, as the update command does.
void install_probe(const Machine& m) {
    testing::UpdateMirror mirror;
    mirror.offer("9.0.0", testing::package_bytes(testing::program_folder()));
    sync::UpdaterSettings settings;
    settings.public_key = testing::maker_key().pub();
    settings.data_dir = m.data();
    auto updater = sync::Updater::build({sync::mirror_endpoint(mirror.url())}, settings);
    ASSERT_TRUE(updater) << updater.error();
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    ASSERT_TRUE(updater->download_and_install(**release, {}));
}

// The probe's runs: {"args": [...], "guard": "..."} each.
std::vector<Json> probe_runs(const Machine& m) {
    std::vector<Json> out;
    std::ifstream in(m.data() / "versions/9.0.0/ran.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

TEST(UpdateStartProgram, ALaunchRunsTheNewerInstalledVersionOnceWithTheSameArguments) {
    Machine m;
    install_probe(m);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string program = (m.data() / "versions/9.0.0/kovalune").string();

    auto launched = m.launch({"--version"});
    ASSERT_EQ(launched->wait(10s), 0) << launched->output();
    EXPECT_EQ(launched->output(), "kovalune update probe\n");
    ASSERT_EQ(probe_runs(m).size(), 1u);
    EXPECT_EQ(probe_runs(m)[0], (Json{{"args", {program, "--version"}}, {"guard", "9.0.0"}}));

    // A program already started as that version does not start it again.
    auto env = m.env();
    env["KOVALUNE_UPDATE_STARTED"] = "9.0.0";
    testing::Child guarded({testing::kProgram, "--version"}, env, m.dir.path());
    ASSERT_EQ(guarded.wait(10s), 0) << guarded.output();
    EXPECT_EQ(guarded.output(), "Kovalune " KV_VERSION "\n");
    EXPECT_EQ(probe_runs(m).size(), 1u);
}

TEST(UpdateStartProgram, AnInstalledVersionThatIsReallyThisProgramDoesNotStartItselfAgain) {
    // The "new" version starts this very program again: without the guard each start would
    // hand over to the next, for ever.
    Machine m;
    const auto folder = m.data() / "versions/9.1.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "kovalune")
        << "#!/bin/sh\necho started >> \"$0.runs\"\nexec " << testing::kProgram << " \"$@\"\n";
    std::filesystem::permissions(folder / "kovalune", std::filesystem::perms(0755));
    std::filesystem::create_symlink("9.1.0", m.data() / "versions/current");

    auto launched = m.launch({"--version"});
    ASSERT_EQ(launched->wait(10s), 0) << launched->output();
    EXPECT_EQ(launched->output(), "Kovalune " KV_VERSION "\n");
    EXPECT_EQ(testing::read_text(folder / "kovalune.runs"), "started\n");
}

TEST(KeyringUpdateStartProgram, RestartAfterAnInstallRunsTheNewVersion) {
    Machine m;
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(testing::eventually([&] { return m.running(); }, 10s)) << program->output();
    install_probe(m);
    if (::testing::Test::HasFatalFailure()) return;

    m.call("restart_app");
    // The probe ends at once with 0, in the program's place (the same process).
    ASSERT_EQ(program->wait(15s), 0) << m.log() << program->output();
    ASSERT_EQ(probe_runs(m).size(), 1u) << program->output();
    const Json run = probe_runs(m)[0];
    EXPECT_EQ(run["guard"], "9.0.0");
    EXPECT_EQ(run["args"],
              (Json{(m.data() / "versions/9.0.0/kovalune").string(), "--headless", "--host-journal",
                    m.journal().string(), "--host-calls", m.calls().string()}));
    EXPECT_TRUE(program->output().ends_with("kovalune update probe\n")) << program->output();
}

}  // namespace
}  // namespace kv
