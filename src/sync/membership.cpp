#include "sync/membership.h"

#include <atomic>

#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "sync/decimal.h"
#include "sync/seat_code.h"
#include "vault/vault.h"

namespace kv::sync::membership {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";

// Outer none: unknown; inner none: absent.
using Cached = std::optional<std::optional<OrgSeat>>;

base::Guarded<Cached>& cache() {
    static base::Guarded<Cached> seat;
    return seat;
}

std::atomic<platform::Keyring*>& attached() {
    static std::atomic<platform::Keyring*> keyring{nullptr};
    return keyring;
}

void set_cache(Cached value) {
    *base::lock(cache()) = std::move(value);
}

// A non-blank stored code (the vault trims and treats blank as absent), none on any failure.
std::optional<std::string> stored_code(platform::Keyring& keyring) {
    return vault::get(keyring, vault::kOrgEntry);
}

}  // namespace

void attach_keyring(platform::Keyring* keyring) {
    attached().store(keyring);
}

std::optional<OrgSeat> current() {
    if (Cached held = *base::lock(cache())) return *held;
    platform::Keyring* keyring = attached().load();
    if (!keyring) return std::nullopt;
    return load_membership(*keyring);
}

std::optional<OrgSeat> current(platform::Keyring& keyring) {
    if (Cached held = *base::lock(cache())) return *held;
    return load_membership(keyring);
}

std::optional<OrgSeat> load_membership(platform::Keyring& keyring) {
    std::optional<std::string> code = stored_code(keyring);
    if (!code) {
        set_cache(std::optional<OrgSeat>{});
        return std::nullopt;
    }
    Result<OrgSeat> seat = read_seat_code(*code);
    if (!seat) return std::nullopt;
    if (std::optional<std::string> since = vault::get(keyring, vault::kOrgSinceEntry))
        seat->activatedAt = parse_signed_decimal(base::trim(*since)).value_or(0);
    set_cache(std::optional<OrgSeat>{*seat});
    return *seat;
}

Result<OrgSeat> store_membership(platform::Keyring& keyring, std::string_view code, bool replace,
                                 int64_t now) {
    code = base::trim(code);
    OrgSeat seat = KV_TRY(read_seat_code(code));
    if (std::optional<OrgSeat> held = current(keyring);
        held && held->orgId != seat.orgId && !replace)
        return fail(std::string(kOtherOrgHeld));
    KV_TRY(vault::set(keyring, vault::kOrgEntry, code));
    (void)vault::set(keyring, vault::kOrgSinceEntry, std::to_string(now));
    seat.activatedAt = now;
    set_cache(std::optional<OrgSeat>{seat});
    return seat;
}

void forget_membership(platform::Keyring& keyring) {
    (void)vault::remove(keyring, vault::kOrgEntry);
    (void)vault::remove(keyring, vault::kOrgSinceEntry);
    if (stored_code(keyring)) {
        KV_WARN(kLog, "sync: the stored membership was still readable after deletion; blanking it");
        (void)vault::set(keyring, vault::kOrgEntry, "");
        (void)vault::set(keyring, vault::kOrgSinceEntry, "");
    }
    set_cache(std::optional<OrgSeat>{});
    KV_INFO(kLog, "sync: this computer left its organisation (a seat code still readable: {})",
            stored_code(keyring).has_value());
}

void remember(std::optional<OrgSeat> seat) {
    set_cache(Cached{std::move(seat)});
}

void forget_cache() {
    set_cache(std::nullopt);
}

}  // namespace kv::sync::membership
