#include "shell/desktop/desktop_module.h"

#include <fmt/format.h>

#include <type_traits>

#include "shell/desktop/gtk_host.h"

// Checked against the factory's type, so that the loader's cast stays right.
static_assert(std::is_same_v<decltype(&kv_desktop_create_host), kv::shell::desktop::HostFactory>);

extern "C" kv::shell::Host* kv_desktop_create_host(const kv::shell::AppConfig* config,
                                                   const char* program_version,
                                                   std::string* error) {
    if (std::string_view(program_version) != KV_VERSION) {
        *error = fmt::format("the desktop module is of version {}, the program of version {}",
                             KV_VERSION, program_version);
        return nullptr;
    }
    auto host = kv::shell::desktop::GtkHost::create(*config);
    if (!host) {
        *error = std::move(host.error());
        return nullptr;
    }
    return host->release();
}
