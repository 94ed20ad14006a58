#include "integrations/service_address.h"

#include <array>
#include <cstdlib>

namespace kv::integrations {

bool acceptable_override(std::string_view url) {
    if (url.starts_with("https://")) return url.size() > 8;
    if (!url.starts_with("http://")) return false;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    static constexpr std::array kLoopback{std::string_view("127.0.0.1"),
                                          std::string_view("localhost"), std::string_view("[::1]")};
    for (std::string_view host : kLoopback) {
        if (!authority.starts_with(host)) continue;
        // Only a port may follow the host: "127.0.0.1.example.com" and "localhost:1@elsewhere"
        // name other machines.
        const std::string_view port = authority.substr(host.size());
        if (port.empty()) return true;
        if (port.front() != ':') return false;
        return port.find_first_not_of("0123456789", 1) == std::string_view::npos;
    }
    return false;
}

std::string service_base(const char* variable, std::string_view fixed) {
    const char* value = std::getenv(variable);
    if (!value || !*value || !acceptable_override(value)) return std::string(fixed);
    std::string base(value);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace kv::integrations
