#include "meter/meter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::meter {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

MeterEvent event(std::string app, std::string text, int64_t at, bool keep) {
    MeterEvent e;
    e.src = "live";
    e.app = std::move(app);
    e.text = std::move(text);
    e.kind = "work";
    e.activity = 7;
    e.at = at;
    e.ended = at + 60'000;
    e.keep = keep;
    return e;
}

nlohmann::json recorded(Meter& meter, const MeterEvent& e) {
    meter.record(e, 1);
    return nlohmann::json::parse(lines_of(meter.file()).back());
}

TEST(MeterLine, TheEventLineByteForByte) {
    TempDir dir;
    Meter meter(dir / "meter.jsonl");
    MeterEvent e = event("Code", "fix the parser for nested lists now", 1'000'000, true);
    e.prompt_chars = 1200;
    e.output_chars = 340;
    e.model_ms = 2500;
    e.confidence = 0.825;
    e.system_chars = 900;
    e.ended = 999'000;  // ended before it started
    e.text += " é";
    meter.record(e, 1'766'000'000'000);
    meter.record_discard("Finder", 1'766'000'000'001);
    auto lines = lines_of(meter.file());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        R"({"activity":7,"app":"Code","at":1000000,"confidence":0.83,"dup_day":0.0,"dup_prev":0.0,)"
        R"("dwell_ms":0,"keep":true,"kind":"work","logged":1766000000000,"model_ms":2500,)"
        R"("output_chars":340,"output_estimated":false,"prompt_chars":1200,"src":"live",)"
        R"("system_chars":900,"text_chars":37,"v":1})");
    EXPECT_EQ(
        lines[1],
        R"({"app":"Finder","event":"discard_trivial","logged":1766000000001,"src":"capture","v":1})");
}

TEST(MeterLine, RepeatsOfRecentText) {
    TempDir dir;
    const std::string text = "quarterly report draft for the board";
    struct Case {
        const char* name;
        bool first_keep;
        std::string second_app;
        std::string second_text;
        int64_t second_at;
        double dup_prev;
        double dup_day;
    };
    const Case cases[] = {
        {"same app, same text, first kept", true, "Word", text, 10'000, 1.0, 1.0},
        {"same app, same text, first not kept", false, "Word", text, 10'000, 1.0, 0.0},
        {"other app, first kept", true, "Mail", text, 10'000, 0.0, 1.0},
        {"fewer than three words", true, "Word", "a quarterly report", 10'000, 0.0, 0.0},
        {"exactly a day later still counts", true, "Word", text, 1'000 + kDayMs, 1.0, 1.0},
        {"more than a day later", true, "Word", text, 1'001 + kDayMs, 0.0, 0.0},
        // 3 of the 4 shingles shared: 2·3/(4+4)
        {"partly the same", true, "Word", "quarterly report draft for the committee", 10'000, 0.75,
         0.75},
    };
    for (const auto& c : cases) {
        Meter meter(dir / (std::string(c.name) + ".jsonl"));
        meter.record(event("Word", text, 1'000, c.first_keep), 1);
        auto line = recorded(meter, event(c.second_app, c.second_text, c.second_at, true));
        EXPECT_EQ(line["dup_prev"].get<double>(), c.dup_prev) << c.name;
        EXPECT_EQ(line["dup_day"].get<double>(), c.dup_day) << c.name;
    }
}

TEST(MeterLine, TheQueueKeepsSixHundredItems) {
    TempDir dir;
    Meter meter(dir / "meter.jsonl");
    const std::string first = "the very first recorded text here";
    meter.record(event("Word", first, 1'000, true), 1);
    for (int i = 0; i < 599; ++i)
        meter.record(event("Other", "filler number " + std::to_string(i) + " of many", 1'000, true),
                     1);
    // The first item is still the 600th from the back: it counts.
    EXPECT_EQ(recorded(meter, event("Word", first, 1'000, true))["dup_prev"].get<double>(), 1.0);
    // A fresh queue of the same size with one more item pushes the first item out.
    Meter second(dir / "second.jsonl");
    second.record(event("Word", first, 1'000, true), 1);
    for (int i = 0; i < 600; ++i)
        second.record(
            event("Other", "filler number " + std::to_string(i) + " of many", 1'000, true), 1);
    auto line = recorded(second, event("Word", first, 1'000, true));
    EXPECT_EQ(line["dup_prev"].get<double>(), 0.0);
    EXPECT_EQ(line["dup_day"].get<double>(), 0.0);
}

TEST(MeterMath, RoundingAndSimilarity) {
    EXPECT_EQ(round2(0.825), 0.83);
    EXPECT_EQ(round2(0.8249), 0.82);
    EXPECT_EQ(round2(1.0), 1.0);
    EXPECT_EQ(round2(-0.005), -0.01);
    EXPECT_EQ(similarity({}, shingles_of("one two three")), 0.0);
    EXPECT_EQ(shingles_of("a b c d").size(), 0u);  // one-letter words do not count
    EXPECT_EQ(shingles_of("Alpha beta, GAMMA alpha beta gamma").size(), 3u);
    std::deque<Seen> queue{{"A", shingles_of("x1 x2 x3"), 0, false},
                           {"B", shingles_of("y1 y2 y3"), 0, true}};
    EXPECT_EQ(best_similarity(queue, 0.25, shingles_of("x1 x2 x3")), 0.25);
    EXPECT_EQ(best_similarity(queue, 0.0, shingles_of("y1 y2 y3")), 1.0);
}

// The process-wide switch: the marker decides once metering is on, and not before.
TEST(MeterSwitch, WritesNothingWithoutTheMarker) {
    TempDir off;
    TempDir on;
    TempDir other;
    std::ofstream(on / "meter-on") << "";
    std::ofstream(other / "meter-on") << "";

    start(off.path());
    record(event("Word", "some text of the day", 1, true));
    record_discard("Finder");
    EXPECT_FALSE(is_on());
    EXPECT_TRUE(fs::is_empty(off.path()));

    start(on.path());
    ASSERT_TRUE(is_on());
    record(event("Word", "some text of the day", 1, true));
    record_discard("Finder");
    EXPECT_EQ(lines_of(on / "meter.jsonl").size(), 2u);

    start(other.path());
    record_discard("Finder");
    EXPECT_EQ(lines_of(on / "meter.jsonl").size(), 3u);
    EXPECT_FALSE(fs::exists(other / "meter.jsonl"));
}

}  // namespace
}  // namespace kv::meter
