#include "state/deep_link_service.h"

#include <algorithm>
#include <cctype>

namespace kv::state {

DeepLinkService::DeepLinkService(std::string scheme, std::vector<std::string> launch_args)
    : scheme_(std::move(scheme)), launch_args_(std::move(launch_args)) {}

std::vector<std::string> DeepLinkService::urls_in(std::string_view scheme,
                                                  const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    if (scheme.empty()) return urls;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() <= scheme.size() || a[scheme.size()] != ':') continue;
        bool same = std::equal(scheme.begin(), scheme.end(), a.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
        if (same) urls.emplace_back(a);
    }
    return urls;
}

std::vector<std::string> DeepLinkService::launch_urls() const {
    return urls_in(scheme_, launch_args_);
}

void DeepLinkService::listen(Listener listener) {
    listener_ = std::move(listener);
}

void DeepLinkService::deliver(const std::vector<std::string>& args) const {
    auto urls = urls_in(scheme_, args);
    if (!urls.empty() && listener_) listener_(urls);
}

}  // namespace kv::state
