// The one-time retro metering over a real store. Metering is switched on once per process, so
// the whole sweep is one test: off, on, once only, and a listing that fails.
#include "engine/meter_retro.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "engine/engine_state.h"
#include "engine/extraction_request.h"
#include "meter/meter.h"
#include "runtime/stand_ins.h"
#include "store/memory_save.h"
#include "support/log_capture.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 100 * kDay;

std::vector<nlohmann::json> meter_lines(const fs::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(MeterRetro, MetersLastWeeksMemoriesOncePerDataFolder) {
    if (meter::is_on())
        GTEST_SKIP() << "metering is already on in this process, for another folder";
    testing::EngineState engine;
    state::AppState& state = engine.state();
    const fs::path data = state.db_path.parent_path();
    int64_t recent = 0;
    {
        auto store = base::lock(state.store);
        for (int64_t started : {kNow - 2 * kDay, kNow - 8 * kDay}) {
            auto id = store->insert_activity("Mail", std::nullopt, "Invoice 42", std::nullopt,
                                             started, "work");
            ASSERT_TRUE(id) << id.error();
            ASSERT_TRUE(store->extend_activity(*id, started + 120'000));
            ASSERT_TRUE(store->add_written_snapshot(*id, "Invoice 42 is due on Friday", started));
            store::ExtractedMemory memory;
            memory.kind = "email";
            memory.title = "Invoice";
            memory.summary = "Invoice 42 is due";
            memory.confidence = 0.8;
            memory.keep = true;
            ASSERT_TRUE(store->save_memory(*id, memory, started + 200'000));
            if (started == kNow - 2 * kDay) recent = *id;
        }
    }

    meter_retro(state, kNow);
    EXPECT_FALSE(fs::exists(data / kRetroDoneFile)) << "metering is off";

    std::ofstream(data / meter::kMarkerFile) << "";
    meter::start(data);
    ASSERT_TRUE(meter::is_on());
    testing::LogCapture logs;
    meter_retro(state, kNow);
    EXPECT_EQ(testing::read_text_file(data / kRetroDoneFile), "1");
    EXPECT_EQ(logs.matching("meter: "),
              std::vector<std::string>{"meter: wrote 1 activities from the last week"});
    auto lines = meter_lines(data / meter::kMeterFile);
    ASSERT_EQ(lines.size(), 1u);
    const store::ActivityForMemory activity{
        recent, "Mail", "Invoice 42", std::nullopt, kNow - 2 * kDay, kNow - 2 * kDay + 120'000,
        "work", 0};
    EXPECT_EQ(lines[0]["src"], "retro");
    EXPECT_EQ(lines[0]["activity"], recent);
    EXPECT_EQ(lines[0]["kind"], "email");
    EXPECT_EQ(lines[0]["keep"], true);
    EXPECT_EQ(lines[0]["output_estimated"], true);
    EXPECT_EQ(lines[0]["model_ms"], 0);
    EXPECT_EQ(lines[0]["prompt_chars"],
              base::char_count(activity_block(activity, "Invoice 42 is due on Friday")));
    EXPECT_EQ(lines[0]["system_chars"], extraction_prompt_chars());

    meter_retro(state, kNow);
    EXPECT_EQ(meter_lines(data / meter::kMeterFile).size(), 1u) << "once per data folder";

    // A listing that fails leaves no marker: the next start tries again.
    fs::remove(data / kRetroDoneFile);
    ASSERT_TRUE(base::lock(state.store)->db().exec("ALTER TABLE memories RENAME TO memories_gone"));
    meter_retro(state, kNow);
    EXPECT_FALSE(fs::exists(data / kRetroDoneFile));
    ASSERT_EQ(logs.matching("meter: retro rows: ").size(), 1u);
}

}  // namespace
}  // namespace kv::engine
