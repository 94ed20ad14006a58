// The application whose loop is running, for short-lived threads that may outlive it: such a
// thread holds only a pointer, and hands work to the main thread only while that application
// is still the live one. Start-up registers the application; the end of the loop clears it.
//
// Any thread. The registry's lock is held only around a post, which never waits.
#pragma once

#include <functional>

#include "state/fwd.h"

namespace kv::app {

void set_live_app(state::App* app);
// Posts `task` to the app's main thread when `app` is still the live application.
bool post_to_live_app(state::App* app, std::function<void()> task);

}  // namespace kv::app
