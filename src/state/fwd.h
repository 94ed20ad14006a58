// The names of the application's shared state for headers that only pass it along: the state
// itself (state/app_state.h) and the handle of the running application (state/app_handle.h).
#pragma once

namespace kv::state {
class App;
struct AppState;
}  // namespace kv::state
