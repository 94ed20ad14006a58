// What a window shows, as the desktop's accessibility service exposes it: a tree of elements,
// each with a kind, a name, whether it is showing and, for text elements, the text they hold;
// a document also knows its own address. Capture walks it to read a window's visible text and
// a browser's address (capture/window_reading.h); this layer only finds the window's tree and
// answers questions about its elements.
//
// On Linux the service is AT-SPI2 on the accessibility bus
// (platform/linux/atspi_accessibility.cpp). One thread of its own, "atspi", makes every call, each
// with a short time-out: callers hand it a visit and wait for it with a time-out of their own. It
// never visits a window of this process. Before the first visit of a program it asks the
// program's root for its attributes, as a screen reader does when it meets a program: Chromium
// and the browsers built on it keep their tree empty until an assistive client asks such a
// question. `ScriptedTree` stands in for a window's tree in tests.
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
    // Whether the element, its parent and every ancestor are shown to the user (a background
    // tab, a hidden panel or a closed menu is not); none when its state cannot be read.
    [[nodiscard]] virtual std::optional<bool> showing(ElementId element) = 0;
    // A Document element's own address, as its toolkit gives it (the document's URL); none
    // for other elements and when the document names none.
    [[nodiscard]] virtual std::optional<std::string> document_address(ElementId element) = 0;
    // The first Document element below the root, in the walk's order, that is showing (a
    // browser's page in front), asked as one question of the whole tree; none when there is
    // none or the toolkit cannot answer such a question.
    [[nodiscard]] virtual std::optional<ElementId> showing_document() = 0;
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
        std::optional<bool> showing = true;  // none: the state cannot be read
        std::optional<std::string> address;  // a document's own address
    };
    // Adds an element under `parent` (the first one added is the root) and answers its id.
    ElementId add(std::optional<ElementId> parent, std::optional<ElementKind> kind,
                  std::optional<std::string> name = std::nullopt,
                  std::optional<std::string> text = std::nullopt);
    // Adds a Document element with its own address.
    ElementId add_document(ElementId parent, std::string address,
                           std::optional<std::string> name = std::nullopt);
    // Marks an element as not shown (a background tab, a closed menu).
    void hide(ElementId e) { nodes[e].showing = false; }

    [[nodiscard]] ElementId root() override { return 0; }
    [[nodiscard]] std::optional<ElementKind> kind(ElementId e) override { return nodes[e].kind; }
    [[nodiscard]] std::optional<std::string> name(ElementId e) override {
        ++name_reads;
        return nodes[e].name;
    }
    [[nodiscard]] std::optional<bool> showing(ElementId e) override { return nodes[e].showing; }
    [[nodiscard]] std::optional<std::string> document_address(ElementId e) override {
        return nodes[e].kind == ElementKind::Document ? nodes[e].address : std::nullopt;
    }
    [[nodiscard]] std::optional<ElementId> showing_document() override;
    [[nodiscard]] std::optional<std::string> text(ElementId e, int max_chars) override;
    [[nodiscard]] std::optional<int> child_count(ElementId e) override {
        return static_cast<int>(nodes[e].children.size());
    }
    [[nodiscard]] std::optional<ElementId> child(ElementId e, int index) override;

    std::vector<Node> nodes;
    int text_reads = 0;                   // how often any element's text was asked for
    int name_reads = 0;                   // how often any element's name was asked for
    bool answers_document_search = true;  // false: a toolkit that cannot be asked for it
    std::optional<ElementId> document_search_answer;  // an answer of its own (a stray element)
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
