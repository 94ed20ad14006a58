#include "commands/settings_commands.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/log.h"
#include "base/unicode.h"
#include "commands/list_limit.h"
#include "commands/settings_rules.h"
#include "commands/signal_commands.h"
#include "engine/mail_connector.h"
#include "engine/user_note.h"
#include "json/kinds.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/pause.h"
#include "store/settings_salvage.h"
#include "store/settings_store.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

// What the saved document changed against the record it replaced.
struct Changes {
    bool engine = false;
    bool contacts_on = false;
    bool notch_shown = false;  // notchEnabled or pillShowWhenIdle
    bool position = false;
    bool why = false;   // purposeWhy or purposeHow
    bool mail = false;  // mailEnabled or mailMemories
};

Changes compare(const store::Settings& before, const store::Settings& after) {
    return {
        .engine = after.engine != before.engine,
        .contacts_on = after.contactsEnabled && !before.contactsEnabled,
        .notch_shown = after.notchEnabled != before.notchEnabled ||
                       after.pillShowWhenIdle != before.pillShowWhenIdle,
        .position = after.notchPosition != before.notchPosition,
        .why = after.purposeWhy != before.purposeWhy || after.purposeHow != before.purposeHow,
        .mail =
            after.mailEnabled != before.mailEnabled || after.mailMemories != before.mailMemories,
    };
}

bool index_changed(const store::Settings& before, const store::Settings& after) {
    return after.indexFolders != before.indexFolders || after.indexFiles != before.indexFiles;
}

// The page's members over the live record; the others keep their live values.
store::Settings over_live(const store::Settings& live, SettingsDocument& page) {
    store::Settings merged = live;
    const auto fields = store::Settings::json_record().fields();
    for (size_t i = 0; i < fields.size() && i < page.given.size(); ++i)
        if (page.given[i]) fields[i].take(merged, page.value);
    return merged;
}

bool holds_nul(const nlohmann::json& value) {
    // Settings nest two levels at most; a short walk of our own record, not the caller's text.
    if (value.is_string())
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_array())
        for (const nlohmann::json& v : value)
            if (holds_nul(v)) return true;
    if (value.is_object())
        for (const auto& [key, v] : value.items())
            if (key.find('\0') != std::string::npos || holds_nul(v)) return true;
    return false;
}

Status check_folder(std::string_view name, const std::string& folder) {
    if (folder.empty() || std::filesystem::path(folder).is_absolute()) return ok();
    return fail(fmt::format("The {} must be a full path, beginning with \"/\": {}", name, folder));
}

// A changed list over its cap is refused; a list stored before the caps were kept as it was
// (saving anything else never fails on it). Of a changed list only what the user gave is
// checked: an entry stored before the caps stays as it is, and a list stored longer than its
// cap may be changed as long as it does not grow, so that an old entry never blocks adding
// another, and a refusal names the entry the user gave.
Status check_list_caps(const store::Settings& live, const store::Settings& next) {
    for (const SettingsList& list : settings_lists()) {
        const std::vector<std::string>& entries = next.*list.field;
        const std::vector<std::string>& stored = live.*list.field;
        if (entries == stored) continue;
        if (entries.size() > stored.size())
            KV_TRY(check_list_length(list.what, entries.size(), list.most));
        // The page sends the lists back cleaned (trimmed): stored entries are matched so.
        std::unordered_set<std::string_view> kept;
        kept.reserve(stored.size());
        for (const std::string& entry : stored) kept.insert(base::trim(entry));
        const std::string what = fmt::format("an entry of {}", list.what);
        for (const std::string& entry : entries)
            if (!kept.contains(entry)) KV_TRY(check_text_length(what, entry, kLongestName));
    }
    return ok();
}

// What the page may not store: a relative folder (it would resolve against whatever folder the
// program was started in), a model name that reaches outside the models folder, a NUL in any
// text. Only what the document changes is checked, so a value stored earlier never blocks a
// save.
Status check_change(const store::Settings& live, const store::Settings& next) {
    KV_TRY(check_list_caps(live, next));
    if (next.model != live.model &&
        (next.model.find('/') != std::string::npos || next.model.find("..") != std::string::npos))
        return fail(
            fmt::format("The model must be a file name, without \"/\" or \"..\": {}", next.model));
    if (next.backupFolder != live.backupFolder)
        KV_TRY(check_folder("backup folder", next.backupFolder));
    if (next.markdownFolder != live.markdownFolder)
        KV_TRY(check_folder("notes folder", next.markdownFolder));
    if (next.indexFolders != live.indexFolders)
        for (const std::string& folder : next.indexFolders)
            KV_TRY(check_folder("indexed folder", folder));
    const nlohmann::json before = nlohmann::json::parse(live.serialize(), nullptr, false);
    const nlohmann::json after = nlohmann::json::parse(next.serialize(), nullptr, false);
    if (!after.is_object()) return ok();
    for (const auto& [key, value] : after.items()) {
        if (before.is_object() && before.contains(key) && before[key] == value) continue;
        if (holds_nul(value))
            return fail(fmt::format("The setting {} may not hold a NUL character", key));
    }
    return ok();
}

}  // namespace

