#include "engine/followups.h"

#include <fmt/format.h>

#include "base/lock.h"
#include "base/unicode.h"
#include "engine/user_note.h"
#include "runtime/complete.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

constexpr uint32_t kFollowupTokens = 120;
constexpr size_t kAnswerChars = 1'200;
constexpr size_t kMostFollowups = 3;

}  // namespace

const json::Value& followup_schema() {
    static const json::Value schema = json::Value::parse(R"({"type": "object", "properties": {
        "questions": {"type": "array", "items": {"type": "string"}, "maxItems": 3}},
        "required": ["questions"]})");
    return schema;
}

std::string followup_user_text(std::string_view question, std::string_view answer) {
    return fmt::format(
        "They asked: {}\nYou answered: {}\n\nSuggest 3 short follow-up questions they might "
        "naturally ask next, each "
        "under 10 words, about details, people, next steps or timing mentioned in the answer.",
        question, base::first_chars(answer, kAnswerChars));
}

Result<std::vector<std::string>> read_followups(std::string_view reply) {
    const json::Value value = KV_TRY(json::parse_json(reply));
    std::vector<std::string> out;
    const json::Value* questions = json::member(value, "questions");
    if (!questions || !questions->is_array()) return out;
    for (const json::Value& item : *questions) {
        if (out.size() == kMostFollowups) break;
        if (!item.is_string()) continue;
        const std::string_view text = base::trim(item.get_ref<const std::string&>());
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}

Result<std::vector<std::string>> suggest_followups(state::AppState& state, const AskEnv& env,
                                                   std::string_view question,
                                                   std::string_view answer) {
    const std::string model = base::lock(state.settings)->model;
    const runtime::ModelTarget target = KV_TRY(env.target(model));
    const std::string system = fmt::format(
        "You suggest follow-up questions for a personal memory assistant. Plain questions only.{}",
        about_user_prompt());
    auto reply = KV_TRY(runtime::complete(target, system, followup_user_text(question, answer),
                                          followup_schema(), kFollowupTokens));
    return read_followups(reply.text);
}

}  // namespace kv::engine
