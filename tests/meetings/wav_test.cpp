// The WAV helpers of the recordings: finding the sound, reading a stretch of it, patching the
// sizes a helper left behind and writing the live passes' files.
#include "meetings/wav.h"

#include <gtest/gtest.h>

#include <cstring>

#include "meetings/meeting_support.h"
#include "support/log_capture.h"

namespace kv::meetings {
namespace {

using testing::file_text;
using testing::put_file;
using testing::TempDir;

void le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

std::string chunk(std::string_view id, std::string_view body) {
    std::string out(id);
    le32(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() % 2) out += '\0';
    return out;
}

// "RIFF" size "WAVE" and the chunks, with the RIFF size given.
std::string riff(uint32_t riff_size, const std::string& chunks) {
    std::string out = "RIFF";
    le32(out, riff_size);
    return out + "WAVE" + chunks;
}

uint32_t le32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

const std::string kFmt = chunk("fmt ", std::string(16, '\x01'));

TEST(WavDataOffset, FindsTheSoundOrFallsBackTo44) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t offset;
    };
    const std::vector<Case> cases = {
        {"canonical", riff(40, kFmt + chunk("data", "abcd")), 44},
        {"an odd chunk before the data is padded",
         riff(0, kFmt + chunk("LIST", "12345") + chunk("data", "ab")), 12 + 24 + 14 + 8},
        {"shorter than 12 bytes", "RIFF\x04", 44},
        {"not RIFF", "RIFX" + std::string(40, '\0'), 44},
        {"not WAVE", std::string("RIFF\0\0\0\0WAVX", 12) + kFmt, 44},
        {"12 to 19 bytes", riff(0, "fmt "), 44},
        {"no data chunk", riff(0, kFmt), 44},
        {"data beyond the first 8,192 bytes",
         riff(0, kFmt + chunk("junk", std::string(9'000, 'j')) + chunk("data", "ab")), 44},
    };
    TempDir dir;
    for (const Case& c : cases) {
        put_file(dir / "f.wav", c.bytes);
        EXPECT_EQ(wav_data_offset(dir / "f.wav"), c.offset) << c.name;
    }
    EXPECT_EQ(wav_data_offset(dir / "missing.wav"), 44u);
}

TEST(WavReadRange, ReadsExactlyTheStretchOrFails) {
    TempDir dir;
    put_file(dir / "f.wav", "0123456789");
    auto read = read_range(dir / "f.wav", 3, 4);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(read->begin(), read->end()), "3456");
    EXPECT_FALSE(read_range(dir / "f.wav", 8, 4));
    EXPECT_FALSE(read_range(dir / "missing.wav", 0, 1));
}

TEST(WavRepair, PatchesBothSizesInPlaceWhenTheRiffSizeIsWrong) {
    TempDir dir;
    testing::LogCapture log;
    const std::string sound(1'000, 'x');
    // As a helper that was killed leaves it: sizes 0, another chunk before the data.
    const std::string left =
        riff(0, kFmt + chunk("LIST", "abc") + "data" + std::string(4, '\0') + sound);
    put_file(dir / "mic.wav", left);
    ASSERT_TRUE(repair_wav_header(dir / "mic.wav"));
    const std::string repaired = file_text(dir / "mic.wav");
    ASSERT_EQ(repaired.size(), left.size());
    EXPECT_EQ(le32_at(repaired, 4), left.size() - 8);
    const size_t data = 12 + 24 + 12;
    EXPECT_EQ(repaired.substr(data, 4), "data");
    EXPECT_EQ(le32_at(repaired, data + 4), sound.size());
    EXPECT_EQ(repaired.substr(data + 8), sound);
    EXPECT_EQ(log.matching("audio: repaired the header of").size(), 1u);
    EXPECT_EQ(log.matching("(1000 bytes of sound)").size(), 1u);
}

TEST(WavRepair, LeavesAloneWhatItCannotOrNeedNotRepair) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string sound(100, 'x');
    const std::vector<Case> cases = {
        // A right RIFF size is trusted, even with a wrong data size.
        {"RIFF size right", riff(static_cast<uint32_t>(4 + kFmt.size() + 8 + sound.size()),
                                 kFmt + "data" + std::string(4, '\0') + sound)},
        {"43 bytes", riff(0, kFmt + "dat").substr(0, 43)},
        {"not RIFF/WAVE", "RIFX" + std::string(100, '\0')},
        {"no data chunk", riff(0, kFmt + chunk("LIST", std::string(60, 'l')))},
    };
    TempDir dir;
    for (const Case& c : cases) {
        put_file(dir / "f.wav", c.bytes);
        EXPECT_FALSE(repair_wav_header(dir / "f.wav")) << c.name;
        EXPECT_EQ(file_text(dir / "f.wav"), c.bytes) << c.name;
    }
    EXPECT_FALSE(repair_wav_header(dir / "missing.wav"));
}

TEST(WavWrite, WritesTheCanonicalHeaderAndTheSoundUnchanged) {
    TempDir dir;
    ASSERT_TRUE(write_wav(dir / "empty.wav", {}));
    const std::string empty = file_text(dir / "empty.wav");
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(empty, 4), 36u);
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32_at(empty, 16), 16u);
    EXPECT_EQ(le32_at(empty, 20), 0x0001'0001u);  // PCM, one channel
    EXPECT_EQ(le32_at(empty, 24), 16'000u);
    EXPECT_EQ(le32_at(empty, 28), 32'000u);
    EXPECT_EQ(le32_at(empty, 32), 0x0010'0002u);  // two bytes a frame, 16 bits
    EXPECT_EQ(empty.substr(36, 4), "data");
    EXPECT_EQ(le32_at(empty, 40), 0u);

    const std::vector<uint8_t> sound = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(write_wav(dir / "empty.wav", sound));  // truncates
    const std::string written = file_text(dir / "empty.wav");
    EXPECT_EQ(written.size(), 50u);
    EXPECT_EQ(le32_at(written, 4), 42u);
    EXPECT_EQ(le32_at(written, 40), 6u);
    EXPECT_EQ(written.substr(44), std::string("\1\2\3\4\5\6"));
    EXPECT_EQ(wav_data_offset(dir / "empty.wav"), 44u);
    EXPECT_FALSE(write_wav(dir / "no-such-folder" / "f.wav", sound));
}

}  // namespace
}  // namespace kv::meetings
