#include "commands/update_commands.h"

#include "base/log.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "sync/membership.h"
#include "sync/server_address.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

}  // namespace

void write_json(json::Writer& w, const MirroredUpdate& update) {
    w.begin_object();
    json::member(w, "version", update.version);
    json::member(w, "body", update.body);
    json::member(w, "source", update.source);
    w.end_object();
}

Result<MirrorUpdater> mirror_update_url(state::App& app, state::AppState& state) {
    const std::optional<sync::OrgSeat> seat = sync::membership::current(app.keyring());
    if (!seat) return fail(std::string(kNotSeatedForUpdates));
    std::string source = sync::without_trailing_slashes(seat->serverUrl);
    sync::UpdaterSettings settings;
    settings.data_dir = state.db_path.parent_path();
    sync::Updater updater =
        KV_TRY(sync::Updater::build({sync::mirror_endpoint(source)}, std::move(settings)));
    return MirrorUpdater{std::move(updater), std::move(source)};
}

Result<std::optional<MirroredUpdate>> check_update_mirrored(state::App& app,
                                                            state::AppState& state) {
    MirrorUpdater mirror = KV_TRY(mirror_update_url(app, state));
    std::optional<sync::Release> release = KV_TRY(mirror.updater.check());
    if (!release) return std::nullopt;
    return MirroredUpdate{release->version, release->notes, mirror.source};
}

Status install_update_mirrored(state::App& app, state::AppState& state) {
    MirrorUpdater mirror = KV_TRY(mirror_update_url(app, state));
    std::optional<sync::Release> release = KV_TRY(mirror.updater.check());
    if (!release) return fail(std::string(kAlreadyUpToDate));
    KV_INFO(kLog, "update: installing version {} from {}", release->version, mirror.source);
    uint64_t done = 0;
    return mirror.updater.download_and_install(
        *release, [&](uint64_t piece, std::optional<uint64_t> total) {
            done += piece;
            shell::Payload payload{{"done", done}, {"total", nullptr}};
            if (total) payload["total"] = *total;
            (void)app.host().emit(kUpdateProgress, payload);
        });
}

}  // namespace kv::commands
