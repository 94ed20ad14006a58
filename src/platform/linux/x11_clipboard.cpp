// The CLIPBOARD selection on X11. Selections are a conversation: we ask the owner to convert
// the selection into a property of a small window of ours, the owner writes it and tells us
// with SelectionNotify; a large text comes in pieces (INCR), one property change at a time.
#include <poll.h>

#include <chrono>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

namespace kv::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReplyWait = std::chrono::milliseconds(500);
// A copy larger than this is not read at all (the watcher keeps 4,000 characters of it).
constexpr size_t kMaxBytes = 8u << 20;

class X11ClipboardReader final : public ClipboardReader {
  public:
    ~X11ClipboardReader() override {
        if (display_ && window_ && display_ == x11::this_thread_display())
            XDestroyWindow(display_, window_);
    }

    std::optional<std::string> read_text() override {
        Display* display = x11::this_thread_display();
        if (!display) return std::nullopt;
        if (display != display_) {
            display_ = display;
            // Never mapped: it only receives the converted selection.
            window_ =
                XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
            XSelectInput(display, window_, PropertyChangeMask);
        }
        const x11::Atoms& a = x11::atoms(display_);
        if (XGetSelectionOwner(display_, a.clipboard) == None) return std::nullopt;
        if (auto text = convert(a.utf8_string)) return text;
        return convert(XA_STRING);
    }

  private:
    // Waits for an event of `type` on our window that `match` accepts.
    template <class Match>
    bool wait_for(int type, XEvent& event, Match match) {
        const auto deadline = Clock::now() + kReplyWait;
        for (;;) {
            while (XCheckTypedWindowEvent(display_, window_, type, &event))
                if (match(event)) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
            XEventsQueued(display_, QueuedAfterReading);
        }
    }

    void drain(int type) {
        XEvent event;
        while (XCheckTypedWindowEvent(display_, window_, type, &event)) {
        }
    }

    std::optional<std::string> convert(Atom target) {
        const x11::Atoms& a = x11::atoms(display_);
        XEvent event;
        // Replies that came in after an earlier wait gave up would be taken for this one;
        // the property changes of earlier reads would pile up in the queue.
        drain(SelectionNotify);
        drain(PropertyNotify);
        XDeleteProperty(display_, window_, a.kv_selection);
        XConvertSelection(display_, a.clipboard, target, a.kv_selection, window_, CurrentTime);
        XFlush(display_);
        bool answered = wait_for(SelectionNotify, event, [&](const XEvent& e) {
            return e.xselection.selection == a.clipboard && e.xselection.target == target;
        });
        if (!answered || event.xselection.property == None) return std::nullopt;
        auto property = x11::read_property(display_, window_, a.kv_selection);
        if (!property) return std::nullopt;
        if (property->type == a.incr) return read_incremental(target);
        XDeleteProperty(display_, window_, a.kv_selection);
        XFlush(display_);
        return decode(*property, target);
    }

    // INCR: deleting the property asks for the next piece; an empty piece ends the text.
    std::optional<std::string> read_incremental(Atom target) {
        const x11::Atoms& a = x11::atoms(display_);
        x11::Property whole;
        whole.format = 8;
        drain(PropertyNotify);  // the owner's first write, which announced the pieces
        XDeleteProperty(display_, window_, a.kv_selection);
        XFlush(display_);
        for (;;) {
            XEvent event;
            bool changed = wait_for(PropertyNotify, event, [&](const XEvent& e) {
                return e.xproperty.atom == a.kv_selection && e.xproperty.state == PropertyNewValue;
            });
            if (!changed) return std::nullopt;
            auto piece = x11::read_property(display_, window_, a.kv_selection);
            XDeleteProperty(display_, window_, a.kv_selection);
            XFlush(display_);
            if (!piece || piece->format != 8) return std::nullopt;
            if (piece->bytes.empty()) break;
            whole.type = piece->type;
            whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
            if (whole.bytes.size() > kMaxBytes) return std::nullopt;
        }
        return decode(whole, target);
    }

    std::optional<std::string> decode(const x11::Property& property, Atom target) {
        if (property.format != 8 || property.bytes.size() > kMaxBytes) return std::nullopt;
        if (target == XA_STRING || property.type == XA_STRING)
            return x11::latin1_to_utf8(property.bytes);
        return std::string(property.bytes.begin(), property.bytes.end());
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace

std::unique_ptr<ClipboardReader> open_clipboard_reader() {
    return std::make_unique<X11ClipboardReader>();
}

}  // namespace kv::platform
