#include "platform/linux/atspi_tree.h"

#include <algorithm>

#include "base/unicode.h"

namespace kv::platform::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// Siblings asked for together.
constexpr ElementId kPrefetch = 32;
// The text read ahead of an element: as much as a walk keeps.
constexpr int32_t kTextChars = 24'000;

// Embedded children show as U+FFFC in their parent's text; they are walked themselves.
std::string without_embedded(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        if (base::next_char(text, at) != 0xFFFC) clean.append(text, start, at - start);
    }
    return clean;
}

bool is_blank(const std::optional<std::string>& name) {
    return !name || base::trim(*name).empty();
}

// The kinds whose names capture's walk gathers (capture/window_reading.cpp).
bool is_gathered(ElementKind kind) {
    return kind == ElementKind::Edit || kind == ElementKind::Hyperlink ||
           kind == ElementKind::ListItem || kind == ElementKind::Text ||
           kind == ElementKind::Group || kind == ElementKind::Document;
}

}  // namespace

ElementKind kind_of_role(uint32_t role, const std::optional<std::vector<uint32_t>>& states) {
    const bool editable = states && Bus::holds(*states, ATSPI_STATE_EDITABLE);
    switch (static_cast<AtspiRole>(role)) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_EDITBAR:
            return ElementKind::Edit;
        case ATSPI_ROLE_PASSWORD_TEXT:
            return ElementKind::Password;
        case ATSPI_ROLE_LINK:
            return ElementKind::Hyperlink;
        case ATSPI_ROLE_LIST_ITEM:
            return ElementKind::ListItem;
        case ATSPI_ROLE_TEXT:
            // A text view that takes typing is a field; a read-only one shows text.
            return editable ? ElementKind::Edit : ElementKind::Text;
        case ATSPI_ROLE_COMBO_BOX:
            // One that takes typing is a field (Firefox's address bar is one).
            return editable ? ElementKind::Edit : ElementKind::Other;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_CAPTION:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_BLOCK_QUOTE:
            return ElementKind::Text;
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_PANEL:
            return ElementKind::Group;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return ElementKind::Document;
        default:
            return ElementKind::Other;
    }
}

BusTree::BusTree(const Bus& bus, Ref root, Clock::time_point deadline)
    : bus_(bus), deadline_(deadline) {
    add_node(std::move(root));
}

ElementId BusTree::add_node(Ref ref) {
    Node node;
    node.ref = std::move(ref);
    nodes_.push_back(std::move(node));
    return static_cast<ElementId>(nodes_.size() - 1);
}

std::chrono::milliseconds BusTree::timeout() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(1), kCallTimeout);
}

Variant BusTree::ask(Call call) const {
    return bus_.call(call.ref, call.interface, call.method, call.parameters, call.reply_type,
                     timeout());
}

const std::optional<uint32_t>& BusTree::role_of(ElementId id) {
    Node& n = nodes_[id];
    if (!n.role) n.role = Bus::role_of(ask(Bus::get_role(n.ref)));
    return *n.role;
}

const std::optional<std::vector<uint32_t>>& BusTree::states_of(ElementId id) {
    Node& n = nodes_[id];
    if (!n.states) n.states = Bus::states_of(ask(Bus::get_state(n.ref)));
    return *n.states;
}

const std::optional<int32_t>& BusTree::child_count_of(ElementId id) {
    Node& n = nodes_[id];
    if (!n.child_count)
        n.child_count = Bus::int_property(ask(Bus::get_property(n.ref, kAccessible, "ChildCount")));
    return *n.child_count;
}

std::optional<ElementKind> BusTree::kind(ElementId id) {
    const auto& role = role_of(id);
    if (!role) return std::nullopt;
    return kind_of_role(*role, states_of(id));
}

std::optional<std::string> BusTree::name(ElementId id) {
    Node& n = nodes_[id];
    if (!n.name) n.name = Bus::string_property(ask(Bus::get_property(n.ref, kAccessible, "Name")));
    return *n.name;
}

std::optional<bool> BusTree::showing(ElementId id) {
    const auto& states = states_of(id);
    if (!states) return std::nullopt;
    return Bus::holds(*states, ATSPI_STATE_SHOWING);
}

