// The transcript of two channels: labels, interleaving, merging, the rendered lines and the
// chunks they are stored in.
#include "meetings/transcript.h"

#include <gtest/gtest.h>

#include "meetings/meeting_support.h"

namespace kv::meetings {
namespace {

Segment seg(std::string text, int64_t start, int64_t end, std::string speaker = "") {
    return {std::move(speaker), std::move(text), start, end};
}

TEST(MergeChannels, LabelsInterleavesByStartAndMergesNeighbours) {
    struct Case {
        const char* name;
        std::vector<Segment> mic, system, merged;
    };
    const std::vector<Case> cases = {
        {"overlapping channels stay apart, the microphone first",
         {seg("hi", 0, 1'000)},
         {seg("yo", 500, 900)},
         {seg("hi", 0, 1'000, "You"), seg("yo", 500, 900, "Others")}},
        {"a gap of 2,999 ms merges",
         {seg("a", 0, 1'000), seg("b", 3'999, 4'500)},
         {},
         {seg("a b", 0, 4'500, "You")}},
        {"a gap of 3,000 ms does not",
         {seg("a", 0, 1'000), seg("b", 4'000, 4'500)},
         {},
         {seg("a", 0, 1'000, "You"), seg("b", 4'000, 4'500, "You")}},
        {"overlapping pieces of one speaker keep the later end",
         {},
         {seg("a", 0, 5'000), seg("b", 1'000, 2'000)},
         {seg("a b", 0, 5'000, "Others")}},
        {"equal starts: the microphone first",
         {seg("m", 100, 200)},
         {seg("s", 100, 200)},
         {seg("m", 100, 200, "You"), seg("s", 100, 200, "Others")}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_channels(c.mic, c.system), c.merged) << c.name;
}

TEST(LabelSpeakers, WithoutTurnsIsMergeChannels) {
    auto [merged, speakers] = label_speakers({seg("hi", 0, 1'000)}, {seg("yo", 500, 900)}, {});
    EXPECT_EQ(merged, merge_channels({seg("hi", 0, 1'000)}, {seg("yo", 500, 900)}));
    EXPECT_TRUE(speakers.empty());
}

TEST(LabelSpeakers, NumbersVoicesByFirstAppearanceAndLeavesTheUnmatchedToOthers) {
    const std::vector<SpeakerTurn> turns = {{0, 2'000, 42}, {5'000, 9'000, 7}, {9'000, 20'000, 42}};
    auto [merged, speakers] =
        label_speakers({},
                       {seg("late", 6'000, 7'000), seg("early", 100, 900),
                        seg("none", 30'000, 31'000), seg("back", 12'000, 13'000)},
                       turns);
    EXPECT_EQ(merged, (std::vector<Segment>{seg("early", 100, 900, "Speaker 2"),
                                            seg("late", 6'000, 7'000, "Speaker 1"),
                                            seg("back", 12'000, 13'000, "Speaker 2"),
                                            seg("none", 30'000, 31'000, "Others")}));
    EXPECT_EQ(speakers, (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
}

TEST(TranscriptLines, StampsEachLineWithItsStartInMinutesAndSeconds) {
    EXPECT_EQ(transcript_lines({seg("a", 999, 1'000, "You"), seg("b", 65'400, 66'000, "Others"),
                                seg("c", 4'503'000, 4'504'000, "You")}),
              "[00:00] You: a\n[01:05] Others: b\n[75:03] You: c");
    EXPECT_EQ(transcript_lines({}), "");
}

TEST(ChunkTranscript, GathersWholeLinesUpToTheLimit) {
    const std::string a1500(1'500, 'a'), b1500(1'500, 'b'), c1499(1'499, 'c'), d5000(5'000, 'd');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"1,500 + 1,500 + 1 is over the limit", a1500 + "\n" + b1500, {a1500, b1500}},
        {"1,499 + 1,500 + 1 fits exactly", c1499 + "\n" + b1500, {c1499 + "\n" + b1500}},
        {"a longer line is a chunk of its own", d5000, {d5000}},
        {"carriage returns go, an empty line at a chunk's start disappears",
         "x\r\n\ny",
         {"x\n\ny"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk_transcript(c.text, 3'000), c.chunks) << c.name;
    EXPECT_EQ(chunk_transcript(a1500 + "\n\n" + b1500, 3'000),
              (std::vector<std::string>{a1500 + "\n", b1500}));
    EXPECT_EQ(chunk_transcript(a1500 + "\n" + b1500 + "\n\nz", 1'500),
              (std::vector<std::string>{a1500, b1500, "z"}));
}

TEST(DiarizeModels, AreThereOnlyWhenTheToolAndBothModelsAre) {
    testing::TempDir dir;
    EXPECT_FALSE(diarize_models(dir.path()));
    const auto diarize = dir / "diarize";
    testing::put_file(diarize_tool(diarize), "");
    testing::put_file(diarize / "sherpa-onnx-pyannote-segmentation-3-0" / "model.onnx", "");
    EXPECT_FALSE(diarize_models(dir.path()));
    testing::put_file(diarize / "nemo_en_titanet_small.onnx", "");
    EXPECT_TRUE(diarize_models(dir.path()));
}

}  // namespace
}  // namespace kv::meetings
