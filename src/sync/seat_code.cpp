#include "sync/seat_code.h"

#include <array>

#include "base/base64.h"
#include "base/unicode.h"
#include "json/record.h"
#include "sync/server_address.h"

namespace kv::sync {
namespace {

struct SeatClaims {
    std::string orgId;
    std::string orgName;
    std::string serverUrl;
    std::string seatEmail;
    std::string orgPub;
    static const json::Record<SeatClaims>& json_record() {
        static const std::array fields{
            KV_JSON_FIELD(SeatClaims, orgId),     KV_JSON_FIELD(SeatClaims, orgName),
            KV_JSON_FIELD(SeatClaims, serverUrl), KV_JSON_FIELD(SeatClaims, seatEmail),
            KV_JSON_FIELD(SeatClaims, orgPub),
        };
        static const json::Record<SeatClaims> record("SeatClaims", fields);
        return record;
    }
};

}  // namespace

Result<store::OrgSeat> read_seat_code(std::string_view code) {
    const auto refuse = [] { return fail(std::string(kUnreadableSeat)); };
    code = base::trim(code);
    if (!code.starts_with(kSeatPrefix)) return refuse();
    code.remove_prefix(kSeatPrefix.size());
    const size_t dot = code.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == code.size()) return refuse();
    std::optional<std::string> text = base::base64_decode(code.substr(0, dot));
    if (!text) return refuse();
    Result<SeatClaims> claims = json::from_text<SeatClaims>(*text);
    if (!claims || !secure_address(claims->serverUrl)) return refuse();
    return store::OrgSeat{
        .orgId = std::move(claims->orgId),
        .orgName = std::move(claims->orgName),
        .serverUrl = std::move(claims->serverUrl),
        .seatEmail = std::move(claims->seatEmail),
        .activatedAt = 0,
        .orgPub = std::move(claims->orgPub),
    };
}

std::string seat_code_for(const store::OrgSeat& seat, std::string_view secret) {
    const SeatClaims claims{seat.orgId, seat.orgName, seat.serverUrl, seat.seatEmail, seat.orgPub};
    return std::string(kSeatPrefix) + base::base64_encode(json::to_text(claims)) + "." +
           std::string(secret);
}

}  // namespace kv::sync
