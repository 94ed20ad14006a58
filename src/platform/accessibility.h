// What a window shows, as the desktop's accessibility service exposes it: a tree of elements,
// each with a kind, a name and, for text elements, the text they hold. Capture walks it to read
// a window's visible text and a browser's address (capture/window_reading.h); this layer only
// finds the window's tree and answers questions about its elements.
//
// On Linux the service is AT-SPI2 on the accessibility bus
// (platform/linux/atspi_accessibility.cpp). One thread of its own, "atspi", makes every call, each
// with a short time-out: callers hand it a visit and wait for it with a time-out of their own. It
// never visits a window of this process. `ScriptedTree` stands in for a window's tree in tests.
//
// Threads: `visit_*` may be called from any thread and block the caller; the visit itself runs
// on the accessibility thread and must keep everything it touches alive on its own (a caller
// that stops waiting leaves it running), so capture hands over state it shares by pointer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// The kinds of element that capture tells apart (the rest are Other).
enum class ElementKind {
    Other,
    Edit,      // a text field
    Password,  // a text field that hides what it holds: never read
    Hyperlink,
    ListItem,
    Text,  // static text, labels, paragraphs, headings
    Group,
    Document,
};

using ElementId = uint32_t;

// The tree of one window during one visit; element ids are valid for that visit only.
class ElementTree {
  public:
    virtual ~ElementTree() = default;
    [[nodiscard]] virtual ElementId root() = 0;
    // None when the element's kind cannot be read.
    [[nodiscard]] virtual std::optional<ElementKind> kind(ElementId element) = 0;
    // The element's accessible name as the toolkit gives it.
    [[nodiscard]] virtual std::optional<std::string> name(ElementId element) = 0;
    // The text an element holds (a field's content, a paragraph's words), at most
    // `max_chars` characters of it; never for a Password element.
    [[nodiscard]] virtual std::optional<std::string> text(ElementId element, int max_chars) = 0;
    // The number of children; none when it cannot be read.
    [[nodiscard]] virtual std::optional<int> child_count(ElementId element) = 0;
    [[nodiscard]] virtual std::optional<ElementId> child(ElementId element, int index) = 0;
};

using TreeVisit = std::function<void(ElementTree&)>;

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // Runs `visit` on the tree of the top-level window of process `pid` titled `title` (when
    // the titles cannot be matched: the active window of that process, else its only one).
    // False when there is no such window, `pid` is this process, no accessibility service
    // answers, or the visit did not end within `wait`.
    virtual bool visit_window(int pid, std::string_view title, TreeVisit visit,
                              std::chrono::milliseconds wait) = 0;
    // The same with a tree whose root is the element that has the keyboard focus in
    // process `pid`.
    virtual bool visit_focused(int pid, TreeVisit visit, std::chrono::milliseconds wait) = 0;
};

// The desktop's service (AT-SPI2 on Linux); its thread starts on first use.
[[nodiscard]] Accessibility& system_accessibility();

// Test double: a tree laid out by the test, visited on the caller's thread.
class ScriptedTree final : public ElementTree {
  public:
    struct Node {
        std::optional<ElementKind> kind;  // none: the kind cannot be read
        std::optional<std::string> name;
        std::optional<std::string> text;
        std::vector<ElementId> children;
    };
    // Adds an element under `parent` (the first one added is the root) and answers its id.
    ElementId add(std::optional<ElementId> parent, std::optional<ElementKind> kind,
                  std::optional<std::string> name = std::nullopt,
                  std::optional<std::string> text = std::nullopt);

    [[nodiscard]] ElementId root() override { return 0; }
    [[nodiscard]] std::optional<ElementKind> kind(ElementId e) override { return nodes[e].kind; }
    [[nodiscard]] std::optional<std::string> name(ElementId e) override { return nodes[e].name; }
    [[nodiscard]] std::optional<std::string> text(ElementId e, int max_chars) override;
    [[nodiscard]] std::optional<int> child_count(ElementId e) override {
        return static_cast<int>(nodes[e].children.size());
    }
    [[nodiscard]] std::optional<ElementId> child(ElementId e, int index) override;

    std::vector<Node> nodes;
    int text_reads = 0;  // how often any element's text was asked for
};

// Test double of the service: every visit runs on `tree` (or fails when there is none) and
// records which process and title were asked for.
class ScriptedAccessibility final : public Accessibility {
  public:
    bool visit_window(int pid, std::string_view title, TreeVisit visit,
                      std::chrono::milliseconds wait) override;
    bool visit_focused(int pid, TreeVisit visit, std::chrono::milliseconds wait) override;

    ScriptedTree* tree = nullptr;
    ScriptedTree* focused = nullptr;
    std::vector<std::pair<int, std::string>> asked;  // (pid, title) of each window visit
};

}  // namespace kv::platform
