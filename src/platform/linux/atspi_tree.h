// One window's accessibility tree during one visit, read over the accessibility bus
// (platform/linux/atspi_bus.h) as capture's walk asks for it. Each answer is asked for once a
// visit. Children are asked for by their index, a run at a time (a page of 5,000 paragraphs is
// never listed whole), and when the walk reaches a child, the siblings after it are asked their
// role and state together, then those that are showing their name, number of children and
// text: a few round trips for a run of siblings instead of several for each element, so that
// a busy browser answers within the walk's time. Nothing is asked of an element that is not showing
// beyond its role and state, and a password field is never asked what it holds. Every call ends by
// the visit's deadline. The accessibility thread's own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/linux/atspi_bus.h"

namespace kv::platform::atspi {

ElementKind kind_of_role(uint32_t role, const std::optional<std::vector<uint32_t>>& states);

class BusTree final : public ElementTree {
  public:
    BusTree(const Bus& bus, Ref root, std::chrono::steady_clock::time_point deadline);

    ElementId root() override { return 0; }
    std::optional<ElementKind> kind(ElementId id) override;
    std::optional<std::string> name(ElementId id) override;
    std::optional<bool> showing(ElementId id) override;
    std::optional<std::string> document_address(ElementId id) override;
    std::optional<ElementId> showing_document() override;
    std::optional<std::string> text(ElementId id, int max_chars) override;
    std::optional<int> child_count(ElementId id) override;
    std::optional<ElementId> child(ElementId id, int index) override;

  private:
    template <class T>
    using Asked = std::optional<std::optional<T>>;  // outer: asked yet; inner: the answer

    struct Node {
        Ref ref;
        Asked<uint32_t> role;
        Asked<std::vector<uint32_t>> states;
        Asked<std::string> name;
        Asked<int32_t> child_count;
        Asked<int32_t> characters;  // the Text interface's CharacterCount
        Asked<std::string> text;    // at most kTextChars characters of it
        // The nodes made for its children by index (kNoNode: not asked yet); sized when the
        // first child is asked for.
        std::vector<ElementId> children;
    };
    static constexpr ElementId kNoNode = ~ElementId{0};

    std::chrono::milliseconds timeout() const;
    // One call, ended by the visit's deadline.
    Variant ask(Call call) const;
    const std::optional<uint32_t>& role_of(ElementId id);
    const std::optional<std::vector<uint32_t>>& states_of(ElementId id);
    const std::optional<int32_t>& child_count_of(ElementId id);
    ElementId add_node(Ref ref);
    bool is_shown_text(ElementId id);
    void prefetch(ElementId from, ElementId to);

    const Bus& bus_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<Node> nodes_;
};

}  // namespace kv::platform::atspi
