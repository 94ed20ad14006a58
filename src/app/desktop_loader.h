// Start-up's desktop host, from the desktop module (shell/desktop/desktop_module.h). The module
// is loaded only here, when the program is to show windows; once loaded it stays for the life
// of the process, since the host's code is in it and the libraries it brings (GTK, WebKitGTK)
// cannot be unloaded.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "shell/host/host.h"

namespace kv::app {

// The desktop module of this program (platform::desktop_module_for its own executable).
[[nodiscard]] std::filesystem::path desktop_module_path();

// The desktop host for `config`, made by the module at `module` on the calling thread. Fails,
// loading nothing, when `display` (the DISPLAY value; nullptr when unset) names no display;
// "cannot load the desktop module FILE: ..." with the loader's reason when the file is missing
// or not a loadable module; when it lacks the entry point; and with the module's own reason
// when the host cannot be made (a display that does not answer, say).
[[nodiscard]] Result<std::unique_ptr<shell::Host>> load_desktop_host(
    const shell::AppConfig& config, const std::filesystem::path& module, const char* display);

// Shows the sentence of a start that stops in the desktop module's dialog, and opens
// `data_dir` when the user asks for it, with an opener that is not waited for (so that the
// refused program ends at once whatever the opener does). Nothing without a desktop host on an open
// display (headless, or a display that could not be opened): the caller's sentence on standard
// error and in the log is then all there is.
void show_refusal(std::string_view sentence, const std::filesystem::path& data_dir);

}  // namespace kv::app
