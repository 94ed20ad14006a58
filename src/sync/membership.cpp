#include "sync/membership.h"

#include "base/lock.h"

namespace kv::sync::membership {
namespace {

base::Guarded<std::optional<store::OrgSeat>>& cache() {
    static base::Guarded<std::optional<store::OrgSeat>> seat;
    return seat;
}

}  // namespace

std::optional<store::OrgSeat> current() { return *base::lock(cache()); }

void remember(std::optional<store::OrgSeat> seat) { *base::lock(cache()) = std::move(seat); }

}  // namespace kv::sync::membership
