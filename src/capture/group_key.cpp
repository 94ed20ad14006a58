#include "capture/group_key.h"

#include "store/unicode_text.h"

namespace kv::capture {

std::string group_key(std::string_view app_name, std::string_view window_title,
                      std::optional<std::string_view> url) {
    bool addressed = url && ((url->size() >= 4 && url->starts_with("http")) ||
                             (url->size() >= 5 && url->starts_with("file:")));
    if (!addressed) {
        return store::lower_full(app_name) + "|" + store::lower_full(store::trim_white_space(window_title));
    }
    std::string_view address = *url;
    std::optional<std::string_view> fragment;
    if (auto hash = address.find('#'); hash != std::string_view::npos) {
        fragment = address.substr(hash + 1);
        address = address.substr(0, hash);
    }
    address = address.substr(0, address.find('?'));
    while (address.ends_with('/')) address.remove_suffix(1);
    std::string key = store::lower_full(address);
    if (fragment && fragment->find('/') != std::string_view::npos) {
        key += '#';
        key += fragment->substr(0, fragment->find('?'));
    }
    return key;
}

}  // namespace kv::capture
