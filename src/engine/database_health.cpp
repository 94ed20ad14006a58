#include "engine/database_health.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "backup/sealed_format.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "engine/backend_status.h"
#include "state/app_state.h"
#include "store/damage.h"
#include "store/db.h"
#include "vault/db_key.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr std::string_view kDamageTitle = "Database damaged";

base::Guarded<bool>& damage_shown() {
    static auto* value = new base::Guarded<bool>(false);
    return *value;
}

// Shows the damage: the status on every pass, the notch once.
void show_damage(state::AppState& state, const NotchCard& notch) {
    const std::optional<std::string> sentence = store::damage_report();
    if (!sentence) return;
    EngineStatus::set_last_error(state, *sentence);
    {
        auto shown = base::lock(damage_shown());
        if (*shown) return;
        *shown = true;
    }
    if (notch) notch("error", kDamageTitle, {*sentence});
}

// After a check that could not run (the keyring did not answer, say), the next try waits.
constexpr int64_t kRetryMs = 3'600'000;

// When the last check could not run; none once one ran.
base::Guarded<std::optional<int64_t>>& failed_try_at() {
    static auto* value = new base::Guarded<std::optional<int64_t>>();
    return *value;
}

std::optional<int64_t> last_check(state::AppState& state) {
    auto row = base::lock(state.store)->setting(kIntegrityCheckedRow);
    if (!row || !*row) return std::nullopt;
    int64_t value = 0;
    const std::string& text = **row;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::optional<std::string>> check_database_file(const std::filesystem::path& db_path,
                                                       vault::Vault& vault) {
    std::string key_text = KV_TRY(vault::database_key(vault, true));
    auto key = vault::key_bytes(key_text);
    backup::wipe(key_text);
    if (!key) return fail(key.error());
    auto db = store::Connection::open(db_path);
    Status keyed = db ? db->key(*key) : Status(fail(db.error()));
    backup::wipe(std::span<uint8_t>(*key));
    KV_TRY(std::move(keyed));
    KV_TRY(db->exec("PRAGMA busy_timeout = 5000; PRAGMA query_only = 1"));
    auto check = KV_TRY(db->prepare("PRAGMA cipher_integrity_check"));
    // Each row names a page that failed; none: every page is whole.
    if (KV_TRY(check.step())) return std::optional<std::string>(check.text(0));
    return std::optional<std::string>();
}

bool look_after_database(state::AppState& state, vault::Vault& vault, const NotchCard& notch,
                         int64_t now_ms) {
    show_damage(state, notch);
    if (store::damage_report()) return false;  // found already: no need to look again
    const std::optional<int64_t> last = last_check(state);
    if (last && base::ms_since(*last, now_ms) < kIntegrityCheckEveryMs) return false;
    if (const std::optional<int64_t> failed = *base::lock(failed_try_at());
        failed && base::ms_since(*failed, now_ms) < kRetryMs)
        return false;

    auto found = check_database_file(state.db_path, vault);
    std::optional<std::string> problem;
    if (!found) {
        // A file that cannot be read at all is damage too; a keyring that does not answer is not.
        if (found.error().kind() == ErrorKind::corrupt ||
            found.error().kind() == ErrorKind::not_a_database)
            problem = found.error();
        else {
            KV_WARN(kLog, "database check: {}", found.error());
            *base::lock(failed_try_at()) = now_ms;
            return false;
        }
    } else {
        problem = *found;
    }
    if (problem) {
        store::report_damage_found(*problem);
        store::stop_writes_after_damage(base::lock(state.store)->db().handle());
        show_damage(state, notch);
        return true;
    }
    (void)base::lock(state.store)->set_setting(kIntegrityCheckedRow, std::to_string(now_ms));
    return false;
}

void show_database_damage(state::AppState& state, const NotchCard& notch) {
    show_damage(state, notch);
}

void forget_damage_shown() {
    *base::lock(damage_shown()) = false;
    base::lock(failed_try_at())->reset();
}

}  // namespace kv::engine
