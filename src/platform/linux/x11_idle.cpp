// Idle time from the MIT-SCREEN-SAVER extension: the server counts the milliseconds since
// the last input event itself, so no tick arithmetic is needed here.
#include <X11/extensions/scrnsaver.h>

#include <memory>

#include "platform/idle.h"
#include "platform/linux/x11_connection.h"

namespace kv::platform {
namespace {

class X11Idle final : public IdleSource {
  public:
    std::optional<uint64_t> idle_ms() override {
        Display* display = x11::this_thread_display();
        if (!display) return std::nullopt;
        if (display != checked_for_) {
            int event_base = 0, error_base = 0;
            has_extension_ = XScreenSaverQueryExtension(display, &event_base, &error_base);
            checked_for_ = display;
        }
        if (!has_extension_) return std::nullopt;
        std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
        if (!info || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), info.get()))
            return std::nullopt;
        return static_cast<uint64_t>(info->idle);
    }

  private:
    Display* checked_for_ = nullptr;
    bool has_extension_ = false;
};

}  // namespace

IdleSource& this_thread_idle() {
    thread_local X11Idle idle;
    return idle;
}

}  // namespace kv::platform
