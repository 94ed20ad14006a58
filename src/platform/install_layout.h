// Where an installed Kovalune keeps its parts: the program "kovalune" in a "bin" folder and,
// by a path fixed when the program is built ("../libexec/kovalune"), its resource folder with
// the helper programs, and by another ("../lib/kovalune") the folder of its desktop module. A
// program started from its build folder has no such folders beside it: its resource folder is
// its own folder, and its desktop module lies beside it. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kv::platform {

inline constexpr std::string_view kProgramName = "kovalune";
inline constexpr std::string_view kDesktopModuleName = "libkovalune-desktop.so";

// The installed resource folder of the program at `executable` (the fixed path from its
// folder, made lexically normal); none when that is not a folder.
[[nodiscard]] std::optional<std::filesystem::path> installed_resource_dir(
    const std::filesystem::path& executable);

// Whether this process is an installed program (it has an installed resource folder). An
// installed program looks for its helpers only where it was installed and in the data folder,
// never in the folders of the build that made it.
[[nodiscard]] bool running_installed();

// The resource folder of the program at `executable`: the installed one, else the
// executable's own folder.
[[nodiscard]] std::filesystem::path resource_dir_for(const std::filesystem::path& executable);

// The desktop module of the program at `executable`: in the
// installed module folder when the program is installed (it has an installed resource
// folder), else beside the program. Whether the file is there is the loader's to find.
[[nodiscard]] std::filesystem::path desktop_module_for(const std::filesystem::path& executable);

// The installed program: `running` when it is installed itself, else the first "kovalune" in
// the folders of `path_env` (a PATH value) that is an executable file with an installed
// resource folder; none when there is no installed copy.
[[nodiscard]] std::optional<std::filesystem::path> installed_program(
    const std::filesystem::path& running, std::string_view path_env);

// The same for this process and its PATH.
[[nodiscard]] std::optional<std::filesystem::path> installed_program();

}  // namespace kv::platform
