#include "shell/desktop/x11_keys.h"

#include <fmt/format.h>

#include "shell/accelerator.h"
#include "shell/desktop/x11_include.h"

namespace kv::shell::desktop {
namespace {

struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = Mod2Mask;
    unsigned scroll_lock = 0;
};

// Which ModN bit carries a keysym in the server's modifier map (0 when none).
unsigned mask_of(Display* display, XModifierKeymap* map, KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return 0;
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
    return 0;
}

ModifierMasks read_masks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    if (unsigned m = mask_of(display, map, XK_Alt_L)) masks.alt = m;
    if (unsigned m = mask_of(display, map, XK_Super_L)) masks.super = m;
    if (unsigned m = mask_of(display, map, XK_Num_Lock)) masks.num_lock = m;
    masks.scroll_lock = mask_of(display, map, XK_Scroll_Lock);
    XFreeModifiermap(map);
    return masks;
}

Display* gdk_x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    return static_cast<X11KeyGrabs*>(self)->handle_x_event(xevent) ? GDK_FILTER_REMOVE
                                                                   : GDK_FILTER_CONTINUE;
}

}  // namespace

struct X11KeyGrabs::Grab {
    std::string accelerator;
    KeyCode keycode = 0;
    unsigned modifiers = 0;               // the combination's own X modifier bits
    std::vector<unsigned> lock_variants;  // extra lock bits grabbed with it
    Host::ShortcutHandler handler;
    bool down = false;
};

X11KeyGrabs::X11KeyGrabs() = default;

X11KeyGrabs::~X11KeyGrabs() {
    release_all();
}

Status X11KeyGrabs::grab(std::string_view accelerator, Host::ShortcutHandler handler) {
    if (grabs_.contains(accelerator))
        return fail(fmt::format("{} is already registered", accelerator));
    KeyCombo combo = KV_TRY(parse_accelerator(accelerator));
    Display* display = gdk_x_display();
    if (!display) return fail("there is no X display");
    KeyCode keycode = XKeysymToKeycode(display, combo.keysym);
    if (keycode == 0)
        return fail(fmt::format("there is no key for {} on this keyboard", accelerator));

    ModifierMasks masks = read_masks(display);
    auto grab = std::make_unique<Grab>();
    grab->accelerator = std::string(accelerator);
    grab->keycode = keycode;
    if (combo.modifiers & kModCtrl) grab->modifiers |= ControlMask;
    if (combo.modifiers & kModShift) grab->modifiers |= ShiftMask;
    if (combo.modifiers & kModAlt) grab->modifiers |= masks.alt;
    if (combo.modifiers & kModCmd) grab->modifiers |= masks.super;
    // Every on/off combination of the lock keys, so that Num Lock or Caps Lock being on does
    // not make the shortcut dead.
    std::vector<unsigned> locks{LockMask, masks.num_lock};
    if (masks.scroll_lock) locks.push_back(masks.scroll_lock);
    for (unsigned bits = 0; bits < (1u << locks.size()); ++bits) {
        unsigned extra = 0;
        for (size_t i = 0; i < locks.size(); ++i)
            if (bits & (1u << i)) extra |= locks[i];
        if (extra & grab->modifiers) continue;
        grab->lock_variants.push_back(extra);
    }

    GdkDisplay* gdk_display = gdk_display_get_default();
    Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned extra : grab->lock_variants)
        XGrabKey(display, keycode, grab->modifiers | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
        // Another client holds at least one of the combinations: take back the ones we got.
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned extra : grab->lock_variants)
            XUngrabKey(display, keycode, grab->modifiers | extra, root);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        if (error == BadAccess)
            return fail(fmt::format("{} is held by another program", accelerator));
        return fail(fmt::format("the X server refused {} (error {})", accelerator, error));
    }
    grab->handler = std::move(handler);
    if (!filtering_) {
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        gdk_window_add_filter(gdk_get_default_root_window(), key_filter, this);
        filtering_ = true;
    }
    grabs_.emplace(grab->accelerator, std::move(grab));
    return ok();
}

Status X11KeyGrabs::release(std::string_view accelerator) {
    auto it = grabs_.find(accelerator);
    if (it == grabs_.end()) return fail(fmt::format("{} is not registered", accelerator));
    Display* display = gdk_x_display();
    if (display) {
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned extra : it->second->lock_variants)
            XUngrabKey(display, it->second->keycode, it->second->modifiers | extra,
                       DefaultRootWindow(display));
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }
    grabs_.erase(it);
    return ok();
}

void X11KeyGrabs::release_all() {
    while (!grabs_.empty()) (void)release(grabs_.begin()->first);
    if (filtering_) {
        gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, this);
        filtering_ = false;
    }
}

bool X11KeyGrabs::handle_x_event(const void* xevent) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return false;
    const XKeyEvent& key = event->xkey;
    Grab* hit = nullptr;
    for (auto& [name, grab] : grabs_) {
        if (grab->keycode != key.keycode) continue;
        if (event->type == KeyPress) {
            unsigned wanted = grab->modifiers;
            bool lock_variant = false;
            for (unsigned extra : grab->lock_variants)
                if ((key.state & 0xff) == (wanted | extra)) lock_variant = true;
            if (!lock_variant) continue;
        } else if (!grab->down) {
            continue;  // a release is ours only after our press, whatever is still held
        }
        hit = grab.get();
        break;
    }
    if (!hit) return false;
    if (event->type == KeyPress) {
        if (hit->down) return true;  // auto-repeat while held
        hit->down = true;
    } else {
        hit->down = false;
    }
    // The handler may release this very grab: keep what it needs before calling it.
    Host::ShortcutHandler handler = hit->handler;
    std::string accelerator = hit->accelerator;
    if (handler) {
        handled_time_ = key.time;
        handler(accelerator,
                event->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released);
        handled_time_ = 0;
    }
    return true;
}

}  // namespace kv::shell::desktop