std::optional<std::string> BusTree::document_address(ElementId id) {
    const auto& role = role_of(id);
    if (!role || kind_of_role(*role, states_of(id)) != ElementKind::Document) return std::nullopt;
    // Firefox names it "DocURL", Chromium "URI".
    if (auto address = bus_.document_attribute(nodes_[id].ref, "DocURL", timeout())) return address;
    return bus_.document_attribute(nodes_[id].ref, "URI", timeout());
}

std::optional<ElementId> BusTree::showing_document() {
    // The Collection interface's match rule: states SHOWING (all of them), any of the document
    // roles, no attributes and no interfaces asked for; in the tree's own order, through the
    // whole tree, the first match only: the program searches in its own thread, and a search
    // that went on through a long page would keep a browser busy long after our time-out.
    // State and role sets go as bit arrays of 32-bit words.
    constexpr AtspiRole kDocuments[] = {
        ATSPI_ROLE_DOCUMENT_FRAME,        ATSPI_ROLE_DOCUMENT_WEB,
        ATSPI_ROLE_DOCUMENT_TEXT,         ATSPI_ROLE_DOCUMENT_EMAIL,
        ATSPI_ROLE_DOCUMENT_PRESENTATION, ATSPI_ROLE_DOCUMENT_SPREADSHEET};
    int32_t roles[(ATSPI_ROLE_LAST_DEFINED + 31) / 32] = {};
    for (AtspiRole role : kDocuments)
        roles[role / 32] =
            static_cast<int32_t>(static_cast<uint32_t>(roles[role / 32]) | (1u << (role % 32)));
    int32_t states[(ATSPI_STATE_LAST_DEFINED + 31) / 32] = {};
    states[ATSPI_STATE_SHOWING / 32] = static_cast<int32_t>(1u << (ATSPI_STATE_SHOWING % 32));
    GVariantBuilder state_words, attributes, role_words, interfaces;
    g_variant_builder_init(&state_words, G_VARIANT_TYPE("ai"));
    for (int32_t w : states) g_variant_builder_add(&state_words, "i", w);
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_init(&role_words, G_VARIANT_TYPE("ai"));
    for (int32_t w : roles) g_variant_builder_add(&role_words, "i", w);
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* rule = g_variant_new(
        "((aiia{ss}iaiiasib)uib)", &state_words, ATSPI_Collection_MATCH_ALL, &attributes,
        ATSPI_Collection_MATCH_ALL, &role_words, ATSPI_Collection_MATCH_ANY, &interfaces,
        ATSPI_Collection_MATCH_ALL, FALSE, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE);
    auto found = Bus::children_of(
        bus_.call(nodes_[0].ref, kCollection, "GetMatches", rule, "(a(so))", timeout()));
    if (!found || found->empty()) return std::nullopt;
    return add_node(std::move(found->front()));
}

std::optional<std::string> BusTree::text(ElementId id, int max_chars) {
    // Never ask a password field for what it holds, whatever the caller thinks it is.
    const auto& role = role_of(id);
    if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT || max_chars <= 0) return std::nullopt;
    Node& n = nodes_[id];
    // Read ahead: whole, or at least as much as is asked for now.
    if (n.text && *n.text && n.characters && *n.characters &&
        (**n.characters <= kTextChars || max_chars <= kTextChars)) {
        return std::string(
            base::first_chars(without_embedded(**n.text), static_cast<size_t>(max_chars)));
    }
    if (!n.characters || !*n.characters)
        n.characters = Bus::int_property(ask(Bus::get_property(n.ref, kText, "CharacterCount")));
    if (!*n.characters || **n.characters <= 0) return std::nullopt;
    const int32_t chars = std::min<int32_t>(**n.characters, max_chars);
    auto text = Bus::string_of(ask(Bus::get_text(n.ref, chars)));
    if (!text) return std::nullopt;
    return without_embedded(*text);
}

std::optional<int> BusTree::child_count(ElementId id) {
    const auto& count = child_count_of(id);
    if (!count || *count < 0) return std::nullopt;
    return *count;
}

