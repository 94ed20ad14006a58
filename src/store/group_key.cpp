#include "store/group_key.h"

#include "base/unicode.h"

namespace kv::store {

std::string group_key(std::string_view app_name, std::string_view window_title,
                      std::optional<std::string_view> url) {
    bool addressed = url && ((url->size() >= 4 && url->starts_with("http")) ||
                             (url->size() >= 5 && url->starts_with("file:")));
    if (!addressed) {
        return base::to_lower(app_name) + "|" + base::to_lower(base::trim(window_title));
    }
    std::string_view address = *url;
    std::optional<std::string_view> fragment;
    if (auto hash = address.find('#'); hash != std::string_view::npos) {
        fragment = address.substr(hash + 1);
        address = address.substr(0, hash);
    }
    address = address.substr(0, address.find('?'));
    while (address.ends_with('/')) address.remove_suffix(1);
    std::string key = base::to_lower(address);
    if (fragment && fragment->find('/') != std::string_view::npos) {
        key += '#';
        key += fragment->substr(0, fragment->find('?'));
    }
    return key;
}

}  // namespace kv::store
