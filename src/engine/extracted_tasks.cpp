#include "engine/extracted_tasks.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/unicode.h"
#include "base/word_pieces.h"
#include "engine/compare_words.h"
#include "store/normal_forms.h"
#include "store/text_compare.h"

namespace kv::engine {
namespace {

// Openings shown without a trailing blank also match when a letter follows them.
constexpr std::array<std::string_view, 24> kQuestionOpenings = {
    "why ",     "have you", "do you",       "did you",         "are you",    "what ",
    "which ",   "how ",     "please share", "please describe", "describe ",  "explain ",
    "kindly ",  "if yes",   "if no",        "in case",         "tell us",    "mention ",
    "specify ", "select ",  "choose ",      "upload ",         "enter your", "provide your"};

constexpr std::array<std::string_view, 6> kFirstHandKinds = {"chat",    "note",     "email",
                                                             "meeting", "document", "voice note"};

constexpr std::array<std::string_view, 14> kDecisionOpenings = {
    "decided",   "we decided", "it was decided", "the team decided", "agreed",
    "we agreed", "approved",   "decision:",      "decision -",       "finalized",
    "finalised", "concluded",  "resolved:",      "confirmed that"};

constexpr std::array<std::string_view, 92> kActionVerbs = {
    "add",      "apply",     "approve", "arrange", "ask",         "book",     "build",
    "buy",      "call",      "cancel",  "check",   "clean",       "close",    "collect",
    "complete", "configure", "confirm", "contact", "create",      "deliver",  "deploy",
    "design",   "discuss",   "do",      "draft",   "email",       "escalate", "file",
    "finalise", "finalize",  "finish",  "fix",     "follow",      "get",      "go",
    "hand",     "implement", "install", "invite",  "investigate", "look",     "make",
    "meet",     "merge",     "message", "migrate", "move",        "note",     "order",
    "organise", "organize",  "pay",     "ping",    "plan",        "post",     "prepare",
    "present",  "print",     "publish", "raise",   "read",        "record",   "refactor",
    "register", "remind",    "remove",  "renew",   "reply",       "research", "resolve",
    "respond",  "review",    "rotate",  "run",     "schedule",    "send",     "set",
    "share",    "ship",      "sign",    "start",   "submit",      "sync",     "test",
    "text",     "track",     "try",     "update",  "upgrade",     "upload",   "verify",
    "write"};

constexpr std::array<std::string_view, 19> kObligationMarkers = {
    " will ",    " shall ",   " must ",  " should ", " need to ",  " needs to ", " has to ",
    " have to ", " please ",  " to do ", " todo",    " follow up", " follow-up", " action item",
    " due ",     " deadline", " asap ",  " remind ", " pending "};

constexpr std::array<std::string_view, 9> kStateMarkers = {
    " is ",        " are ",      " was ", " were ", " has been ",
    " have been ", " had been ", " has ", " had "};

template <size_t N>
bool opens_with_any(std::string_view text, const std::array<std::string_view, N>& openings) {
    return std::ranges::any_of(openings, [&](std::string_view o) { return text.starts_with(o); });
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    return std::ranges::any_of(
        parts, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::ranges::find(words, text) != words.end();
}

std::string trimmed_string_member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(base::trim(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<ExtractedTask> read_extracted_task(const json::Value& entry) {
    if (entry.is_string()) return ExtractedTask{entry.get<std::string>(), {}, {}};
    if (!entry.is_object()) return std::nullopt;
    ExtractedTask task{trimmed_string_member(entry, "text"), trimmed_string_member(entry, "owner"),
                       trimmed_string_member(entry, "due")};
    if (task.text.empty()) return std::nullopt;
    return task;
}

bool looks_like_question(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    if (trimmed.ends_with('?')) return true;
    if (base::char_count(trimmed) > 140) return true;
    return opens_with_any(base::to_lower(trimmed), kQuestionOpenings);
}

bool is_first_hand_kind(std::string_view kind) {
    return is_one_of(base::to_lower(kind), kFirstHandKinds);
}

std::string_view trim_non_alphanumeric(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t next = start;
        if (base::is_letter_or_digit(base::next_char(text, next))) break;
        start = next;
    }
    size_t end = start;
    for (size_t at = start; at < text.size();)
        if (base::is_letter_or_digit(base::next_char(text, at))) end = at;
    return text.substr(start, end - start);
}

bool is_not_a_task(std::string_view text, std::span<const std::string> decisions) {
    std::string t = base::to_lower(base::trim(text));
    while (!t.empty() && (t.back() == '.' || t.back() == '!')) t.pop_back();
    const std::string s = " " + t + " ";
    const std::vector<std::string_view> words = base::split_white_space(s);
    if (words.empty()) return true;
    if (store::is_commitment_phrase(text)) return false;
    const bool opens_with_verb = is_one_of(trim_non_alphanumeric(words.front()), kActionVerbs);
    if (opens_with_any(t, kDecisionOpenings)) return true;
    if (opens_with_verb) return false;
    if (std::ranges::any_of(
            decisions, [&](const std::string& d) { return store::mostly_same_words(d, text); }))
        return true;
    if (contains_any(s, kObligationMarkers)) return false;
    if (words.size() < 3) return true;
    return contains_any(s, kStateMarkers);
}

GroundedFacts ground_facts(std::vector<store::NewFact> facts, std::string_view source) {
    GroundedFacts out;
    std::set<std::string> kept_keys;
    for (store::NewFact& fact : facts) {
        const std::string value = store::normalise_text(fact.value);
        const std::vector<std::string> subject_words =
            task_words(store::normalise_text(fact.subject));
        const auto found = static_cast<size_t>(std::ranges::count_if(
            subject_words, [&](const std::string& w) { return source.find(w) != source.npos; }));
        const size_t attribute_chars = base::char_count(base::trim(fact.attribute));
        const bool grounded = !value.empty() && base::char_count(value) <= 80 &&
                              source.find(value) != source.npos && !subject_words.empty() &&
                              found * 10 >= subject_words.size() * 7 && attribute_chars >= 1 &&
                              attribute_chars <= 40;
        if (!grounded) {
            ++out.dropped;
            continue;
        }
        if (!kept_keys.insert(store::fact_key(fact.subject, fact.attribute)).second) continue;
        fact.subject = std::string(base::trim(fact.subject));
        fact.attribute = base::to_lower(base::trim(fact.attribute));
        fact.value = std::string(base::trim(fact.value));
        if (fact.owner != "mine" && fact.owner != "theirs") fact.owner = store::kDefaultFactOwner;
        if (fact.stance != "asked" && fact.stance != "agreed" && fact.stance != "proposed")
            fact.stance = store::kDefaultFactStance;
        out.kept.push_back(std::move(fact));
    }
    return out;
}

std::string fact_owner(std::string_view owner, std::string_view subject,
                       const std::optional<std::string>& user_name) {
    if (owner == "mine" || owner == "theirs") return std::string(owner);
    const std::string lower = base::to_lower(base::trim(subject));
    if (lower == "me" || lower.starts_with("my ") || lower.starts_with("i ")) return "mine";
    if (user_name) {
        const std::string_view name = base::trim(*user_name);
        // As whole words: "Ann" does not own "Joanne's budget", "Jo" owns "Jo's team".
        if (base::char_count(name) >= 2 && base::names_in_words(lower, name)) return "mine";
    }
    return std::string(store::kDefaultFactOwner);
}

}  // namespace kv::engine
