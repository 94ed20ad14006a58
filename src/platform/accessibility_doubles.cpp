#include "base/unicode.h"
#include "platform/accessibility.h"

namespace kv::platform {

ElementId ScriptedTree::add(std::optional<ElementId> parent, std::optional<ElementKind> kind,
                            std::optional<std::string> name, std::optional<std::string> text) {
    auto id = static_cast<ElementId>(nodes.size());
    nodes.push_back(Node{kind, std::move(name), std::move(text), {}});
    if (parent) nodes[*parent].children.push_back(id);
    return id;
}

std::optional<std::string> ScriptedTree::text(ElementId e, int max_chars) {
    ++text_reads;
    if (!nodes[e].text || nodes[e].kind == ElementKind::Password) return std::nullopt;
    return std::string(base::first_chars(*nodes[e].text, static_cast<size_t>(max_chars)));
}

std::optional<ElementId> ScriptedTree::child(ElementId e, int index) {
    const auto& children = nodes[e].children;
    if (index < 0 || static_cast<size_t>(index) >= children.size()) return std::nullopt;
    return children[static_cast<size_t>(index)];
}

bool ScriptedAccessibility::visit_window(int pid, std::string_view title, TreeVisit visit,
                                         std::chrono::milliseconds) {
    asked.emplace_back(pid, std::string(title));
    if (!tree) return false;
    visit(*tree);
    return true;
}

bool ScriptedAccessibility::visit_focused(int, TreeVisit visit, std::chrono::milliseconds) {
    if (!focused) return false;
    visit(*focused);
    return true;
}

}  // namespace kv::platform
