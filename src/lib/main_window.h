// Bringing the main window back: shown, its page reloaded when the front end has not
// mounted, restored from the taskbar and focused. Every step may fail without stopping the
// next. Any thread; the host hands the window operations to its own thread.
#pragma once

#include <string_view>

namespace kv::lib {

class App;

// Reloads the page when the element with id "root" is missing or has no children.
inline constexpr std::string_view kReloadIfEmptyScript =
    "(function(){var r=document.getElementById('root');if(!r||r.childElementCount===0)"
    "{location.reload()}})()";

// Does nothing when there is no window "main".
void show_main_window(App& app);

}  // namespace kv::lib
