// The programs that Kovalune runs beside itself: llama.cpp's llama-server (server.h starts
// it) and whisper.cpp's whisper-cli, the speech program of meetings and dictation. `make deps`
// builds both and puts them into the data folder's llama/ and whisper/; an installation carries
// them in its resource folder's llama/ and whisper/, a developer may put them into the source
// tree. Each is looked for in the same
// folders, in the same order. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::runtime {

inline constexpr const char* kWhisperProgram = "whisper-cli";

// The folders in which a companion kept in folders named `folder` ("llama", "whisper") is
// looked for, in order: the resource folder's `folder`, the data folder's, the executable's
// folder three and four levels up joined with `folder`, `tree_folder` (the source tree's own),
// then every folder of PATH. An installed executable (platform/install_layout.h) skips the
// folders of the build: the levels up and `tree_folder`.
[[nodiscard]] std::vector<std::filesystem::path> companion_candidates(
    std::string_view folder, const std::filesystem::path& tree_folder,
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& data_dir, std::string_view path_env);

// The first candidate that holds `program` as a regular file.
[[nodiscard]] std::optional<std::filesystem::path> find_companion(
    const std::vector<std::filesystem::path>& candidates, std::string_view program);

// The candidates of this machine: its data folder, this executable and PATH.
[[nodiscard]] std::vector<std::filesystem::path> companion_candidates(
    std::string_view folder, const std::filesystem::path& tree_folder,
    const std::optional<std::filesystem::path>& resource_dir);

// whisper-cli on this machine: the program's own path, none when no candidate holds it.
[[nodiscard]] std::optional<std::filesystem::path> whisper_path(
    const std::optional<std::filesystem::path>& resource_dir);

}  // namespace kv::runtime
