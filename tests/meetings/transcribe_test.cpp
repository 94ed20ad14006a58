// Transcription: what is kept of the speech program's result, and one run of the program
// itself (the stand-in whisper-cli, tools/kv_whisper_standin.cpp) with its failures.
#include "meetings/transcribe.h"

#include <gtest/gtest.h>

#include "meetings/meeting_support.h"

namespace kv::meetings {
namespace {

using testing::CompanionFolder;
using testing::put_file;
using testing::TempDir;
using testing::whisper_result;
using testing::write_silence_wav;

std::vector<std::string> kept_texts(const std::vector<std::string>& texts) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> elements;
    for (const auto& t : texts) elements.emplace_back(t, 0, 0);
    auto read = read_transcription(whisper_result(elements), "mic.wav");
    EXPECT_TRUE(read) << read.error();
    std::vector<std::string> out;
    if (read)
        for (const auto& s : *read) out.push_back(s.text);
    return out;
}

TEST(ReadTranscription, LeavesOutTagsFillersAndEmptyTexts) {
    struct Case {
        std::string text;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"  Hello there  ", {"Hello there"}},
        {" [BLANK_AUDIO] ", {}},
        {"(laughs)", {}},
        {"*sighs*", {}},
        {"[]", {}},  // too short for the tag test, nothing left once the marks go
        {"Thank you.", {}},
        {"THANKS FOR WATCHING!", {}},
        {"Music", {}},
        {"Subtitles by the community", {}},
        {"subs by someone", {}},
        {"   ", {}},
        {"Thank you all for coming", {"Thank you all for coming"}},
        {"(a) and (b)", {"(a) and (b)"}},
        {"[1] see [2]", {"[1] see [2]"}},
        {"you?", {"you?"}},
    };
    for (const Case& c : cases) EXPECT_EQ(kept_texts({c.text}), c.kept) << c.text;
}

TEST(ReadTranscription, ReadsTimesOnlyFromWholeNonNegativeNumbers) {
    const std::string result = R"({"transcription":[
        {"text":"a","offsets":{"from":1500,"to":2500}},
        {"text":"b","offsets":{"from":1500.0,"to":-4}},
        {"text":"c","offsets":{"from":"7","to":18446744073709551615}},
        {"text":"d"},
        {"text":5},
        "e"]})";
    auto read = read_transcription(result, "mic.wav");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read,
              (std::vector<Segment>{
                  {"", "a", 1500, 2500}, {"", "b", 0, 0}, {"", "c", 0, 0}, {"", "d", 0, 0}}));
}

TEST(ReadTranscription, AResultWithoutItsArrayOrNotJsonIsAnError) {
    EXPECT_EQ(read_transcription(R"({"result":{}})", "mic.wav").error(),
              "the speech model wrote no transcription for mic.wav");
    EXPECT_EQ(read_transcription(R"({"transcription":{}})", "system.wav").error(),
              "the speech model wrote no transcription for system.wav");
    EXPECT_EQ(read_transcription("[]", "mic.wav").error(),
              "the speech model wrote no transcription for mic.wav");
    auto broken = read_transcription(R"({"transcription":[)", "mic.wav");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
    // Bytes that are not UTF-8 are read with the replacement character.
    auto lossy = read_transcription("{\"transcription\":[{\"text\":\"caf\xe9\"}]}", "mic.wav");
    ASSERT_TRUE(lossy) << lossy.error();
    EXPECT_EQ((*lossy)[0].text, "caf\xef\xbf\xbd");
}

