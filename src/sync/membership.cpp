#include "sync/membership.h"

#include "lib/lock.h"

namespace kv::sync::membership {
namespace {

lib::Guarded<std::optional<OrgSeat>>& cache() {
    static lib::Guarded<std::optional<OrgSeat>> seat;
    return seat;
}

}  // namespace

std::optional<OrgSeat> current() { return *lib::lock(cache()); }

void remember(std::optional<OrgSeat> seat) { *lib::lock(cache()) = std::move(seat); }

}  // namespace kv::sync::membership
