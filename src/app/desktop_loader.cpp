#include "app/desktop_loader.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/install_layout.h"
#include "platform/process.h"
#include "shell/desktop/desktop_module.h"
#include "winutil/open.h"

namespace kv::app {

namespace fs = std::filesystem;

namespace {

// The loader's last error, with the file named once: its text begins with the file's path.
std::unexpected<Error> cannot_load(const fs::path& module) {
    std::string_view reason = ::dlerror();
    const std::string prefix = module.string() + ": ";
    if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
    return fail(fmt::format("cannot load the desktop module {}: {}", module.string(), reason));
}

shell::desktop::RefusalDialog& refusal_dialog() {
    static shell::desktop::RefusalDialog dialog = nullptr;
    return dialog;
}

}  // namespace

void show_refusal(std::string_view sentence, const fs::path& data_dir) {
    if (!refusal_dialog()) return;
    const std::string text(sentence);
    // Detached: the refused program ends at once whatever the opener does (without a file
    // manager xdg-open becomes a browser that does not return), and the opener's output is not
    // the program's.
    if (refusal_dialog()("Kovalune could not start", text.c_str()) == 1)
        (void)winutil::open_detached(data_dir.string());
}

fs::path desktop_module_path() {
    auto exe = platform::own_executable();
    if (!exe || exe->empty()) return fs::path(platform::kDesktopModuleName);
    return platform::desktop_module_for(*exe);
}

Result<std::unique_ptr<shell::Host>> load_desktop_host(const shell::AppConfig& config,
                                                       const fs::path& module,
                                                       const char* display) {
    if (!display || !*display) return fail(std::string(shell::desktop::kNoDisplay));
    // Every symbol bound now: a module that does not fit this program fails here, with the
    // symbol named, instead of at its first call. Never closed (see the header).
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return cannot_load(module);
    auto factory = reinterpret_cast<shell::desktop::HostFactory>(
        ::dlsym(handle, shell::desktop::kFactorySymbol));
    if (!factory) return cannot_load(module);
    std::string error;
    std::unique_ptr<shell::Host> host(factory(&config, KV_VERSION, &error));
    if (!host) return fail(std::move(error));
    // The dialog needs the display that the host opened: a module that could not open one
    // (a DISPLAY naming a server that is not there) leaves a refusal to the sentence alone.
    refusal_dialog() = reinterpret_cast<shell::desktop::RefusalDialog>(
        ::dlsym(handle, shell::desktop::kRefusalSymbol));
    return host;
}

}  // namespace kv::app