TEST(DropRepeatedSegments, KeepsAtMostTwoInARow) {
    auto texts = [](std::vector<std::string> in) {
        std::vector<Segment> segments;
        for (auto& t : in) segments.push_back({"", t, 0, 0});
        std::vector<std::string> out;
        for (auto& s : drop_repeated_segments(std::move(segments))) out.push_back(s.text);
        return out;
    };
    EXPECT_EQ(texts({"a", "a", "a"}), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(texts({"a", "b", "a"}), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(texts({"a", "a", "a", "a", "b", "b", "b", "A"}),
              (std::vector<std::string>{"a", "a", "b", "b", "A"}));
    EXPECT_EQ(texts({}), std::vector<std::string>{});
}

TEST(TrimMarks, TakesOnlyItsSixMarksFromTheEnds) {
    EXPECT_EQ(trim_marks("(Thank you!)."), "Thank you");
    EXPECT_EQ(trim_marks("[]"), "");
    EXPECT_EQ(trim_marks(" you. "), " you. ");
    EXPECT_EQ(trim_marks("*you?*,"), "*you?*,");
}

TEST(TranscribeTimeout, IsTwoMinutesPlusThreeTimesTheAudio) {
    EXPECT_EQ(transcribe_timeout(0), std::chrono::milliseconds(120'000));
    EXPECT_EQ(transcribe_timeout(32'000 * 60), std::chrono::milliseconds(120'000 + 180'000));
}

class Transcribe : public ::testing::Test {
  protected:
    Result<std::vector<Segment>> run(
        const std::filesystem::path& wav,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        return transcribe(kit.whisper(), dir / "model.gram", wav, "auto", timeout);
    }
    CompanionFolder kit;
    TempDir dir;
};

TEST_F(Transcribe, HandsTheProgramItsArgumentsAndReadsItsResult) {
    kit.whisper_behaviour(
        {{"result", whisper_result({{" Hello ", 0, 900}, {"[BLANK_AUDIO]", 900, 2000}})}});
    write_silence_wav(dir / "mic.wav", 16'000);
    auto heard = run(dir / "mic.wav");
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_EQ(*heard, (std::vector<Segment>{{"", "Hello", 0, 900}}));
    ASSERT_EQ(kit.whisper_runs().size(), 1u);
    const std::string model = (dir / "model.gram").string(), wav = (dir / "mic.wav").string(),
                      base = (dir / "mic").string();
    EXPECT_EQ(kit.whisper_runs()[0],
              nlohmann::json({"-m", model, "-f", wav, "-oj", "-of", base, "-l", "auto", "-np", "-t",
                              "4", "-bs", "1", "-bo", "1"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "mic.json"));  // left beside the recording
}

TEST_F(Transcribe, HandsOnlyHalfASecondOrMoreToTheProgram) {
    kit.whisper_behaviour({{"result", whisper_result({{"Hello", 0, 900}})}});
    put_file(dir / "short.wav", std::string(15'999, '\0'));
    auto empty = run(dir / "short.wav");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(run(dir / "missing.wav").value().empty());
    EXPECT_TRUE(kit.whisper_runs().empty());
    put_file(dir / "enough.wav", std::string(16'000, '\0'));
    EXPECT_EQ(run(dir / "enough.wav").value().size(), 1u);
}

TEST_F(Transcribe, RepairsTheHeaderBeforeTheProgramReadsIt) {
    kit.whisper_behaviour({{"result", whisper_result({})}});
    write_silence_wav(dir / "mic.wav", 20'000);
    std::string bytes = testing::file_text(dir / "mic.wav");
    bytes.replace(4, 4, std::string(4, '\0'));
    put_file(dir / "mic.wav", bytes);
    ASSERT_TRUE(run(dir / "mic.wav"));
    EXPECT_EQ(testing::file_text(dir / "mic.wav").substr(4, 4),
              std::string("\x44\x4e\x00\x00", 4));  // 20,036
}

TEST_F(Transcribe, ReportsEachWayTheProgramCanFail) {
    write_silence_wav(dir / "mic.wav", 16'000);
    kit.whisper_behaviour({{"exitCode", 3}});
    EXPECT_EQ(run(dir / "mic.wav").error(), "speech model failed (exit code: 3)");
    kit.whisper_behaviour({{"writeNothing", true}});
    EXPECT_EQ(run(dir / "mic.wav").error(), "the speech model could not read mic.wav");
    kit.whisper_behaviour({{"result", R"({"result":{"language":"en"}})"}});
    EXPECT_EQ(run(dir / "mic.wav").error(), "the speech model wrote no transcription for mic.wav");
    EXPECT_EQ(transcribe(dir / "no-such-program", dir / "m", dir / "mic.wav", "auto").error(),
              "could not run the speech model: No such file or directory");
}

TEST_F(Transcribe, AProgramThatHangsIsStoppedAtItsTimeOut) {
    write_silence_wav(dir / "mic.wav", 16'000);
    kit.whisper_behaviour({{"hang", true}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(dir / "mic.wav", std::chrono::milliseconds(1'500)).error(),
              "the speech model did not finish within 1 s and was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The stand-in recognises for real: speech made by espeak-ng and sox.
TEST_F(Transcribe, RecognisesSpokenSentencesWithTheirTimes) {
    put_file(dir / "model.gram", testing::kMeetingGrammar);
    testing::speech_wav(dir / "a.wav", "good morning everyone", 0.5, 2.0);
    testing::speech_wav(dir / "b.wav", "the budget is ready", 0.0, 1.0);
    testing::join_wavs(dir / "both.wav", {dir / "a.wav", dir / "b.wav"});
    auto heard = run(dir / "both.wav");
    ASSERT_TRUE(heard) << heard.error();
    ASSERT_EQ(heard->size(), 2u);
    EXPECT_EQ((*heard)[0].text, "good morning everyone");
    EXPECT_EQ((*heard)[1].text, "the budget is ready");
    EXPECT_GE((*heard)[0].start_ms, 300);
    EXPECT_LT((*heard)[0].end_ms + 1'500, (*heard)[1].start_ms);
}

}  // namespace
}  // namespace kv::meetings
