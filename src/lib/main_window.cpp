#include "lib/main_window.h"

#include "lib/app.h"

namespace kv::lib {

void show_main_window(App& app) {
    auto& host = app.host();
    if (!host.has_window("main")) return;
    (void)host.show_window("main");
    if (!host.eval_script("main", kReloadIfEmptyScript)) (void)host.reload_window("main");
    (void)host.unminimize_window("main");
    (void)host.focus_window("main");
}

}  // namespace kv::lib
