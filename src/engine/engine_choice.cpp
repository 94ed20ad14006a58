#include "engine/engine_choice.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/clock.h"
#include "base/lock.h"
#include "base/schedule.h"
#include "base/unicode.h"
#include "engine/cloud_keys.h"
#include "integrations/service_address.h"
#include "state/app_state.h"
#include "sync/membership.h"

#ifndef KV_MANAGED_URL
#define KV_MANAGED_URL "https://kovalune.app"
#endif

namespace kv::engine {
namespace {

// Not loaded (outer none), loaded without a record, loaded with one.
using ServerEngineCache = std::optional<std::optional<ServerEngine>>;

base::Guarded<ServerEngineCache>& server_engine_cache() {
    static base::Guarded<ServerEngineCache> cache;
    return cache;
}

base::Guarded<std::optional<ProxyTarget>>& route_slot() {
    static base::Guarded<std::optional<ProxyTarget>> slot;
    return slot;
}

std::string without_trailing_slashes(std::string_view address) {
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address);
}

// The member's route, made afresh: none without a credential that is not blank.
std::optional<ProxyTarget> member_route(vault::Vault& vault, const store::OrgSeat& seat) {
    auto credential = vault::read(vault, vault::kOrgEntry);
    if (!credential || !*credential || base::is_blank(**credential)) return std::nullopt;
    return ProxyTarget{without_trailing_slashes(seat.serverUrl), std::move(**credential), true};
}

runtime::ModelTarget relay_target(const ProxyTarget& route, Purpose purpose, bool own_key) {
    return {runtime::ModelTarget::Server{route.base, route.token,
                                         std::string(purpose_text(purpose)), own_key}};
}

struct EngineSettings {
    std::string engine;
    std::string write_model;
    std::string ask_model;
};

EngineSettings engine_settings(state::AppState& state) {
    auto settings = base::lock(state.settings);
    return {settings->engine, std::string(base::trim(settings->cloudWriteModel)),
            std::string(base::trim(settings->cloudAskModel))};
}

EngineChoice organisation_engine(state::AppState& state, vault::Vault& vault, Purpose purpose) {
    const ServerEngine decision = ai_engine_status(state);
    // A computer of an organisation never falls back on a personal cloud key.
    if (!decision.enabled || (decision.engine != "ownkey" && decision.engine != "managed"))
        return std::nullopt;
    auto route = proxy_route(vault);
    if (!route) return std::nullopt;
    return relay_target(*route, purpose, decision.engine == "ownkey");
}

}  // namespace

std::string_view purpose_text(Purpose purpose) {
    return purpose == Purpose::Ask ? "ask" : "write";
}

const json::Record<ServerEngine>& ServerEngine::json_record() {
    static const std::array fields{KV_JSON_FIELD(ServerEngine, enabled),
                                   KV_JSON_FIELD(ServerEngine, reason),
                                   KV_JSON_FIELD(ServerEngine, engine),
                                   KV_JSON_FIELD(ServerEngine, checkedAt),
                                   KV_JSON_FIELD(ServerEngine, lastError),
                                   json::field_or_initial<&ServerEngine::fallback>("fallback"),
                                   KV_JSON_FIELD(ServerEngine, aiMode)};
    static const json::Record<ServerEngine> record("ServerEngine", fields);
    return record;
}

Result<ServerEngine> read_server_engine(std::string_view text) {
    return json::from_text<ServerEngine>(text);
}

std::string write_server_engine(const ServerEngine& record) {
    return json::to_text(record);
}

std::optional<ServerEngine> server_engine_record(state::AppState& state) {
    auto cache = base::lock(server_engine_cache());
    if (*cache) return **cache;
    std::optional<std::string> row;
    {
        auto store = base::lock(state.store);
        auto read = store->setting("server_engine");
        if (read) row = std::move(*read);
    }
    std::optional<ServerEngine> record;
    if (row) {
        if (auto parsed = read_server_engine(*row)) record = std::move(*parsed);
    }
    *cache = record;
    return record;
}

Status save_server_engine(state::AppState& state, const ServerEngine& record) {
    auto cache = base::lock(server_engine_cache());
    {
        auto store = base::lock(state.store);
        KV_TRY(store->set_setting("server_engine", write_server_engine(record)));
    }
    *cache = std::optional<ServerEngine>(record);
    return ok();
}

