#include "app/live_app.h"

#include "base/lock.h"
#include "state/app_handle.h"

namespace kv::app {
namespace {

base::Guarded<state::App*>& live() {
    static base::Guarded<state::App*> app{nullptr};
    return app;
}

}  // namespace

void set_live_app(state::App* app) {
    *lock(live()) = app;
}

bool post_to_live_app(state::App* app, std::function<void()> task) {
    auto current = lock(live());
    if (*current != app || !app) return false;
    app->host().post(std::move(task));
    return true;
}

}  // namespace kv::app
