#include "sync/pending_joins.h"

#include <fmt/format.h>

#include <atomic>
#include <map>

#include "base/lock.h"
#include "base/unicode.h"
#include "json/kinds.h"
#include "sync/membership.h"
#include "sync/seat_code.h"

namespace kv::sync::membership {
namespace {

base::Guarded<std::map<std::string, std::string, std::less<>>>& pending() {
    static base::Guarded<std::map<std::string, std::string, std::less<>>> joins;
    return joins;
}

std::atomic<uint64_t> next_number{1};

}  // namespace

void write_json(json::Writer& w, const PendingJoin& join) {
    w.begin_object();
    json::member(w, "pendingId", join.pendingId);
    json::member(w, "orgName", join.orgName);
    json::member(w, "orgId", join.orgId);
    json::member(w, "seatEmail", join.seatEmail);
    json::member(w, "serverUrl", join.serverUrl);
    json::member(w, "currentOrg", join.currentOrg);
    json::member(w, "replaces", join.replaces);
    w.end_object();
}

Result<PendingJoin> create_pending_join(platform::Keyring& keyring, std::string_view code,
                                        int64_t now) {
    code = base::trim(code);
    OrgSeat seat = KV_TRY(read_seat_code(code));
    std::string id = fmt::format("join-{}-{}", now, next_number.fetch_add(1));
    base::lock(pending())->insert_or_assign(id, std::string(code));
    std::optional<OrgSeat> held = current(keyring);
    return PendingJoin{
        .pendingId = std::move(id),
        .orgName = seat.orgName,
        .orgId = seat.orgId,
        .seatEmail = seat.seatEmail,
        .serverUrl = seat.serverUrl,
        .currentOrg = held ? std::optional<std::string>(held->orgName) : std::nullopt,
        .replaces = held && held->orgId != seat.orgId,
    };
}

Result<std::string> take_pending_join(std::string_view pending_id) {
    auto joins = base::lock(pending());
    auto found = joins->find(pending_id);
    if (found == joins->end()) return fail(std::string(kJoinExpired));
    std::string code = std::move(found->second);
    joins->erase(found);
    return code;
}

void put_pending_join(std::string pending_id, std::string code) {
    base::lock(pending())->insert_or_assign(std::move(pending_id), std::move(code));
}

void cancel_pending_join(std::string_view pending_id) {
    auto joins = base::lock(pending());
    if (auto found = joins->find(pending_id); found != joins->end()) joins->erase(found);
}

void forget_pending_joins() {
    base::lock(pending())->clear();
}

}  // namespace kv::sync::membership