void forget_server_engine() {
    base::lock(server_engine_cache())->reset();
}

ServerEngine ai_engine_status(state::AppState& state) {
    return ai_engine_status(state, base::now_ms());
}

ServerEngine ai_engine_status(state::AppState& state, int64_t now_ms) {
    std::optional<ServerEngine> stored = server_engine_record(state);
    if (stored && stored->checkedAt > 0) {
        // A stamp ahead of now (written while the clock ran ahead) counts as long ago, as for
        // every other wait: the decision is not left in force for days beyond its own.
        if (base::ms_since(stored->checkedAt, now_ms) <= kDecisionFreshMs) {
            ServerEngine fresh = std::move(*stored);
            fresh.fallback = false;
            return fresh;
        }
        return ServerEngine{false,
                            std::string(kStaleDecision),
                            "quobel",
                            stored->checkedAt,
                            std::move(stored->lastError),
                            true,
                            std::move(stored->aiMode)};
    }
    return ServerEngine{false,
                        std::string(kNotChecked),
                        "quobel",
                        0,
                        stored ? std::move(stored->lastError) : std::nullopt,
                        true,
                        std::nullopt};
}

std::optional<ProxyTarget> proxy_route(vault::Vault& vault) {
    const std::optional<store::OrgSeat> seat = sync::membership::current();
    {
        auto slot = base::lock(route_slot());
        // A route of the other membership state, or of another organisation server, is empty.
        if (*slot && (*slot)->member == seat.has_value() &&
            (!seat || (*slot)->base == without_trailing_slashes(seat->serverUrl)))
            return **slot;
    }
    if (!seat) return std::nullopt;
    auto route = member_route(vault, *seat);
    if (route) *base::lock(route_slot()) = route;
    return route;
}

void set_managed_route(std::string_view base, std::string_view token) {
    *base::lock(route_slot()) =
        ProxyTarget{without_trailing_slashes(base), std::string(token), false};
}

void forget_proxy_route() {
    base::lock(route_slot())->reset();
}

std::string managed_service_base() {
    // A stand-in replaces the service only on this computer: the token must not go elsewhere.
    const char* given = std::getenv(kManagedUrlVariable);
    if (given && std::string_view(given).starts_with("http://") &&
        integrations::acceptable_override(given))
        return without_trailing_slashes(given);
    return without_trailing_slashes(KV_MANAGED_URL);
}

std::optional<ProxyTarget> managed_route(state::AppState& state, vault::Vault& vault) {
    if (auto set = proxy_route(vault)) return set;
    std::string token = std::string(base::trim(base::lock(state.settings)->testerToken));
    const std::string address = managed_service_base();
    if (token.empty() || address.empty()) return std::nullopt;
    return ProxyTarget{address, std::move(token), false};
}

EngineChoice resolve_engine(state::AppState& state, vault::Vault& vault, Purpose purpose) {
    if (sync::membership::current()) return organisation_engine(state, vault, purpose);

    const EngineSettings settings = engine_settings(state);
    if (settings.engine == "managed") {
        auto route = managed_route(state, vault);
        if (!route) return fail(std::string(kManagedNotSetUp));
        return relay_target(*route, purpose, false);
    }
    if (settings.engine != "openai" && settings.engine != "anthropic") return std::nullopt;

    const bool openai = settings.engine == "openai";
    std::optional<std::string> key = has_cloud_key(vault, settings.engine);
    if (!key)
        return fail(fmt::format("Add your {} API key in Settings, AI engine.",
                                openai ? "OpenAI" : "Claude"));
    const std::string& first = purpose == Purpose::Ask ? settings.ask_model : settings.write_model;
    const std::string& second = purpose == Purpose::Ask ? settings.write_model : settings.ask_model;
    const std::string& model = first.empty() ? second : first;
    if (model.empty()) return fail(std::string(kChooseModel));
    if (openai) return runtime::ModelTarget{runtime::ModelTarget::OpenAi{std::move(*key), model}};
    return runtime::ModelTarget{runtime::ModelTarget::Anthropic{std::move(*key), model}};
}

bool uses_bundled_engine(state::AppState& state, vault::Vault& vault) {
    EngineChoice choice = resolve_engine(state, vault, Purpose::Write);
    return choice && !*choice;
}

}  // namespace kv::engine
