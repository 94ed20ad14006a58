// Reading the text that the user copied. On Linux that is the X11 CLIPBOARD selection
// (platform/linux/x11_clipboard.cpp): the program asks the selection's owner for UTF-8 text
// (plain Latin-1 text when the owner offers no UTF-8) and waits a short while for it.
// `FakeClipboard` stands in for it in tests.
//
// Threads: a reader belongs to the thread that opened it and uses that thread's own display
// connection; the clipboard watcher opens one on its thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

class ClipboardReader {
  public:
    virtual ~ClipboardReader() = default;
    // The copied text; none when nothing is copied, the copy is not text, the owner does not
    // answer in time, or there is no display.
    [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
};

// A reader on the calling thread's display connection.
[[nodiscard]] std::unique_ptr<ClipboardReader> open_clipboard_reader();

class FakeClipboard final : public ClipboardReader {
  public:
    [[nodiscard]] std::optional<std::string> read_text() override {
        ++reads;
        return text;
    }
    std::optional<std::string> text;
    int reads = 0;
};

}  // namespace kv::platform
