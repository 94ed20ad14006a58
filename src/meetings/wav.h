// The recordings' WAV files: 16,000 frames a second, one channel, 16-bit PCM (32 bytes a
// millisecond). The audio helper writes "mic.wav" and "system.wav" while it records, so their
// RIFF and data sizes may lag behind the bytes written: readers find the sound with
// `wav_data_offset`, and transcription patches the two sizes with `repair_wav_header` first.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kv::meetings {

inline constexpr uint32_t kSampleRate = 16'000;
inline constexpr int64_t kBytesPerMs = 32;
inline constexpr uint64_t kCanonicalHeaderBytes = 44;

// Where the sound data begins: the first "data" chunk found in the file's first 8,192 bytes,
// 44 when the file cannot be read, is no RIFF/WAVE file or has no such chunk there.
[[nodiscard]] uint64_t wav_data_offset(const std::filesystem::path& path);
// The same over bytes already read.
[[nodiscard]] uint64_t wav_data_offset_in(std::span<const uint8_t> head);

// Exactly `length` bytes from `offset`; a file shorter than that is an error.
[[nodiscard]] Result<std::vector<uint8_t>> read_range(const std::filesystem::path& path,
                                                      uint64_t offset, uint64_t length);

// Patches the RIFF size (file length - 8) and the "data" chunk's size (file length - data
// start) in place, when the RIFF size is not already right; nothing else of the file is
// written, so a crash while repairing loses no sound. Logs "audio: repaired the header of {}
// ({} bytes of sound)". Answers whether it patched.
bool repair_wav_header(const std::filesystem::path& path);

// A new (or truncated) file with the canonical 44-byte header and the sound bytes unchanged.
[[nodiscard]] Status write_wav(const std::filesystem::path& path, std::span<const uint8_t> sound);

// The canonical 44-byte header for `data_bytes` of sound.
[[nodiscard]] std::vector<uint8_t> wav_header(uint32_t data_bytes);

}  // namespace kv::meetings
