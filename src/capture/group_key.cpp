#include "capture/group_key.h"

#include "lib/unicode.h"

namespace kv::capture {

std::string group_key(std::string_view app_name, std::string_view window_title,
                      std::optional<std::string_view> url) {
    bool addressed = url && ((url->size() >= 4 && url->starts_with("http")) ||
                             (url->size() >= 5 && url->starts_with("file:")));
    if (!addressed) {
        return lib::to_lower(app_name) + "|" + lib::to_lower(lib::trim(window_title));
    }
    std::string_view address = *url;
    std::optional<std::string_view> fragment;
    if (auto hash = address.find('#'); hash != std::string_view::npos) {
        fragment = address.substr(hash + 1);
        address = address.substr(0, hash);
    }
    address = address.substr(0, address.find('?'));
    while (address.ends_with('/')) address.remove_suffix(1);
    std::string key = lib::to_lower(address);
    if (fragment && fragment->find('/') != std::string_view::npos) {
        key += '#';
        key += fragment->substr(0, fragment->find('?'));
    }
    return key;
}

}  // namespace kv::capture
