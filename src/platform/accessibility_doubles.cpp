#include "base/unicode.h"
#include "platform/accessibility.h"
#include "platform/accessibility_switch.h"

namespace kv::platform {

ElementId ScriptedTree::add(std::optional<ElementId> parent, std::optional<ElementKind> kind,
                            std::optional<std::string> name, std::optional<std::string> text) {
    auto id = static_cast<ElementId>(nodes.size());
    Node node;
    node.kind = kind;
    node.name = std::move(name);
    node.text = std::move(text);
    nodes.push_back(std::move(node));
    if (parent) nodes[*parent].children.push_back(id);
    return id;
}

ElementId ScriptedTree::add_document(ElementId parent, std::string address,
                                     std::optional<std::string> name) {
    ElementId id = add(parent, ElementKind::Document, std::move(name));
    nodes[id].address = std::move(address);
    return id;
}

std::optional<std::string> ScriptedTree::text(ElementId e, int max_chars) {
    ++text_reads;
    if (!nodes[e].text || nodes[e].kind == ElementKind::Password) return std::nullopt;
    return std::string(base::first_chars(*nodes[e].text, static_cast<size_t>(max_chars)));
}

std::optional<ElementId> ScriptedTree::showing_document() {
    if (!answers_document_search) return std::nullopt;
    if (document_search_answer) return document_search_answer;
    // Depth first, each element before its children, as the walk goes; what is not showing
    // hides everything below it.
    std::vector<ElementId> pending{root()};
    while (!pending.empty()) {
        ElementId e = pending.back();
        pending.pop_back();
        if (nodes[e].showing != true) continue;
        if (nodes[e].kind == ElementKind::Document) return e;
        const auto& children = nodes[e].children;
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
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

Result<bool> ScriptedSwitch::is_on() {
    if (failure) return fail(*failure);
    return on;
}

Status ScriptedSwitch::turn_on() {
    if (failure) return fail(*failure);
    if (!on) ++turned_on;
    on = true;
    return ok();
}

}  // namespace kv::platform