void write_json(json::Writer& w, const SettingsPage& page) {
    w.begin_object();
    json::write_leading(w, page.settings);
    json::member(w, "privacyListsHeld", page.lists_held);
    json::member(w, "privacyListsText", page.lists_text);
    w.end_object();
}

namespace {

// The page's view of `settings`, with the lists held back as the Store has them, read on the
// read connection: the page must not wait while a long write (a forget of a term over a year of
// snapshots) holds the Store lock.
SettingsPage page_of(state::AppState& state, store::Settings settings) {
    SettingsPage page{settings_for_page(std::move(settings)), {}, {}};
    (void)state::read_store(state, [&](store::Store& store) -> Status {
        if (auto held = store.privacy_lists_held(); held && *held) {
            page.lists_held = std::move(*held);
            if (auto text = store.privacy_lists_text(); text && *text)
                page.lists_text = store::hide_secret_values(**text);
        }
        return ok();
    });
    return page;
}

}  // namespace

SettingsPage get_settings(state::AppState& state) {
    store::Settings live = *base::lock(state.settings);
    return page_of(state, std::move(live));
}

Result<SettingsPage> update_settings(state::App& app, state::AppState& state,
                                     SettingsDocument settings) {
    // The page's lists are cleaned, and a list over its cap refused, before any lock is taken:
    // capture and the engine wait on the Settings lock, and a long list takes a while to clean.
    // Under the lock only a changed list is cleaned again, already clean and within its cap.
    clean_lists(settings.value);
    {
        const store::Settings live = *base::lock(state.settings);
        SettingsDocument page = settings;  // over_live takes the page's values: a copy of them
        KV_TRY(check_list_caps(live, over_live(live, page)));
    }
    const auto& record = store::Settings::json_record();
    const bool lists_saved = [&] {
        for (std::string_view list :
             std::array<std::string_view, 2>{"excludedApps", "excludedUrlPatterns"}) {
            const std::optional<size_t> at = record.find(list);
            if (!at || *at >= settings.given.size() || !settings.given[*at]) return false;
        }
        return true;
    }();
    Changes changes;
    auto saved = store::change_settings(
        state.settings, state.store,
        [&](store::Settings& next) -> Status {
            const store::Settings live = next;  // the live record, under the Settings lock
            store::Settings settled = settled_settings(live, over_live(live, settings));
            KV_TRY(check_change(live, settled));  // refused: the live record stays as it was
            next = std::move(settled);
            changes = compare(live, next);
            // Before the save: the indexer's next step walks the folders at once.
            if (index_changed(live, next)) state.files_rescan->store(true);
            return ok();
        },
        store::OnSaveFailure::DropChange);
    if (!saved) return std::unexpected(saved.error());
    // The user has seen and saved the lists: capture held back for them goes on. The save
    // stands when the release cannot be stored; capture stays paused, as the next start finds.
    if (Status resumed = state::resume_after_settings_saved(state, lists_saved); !resumed)
        KV_WARN(kLog, "settings: capture stays paused, the release was not stored: {}",
                resumed.error());

    engine::set_display_name(saved->displayName);
    engine::set_about_me(saved->aboutMe);
    if (changes.contacts_on) {
        // The next contacts import reads everything again; the saved document keeps its time.
        base::lock(state.settings)->contactsLastSyncAt = 0;
    }
    if (changes.engine || changes.contacts_on) state.engine_wake->store(true);

    state::Windows& windows = app.windows();
    windows.apply_notch_protection();
    if (changes.notch_shown) windows.set_notch_visible(true);
    if (changes.position) {
        (void)app.host().emit("notch-position", shell::Payload(saved->notchPosition));
        windows.show_notch();
    }
    if (changes.why) start_signals_refresh(app);
    if (changes.mail) engine::mail_connector(state);
    return page_of(state, std::move(*saved));
}

hotkeys::Shortcuts get_shortcuts() {
    return hotkeys::current_shortcuts();
}

Result<hotkeys::Shortcuts> set_shortcut(state::App& app, state::AppState& state, std::string which,
                                        std::optional<std::string> accel) {
    hotkeys::Target target;
    if (which == "recall")
        target = hotkeys::Target::Recall;
    else if (which == "dictate")
        target = hotkeys::Target::Dictation;
    else
        return fail("Unknown shortcut");
    return hotkeys::set_shortcut(app, state, target,
                                 accel ? std::optional<std::string_view>(*accel) : std::nullopt);
}

}  // namespace kv::commands

namespace kv::json {

Status Kind<commands::SettingsDocument>::read(const Value& in, commands::SettingsDocument& out) {
    out.value = KV_TRY(from_value<store::Settings>(in));
    const auto& record = store::Settings::json_record();
    out.given.assign(record.fields().size(), false);
    if (in.is_object()) {
        for (auto it = in.begin(); it != in.end(); ++it)
            if (auto index = record.find(it.key())) out.given[*index] = true;
    } else {
        for (size_t i = 0; i < in.size() && i < out.given.size(); ++i) out.given[i] = true;
    }
    return ok();
}

}  // namespace kv::json
