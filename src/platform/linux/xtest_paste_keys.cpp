#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

#include "platform/linux/x11_connection.h"
#include "platform/paste_keys.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// Whether any key that the server maps to a modifier is down now.
bool modifier_held(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return false;
    bool held = false;
    for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) held = true;
    }
    XFreeModifiermap(map);
    return held;
}

class XTestPasteKeys final : public PasteKeys {
  public:
    [[nodiscard]] Status press_paste() override {
        Display* display = x11::this_thread_display();
        if (!display) return fail("there is no display to type into");
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            return fail("the display cannot take typed keys (no XTest)");
        const auto until = std::chrono::steady_clock::now() + kModifierWait;
        while (modifier_held(display) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode v = XKeysymToKeycode(display, XK_v);
        if (control == 0 || v == 0) return fail("the keyboard has no Ctrl or V key");
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
        return ok();
    }
};

}  // namespace

std::unique_ptr<PasteKeys> open_paste_keys() {
    return std::make_unique<XTestPasteKeys>();
}

}  // namespace kv::platform
