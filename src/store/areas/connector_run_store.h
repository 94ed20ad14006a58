// What each connector's last run left (store/connector_runs.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct ConnectorRun;

class ConnectorRunStore : public StoreArea<ConnectorRunStore> {
  public:
    // Connector run records (store/connector_runs.cpp).
    // The connector's last run; {0, 0, none} when it never ran.
    [[nodiscard]] Result<ConnectorRun> connector_run(std::string_view id);
    // Creates or replaces the connector's record.
    [[nodiscard]] Status record_connector_run(std::string_view id, int64_t last_run, int64_t items,
                                              std::string_view error);
};

}  // namespace kv::store
