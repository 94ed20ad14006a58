#include "lib/live_app.h"

#include "lib/app.h"
#include "lib/lock.h"

namespace kv::lib {
namespace {

Guarded<App*>& live() {
    static Guarded<App*> app{nullptr};
    return app;
}

}  // namespace

void set_live_app(App* app) {
    *lock(live()) = app;
}

bool post_to_live_app(App* app, std::function<void()> task) {
    auto current = lock(live());
    if (*current != app || !app) return false;
    app->host().post(std::move(task));
    return true;
}

}  // namespace kv::lib
