#include "engine/scope_check.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "engine/prompt_pieces.h"
#include "engine/user_note.h"
#include "json/close_json.h"
#include "runtime/complete.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr uint32_t kScopeTokens = 320;
constexpr size_t kSourcesChars = 4'000;
constexpr size_t kRewriteAboveChars = 20;

constexpr std::string_view kScopeOpening =
    "You check whether an answer respects the question's explicit constraints.";
constexpr std::string_view kScopeRules =
    " Most answers are fine: ok=true unless the FIRST sentence clearly presents a figure, date or "
    "event from outside "
    "the stated time window, attributes to the named person something the sources attribute to "
    "someone else, or "
    "gives a different figure than a stated answer the constraints name (\"the sources state the "
    "answer "
    "outright\"). Hedging, missing detail or a different reading of a word are not violations; "
    "\"owe\" covers "
    "commitments and tasks, not only money. When ok=false, rewrite in the same voice, two or three "
    "sentences: first "
    "what the sources do or do not show for exactly what was asked, then the related fact labelled "
    "for what it is "
    "(say what it actually is; do not copy any template), keeping the [n] citations and every "
    "correct detail of "
    "the original. Otherwise rewrite is empty.";

}  // namespace

const json::Value& scope_schema() {
    static const json::Value schema = json::Value::parse(R"({"type": "object", "properties": {
        "ok": {"type": "boolean"},
        "reason": {"type": "string", "maxLength": 200},
        "rewrite": {"type": "string", "maxLength": 700}},
        "required": ["ok", "reason", "rewrite"]})");
    return schema;
}

std::string scope_system_text() {
    std::string person;
    if (const auto name = prompt_user_name())
        person = fmt::format(
            " The person asking is {0}: \"I\", \"me\", \"my\" and \"you\" all mean {0}, and "
            "anything the sources "
            "attribute to {0} is theirs.",
            *name);
    return fmt::format("{}{}{}{}", kScopeOpening, person, kScopeRules, about_user_prompt());
}

std::string scope_user_text(std::string_view question, const QuestionConstraints& constraints,
                            std::string_view answer, std::string_view sources_text,
                            std::string_view pinned_text) {
    std::string outright;
    if (!base::is_blank(pinned_text))
        outright = fmt::format(
            "WHAT THE SOURCES STATE OUTRIGHT (these are in the sources; an answer that uses them "
            "is correct):\n{}\n",
            pinned_text);
    return fmt::format("QUESTION: {}\n{}\n\nANSWER:\n{}\n\n{}SOURCES:\n{}", question,
                       constraints_text(constraints), answer, outright,
                       base::first_chars(sources_text, kSourcesChars));
}

ScopeVerdict read_scope_reply(std::string_view reply, std::string_view answer) {
    auto parsed = json::parse_json(json::close_json(reply));
    const json::Value value = parsed ? *parsed : json::Value::object();
    const json::Value* ok = json::member(value, "ok");
    const bool fine = !(ok && ok->is_boolean() && !ok->get<bool>());
    const json::Value* rewrite = json::member(value, "rewrite");
    const std::string_view text = rewrite && rewrite->is_string()
                                      ? base::trim(rewrite->get_ref<const std::string&>())
                                      : std::string_view();
    if (fine || base::char_count(text) <= kRewriteAboveChars) return {std::string(answer), false};
    return {std::string(text), true};
}

ScopeVerdict scope_check(const runtime::ModelTarget& target, std::string_view question,
                         const QuestionConstraints& constraints, std::string_view answer,
                         std::string_view sources_text, std::string_view pinned_text) {
    auto reply =
        runtime::complete(target, scope_system_text(),
                          scope_user_text(question, constraints, answer, sources_text, pinned_text),
                          scope_schema(), kScopeTokens);
    if (!reply) {
        KV_WARN(kLog, "ask: scope check failed: {}", reply.error());
        return {std::string(answer), false};
    }
    ScopeVerdict verdict = read_scope_reply(reply->text, answer);
    // The model's reason may quote the answer or the sources: it stays out of the log.
    if (verdict.rewrote) KV_INFO(kLog, "ask: scope check rewrote the answer");
    return verdict;
}

}  // namespace kv::engine