std::optional<ElementId> BusTree::child(ElementId id, int index) {
    const auto count = child_count(id);
    if (!count || index < 0 || index >= *count) return std::nullopt;
    if (nodes_[id].children.empty())
        nodes_[id].children.assign(static_cast<size_t>(*count), kNoNode);
    const auto at = static_cast<size_t>(index);
    if (nodes_[id].children[at] == kNoNode) {
        // This child and the ones after it, by index, in one round trip.
        const size_t end = std::min(nodes_[id].children.size(), at + kPrefetch);
        std::vector<Call> calls;
        for (size_t i = at; i < end && nodes_[id].children[i] == kNoNode; ++i)
            calls.push_back(Bus::get_child_at(nodes_[id].ref, static_cast<int32_t>(i)));
        bus_.batch(calls, timeout());
        const auto first = static_cast<ElementId>(nodes_.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            auto ref = Bus::ref_of(calls[i].reply);
            if (!ref) break;  // a failing child ends the run; it is asked again when reached
            nodes_[id].children[at + i] = add_node(std::move(*ref));
        }
        prefetch(first, static_cast<ElementId>(nodes_.size()));
    }
    if (nodes_[id].children[at] == kNoNode) return std::nullopt;
    return nodes_[id].children[at];
}

bool BusTree::is_shown_text(ElementId id) {
    const Node& n = nodes_[id];
    return n.role && *n.role && n.states && *n.states &&
           Bus::holds(**n.states, ATSPI_STATE_SHOWING) &&
           kind_of_role(**n.role, *n.states) == ElementKind::Text;
}

void BusTree::prefetch(ElementId from, ElementId to) {
    // 1. Role and state of each.
    std::vector<Call> calls;
    for (ElementId id = from; id < to; ++id) {
        calls.push_back(Bus::get_role(nodes_[id].ref));
        calls.push_back(Bus::get_state(nodes_[id].ref));
    }
    bus_.batch(calls, timeout());
    for (ElementId id = from, at = 0; id < to; ++id, at += 2) {
        nodes_[id].role = Bus::role_of(calls[at].reply);
        nodes_[id].states = Bus::states_of(calls[at + 1].reply);
    }
    // 2. Of those showing (never a password field): the number of children, and the name of
    // those whose names the walk gathers.
    calls.clear();
    std::vector<std::pair<ElementId, bool>> asked;  // (element, the name rather than children)
    for (ElementId id = from; id < to; ++id) {
        const Node& n = nodes_[id];
        if (!n.role || !*n.role || !n.states || !*n.states) continue;
        if (!Bus::holds(**n.states, ATSPI_STATE_SHOWING) || **n.role == ATSPI_ROLE_PASSWORD_TEXT)
            continue;
        calls.push_back(Bus::get_property(n.ref, kAccessible, "ChildCount"));
        asked.emplace_back(id, false);
        if (is_gathered(kind_of_role(**n.role, *n.states))) {
            calls.push_back(Bus::get_property(n.ref, kAccessible, "Name"));
            asked.emplace_back(id, true);
        }
    }
    bus_.batch(calls, timeout());
    for (size_t i = 0; i < calls.size(); ++i) {
        Node& n = nodes_[asked[i].first];
        if (asked[i].second) {
            n.name = Bus::string_property(calls[i].reply);
        } else {
            n.child_count = Bus::int_property(calls[i].reply);
        }
    }
    // 3 and 4. Static text that has no name: how much text it holds, then the text (what a
    // page's paragraphs hold).
    std::vector<ElementId> texts;
    for (ElementId id = from; id < to; ++id)
        if (is_shown_text(id) && nodes_[id].name && is_blank(*nodes_[id].name)) texts.push_back(id);
    calls.clear();
    for (ElementId id : texts)
        calls.push_back(Bus::get_property(nodes_[id].ref, kText, "CharacterCount"));
    bus_.batch(calls, timeout());
    std::vector<ElementId> read;
    for (size_t i = 0; i < texts.size(); ++i) {
        nodes_[texts[i]].characters = Bus::int_property(calls[i].reply);
        if (nodes_[texts[i]].characters->value_or(0) > 0) read.push_back(texts[i]);
    }
    calls.clear();
    for (ElementId id : read)
        calls.push_back(
            Bus::get_text(nodes_[id].ref, std::min(**nodes_[id].characters, kTextChars)));
    bus_.batch(calls, timeout());
    for (size_t i = 0; i < read.size(); ++i) nodes_[read[i]].text = Bus::string_of(calls[i].reply);
}

}  // namespace kv::platform::atspi
