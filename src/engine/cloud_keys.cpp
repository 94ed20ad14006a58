#include "engine/cloud_keys.h"

#include <algorithm>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

base::Guarded<CloudKeyCache>& key_cache() {
    static base::Guarded<CloudKeyCache> cache;
    return cache;
}

void replace_cached(std::string_view provider, std::optional<std::string> key) {
    auto cache = base::lock(key_cache());
    remove_named_entry(*cache, provider);
    cache->emplace_back(std::string(provider), std::move(key));
}

}  // namespace

bool is_cloud_provider(std::string_view provider) {
    return provider == "openai" || provider == "anthropic";
}

void remove_named_entry(CloudKeyCache& cache, std::string_view provider) {
    std::erase_if(cache, [provider](const auto& pair) { return pair.first == provider; });
}

Status set_cloud_key(vault::Vault& vault, std::string_view provider, std::string_view key) {
    if (!is_cloud_provider(provider)) return fail("Unknown provider");
    const std::string entry = vault::byok_entry(provider);
    const std::string_view trimmed = base::trim(key);
    if (trimmed.empty()) {
        // A keyring that refuses the delete still holds the key: say so, and keep the cache's
        // pair (a missing entry is no failure).
        KV_TRY(vault::remove(vault, entry));
        replace_cached(provider, std::nullopt);
        return ok();
    }
    KV_TRY(vault::set(vault, entry, trimmed));
    replace_cached(provider, std::string(trimmed));
    return ok();
}

std::optional<std::string> has_cloud_key(vault::Vault& vault, std::string_view provider) {
    if (!is_cloud_provider(provider)) return std::nullopt;
    {
        auto cache = base::lock(key_cache());
        auto found = std::ranges::find(*cache, provider, &CloudKeyCache::value_type::first);
        if (found != cache->end()) return found->second;
    }
    auto stored = vault::read(vault, vault::byok_entry(provider));
    if (!stored) {
        KV_WARN(kLog, "cloud keys: could not read the {} key: {}", provider, stored.error());
        return std::nullopt;
    }
    // Another thread may have stored a key meanwhile; its pair stands.
    auto cache = base::lock(key_cache());
    auto found = std::ranges::find(*cache, provider, &CloudKeyCache::value_type::first);
    if (found != cache->end()) return found->second;
    cache->emplace_back(std::string(provider), *stored);
    return *stored;
}

void forget_cloud_keys() {
    base::lock(key_cache())->clear();
}

}  // namespace kv::engine
