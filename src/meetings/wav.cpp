#include "meetings/wav.h"

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "base/log.h"

namespace kv::meetings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::meetings";
constexpr size_t kHeadBytes = 8'192;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool is_riff_wave(const uint8_t* head) {
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// The offset of the "data" chunk's header, walking the chunks from offset 12 of a stream of
// `length` bytes whose 8-byte chunk headers `header_at` reads. None when the next header
// would pass the end before a "data" chunk turns up.
template <class ReadHeader>
std::optional<uint64_t> data_chunk(uint64_t length, ReadHeader header_at) {
    for (uint64_t at = 12; at + 8 <= length;) {
        std::array<uint8_t, 8> header{};
        if (!header_at(at, header.data())) return std::nullopt;
        if (std::memcmp(header.data(), "data", 4) == 0) return at;
        const uint64_t size = le32(header.data() + 4);
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

uint32_t clamp32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

uint64_t wav_data_offset_in(std::span<const uint8_t> head) {
    if (head.size() < 12 || !is_riff_wave(head.data()) || head.size() < 20)
        return kCanonicalHeaderBytes;
    auto found = data_chunk(head.size(), [&](uint64_t at, uint8_t* out) {
        std::memcpy(out, head.data() + at, 8);
        return true;
    });
    return found ? *found + 8 : kCanonicalHeaderBytes;
}

uint64_t wav_data_offset(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return kCanonicalHeaderBytes;
    std::vector<uint8_t> head(kHeadBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (in.bad()) return kCanonicalHeaderBytes;
    head.resize(static_cast<size_t>(in.gcount()));
    return wav_data_offset_in(head);
}

Result<std::vector<uint8_t>> read_range(const fs::path& path, uint64_t offset, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::error_code(errno, std::generic_category()).message());
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> out(length);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    if (static_cast<uint64_t>(in.gcount()) != length) return fail("failed to fill whole buffer");
    return out;
}

bool repair_wav_header(const fs::path& path) {
    std::error_code ec;
    const uint64_t length = fs::file_size(path, ec);
    if (ec || length <= 43) return false;
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) return false;
    auto read_at = [&](uint64_t at, uint8_t* out, std::streamsize n) {
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(out), n);
        return file.gcount() == n;
    };
    std::array<uint8_t, 12> riff{};
    if (!read_at(0, riff.data(), 12) || !is_riff_wave(riff.data())) return false;
    if (le32(riff.data() + 4) == length - 8) return false;
    auto data = data_chunk(length, [&](uint64_t at, uint8_t* out) { return read_at(at, out, 8); });
    if (!data) return false;
    // Only the two sizes are written, each in place: the sound itself is never rewritten.
    std::array<uint8_t, 4> riff_size{}, data_size{};
    put_le32(riff_size.data(), clamp32(length - 8));
    const uint64_t sound = length - (*data + 8);
    put_le32(data_size.data(), clamp32(sound));
    file.clear();
    file.seekp(4);
    file.write(reinterpret_cast<const char*>(riff_size.data()), 4);
    file.seekp(static_cast<std::streamoff>(*data + 4));
    file.write(reinterpret_cast<const char*>(data_size.data()), 4);
    file.flush();
    if (!file) return false;
    KV_INFO(kLog, "audio: repaired the header of {} ({} bytes of sound)", path.string(), sound);
    return true;
}

std::vector<uint8_t> wav_header(uint32_t data_bytes) {
    std::vector<uint8_t> h(kCanonicalHeaderBytes);
    std::memcpy(h.data(), "RIFF", 4);
    put_le32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_le32(&h[16], 16);
    put_le16(&h[20], 1);
    put_le16(&h[22], 1);
    put_le32(&h[24], kSampleRate);
    put_le32(&h[28], kSampleRate * 2);
    put_le16(&h[32], 2);
    put_le16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put_le32(&h[40], data_bytes);
    return h;
}

Status write_wav(const fs::path& path, std::span<const uint8_t> sound) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
    // Recorded sound is captured content: the owner's alone, like the scan copies, before a
    // byte of it is written.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    if (ec) return fail(ec.message());
    const std::vector<uint8_t> header = wav_header(clamp32(sound.size()));
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(sound.data()),
              static_cast<std::streamsize>(sound.size()));
    out.flush();
    if (!out) return fail(std::error_code(errno, std::generic_category()).message());
    return ok();
}

}  // namespace kv::meetings
