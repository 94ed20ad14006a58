#include "sync/server_address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/unicode.h"

#ifndef KV_DEFAULT_ORG_SERVER
#define KV_DEFAULT_ORG_SERVER ""
#endif

namespace kv::sync {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host of an absolute URL as libcurl parses it ("[::1]" keeps its brackets); none when
// the text is no URL with a host.
std::optional<std::string> host_of(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return std::nullopt;
    std::string out(host);
    curl_free(host);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::string_view default_org_server() {
    return KV_DEFAULT_ORG_SERVER;
}

bool secure_address(std::string_view url) {
    const bool https = url.starts_with("https://");
    if (!https && !url.starts_with("http://")) return false;
    std::optional<std::string> host = host_of(url);
    if (!host) return false;
    if (https) return true;
    return *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
}

std::string without_trailing_slashes(std::string_view address) {
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address);
}

Result<std::string> normalise_server(std::string_view typed, std::string_view fallback) {
    std::string address = without_trailing_slashes(base::trim(typed));
    if (address.empty()) {
        if (fallback.empty()) return fail(std::string(kNoServer));
        return std::string(fallback);
    }
    if (!secure_address(address)) return fail(std::string(kNotHttps));
    return address;
}

}  // namespace kv::sync
