#include "engine/thought_check.h"

#include <fmt/format.h>

#include <unordered_set>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/answer_helpers.h"
#include "engine/briefing_text.h"
#include "engine/idle_unload.h"
#include "json/value.h"
#include "privacy/never_capture.h"
#include "runtime/complete.h"
#include "sensitive/redact.h"
#include "state/app_state.h"
#include "store/neighbour_rows.h"
#include "store/settings.h"

namespace kv::engine {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr size_t kLengthChange = 79;
constexpr size_t kEndChars = 40;
constexpr size_t kFewestWords = 6;
constexpr uint32_t kFactLimit = 8;

constexpr std::string_view kInstructions =
    "You compare what a person is typing with facts from their own memory and with their own "
    "stated "
    "principles. Report only clear disagreements about the same thing (a different number, date, "
    "name or "
    "decision) and only clear crossings of a principle. Quote the typed words and the fact or "
    "principle. When "
    "nothing disagrees, return an empty list.";

bool is_sentence_end(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\n';
}

struct Passage {
    std::string text;
    Clock::time_point at;
};

base::Guarded<std::optional<Passage>>& last_passage() {
    static base::Guarded<std::optional<Passage>> value;
    return value;
}

base::Guarded<std::optional<Clock::time_point>>& last_nudge() {
    static base::Guarded<std::optional<Clock::time_point>> value;
    return value;
}

const json::Value& contradictions_schema() {
    static const json::Value schema = json::Value::parse(R"({
        "type": "object",
        "properties": {
            "contradictions": {
                "type": "array",
                "maxItems": 2,
                "items": {
                    "type": "object",
                    "properties": {
                        "you_wrote": {"type": "string", "maxLength": 100},
                        "memory_says": {"type": "string", "maxLength": 100}
                    },
                    "required": ["you_wrote", "memory_says"]
                }
            }
        },
        "required": ["contradictions"]
    })");
    return schema;
}

std::vector<std::string> contradiction_lines(std::string_view answer) {
    std::vector<std::string> lines;
    const std::optional<json::Value> list = answer_list(answer, "contradictions");
    if (!list) return lines;
    for (const json::Value& item : *list) {
        if (!item.is_object()) continue;
        const auto wrote = item.find("you_wrote");
        const auto says = item.find("memory_says");
        if (wrote == item.end() || says == item.end() || !wrote->is_string() || !says->is_string())
            continue;
        lines.push_back(fmt::format("You wrote \"{}\" but your memory says {}",
                                    wrote->get<std::string>(), says->get<std::string>()));
    }
    return lines;
}

// The lines from remembered facts: none without facts, a target or a usable answer.
std::vector<std::string> fact_nudges(state::AppState& state, const ThoughtCheckIo& io,
                                     std::string_view text) {
    // What goes to the fact search and the model is the typed tail with its secrets replaced.
    const std::string tail = sensitive::redact(base::last_chars(text, kTailChars)).text;
    auto hits = base::lock(state.store)->search_facts(tail, kFactLimit);
    if (!hits || hits->empty()) return {};
    std::string model;
    std::vector<std::string> principles;
    {
        auto settings = base::lock(state.settings);
        model = settings->model;
        principles = settings->purposeHow;
    }
    auto target = io.target(state, model);
    if (!target) return {};
    std::string facts;
    for (const store::FactHit& hit : *hits) {
        if (!facts.empty()) facts += '\n';
        facts += fact_line(hit.fact.subject, hit.fact.attribute, hit.fact.value, hit.fact.as_of,
                           hit.title);
    }
    std::string principle_block;
    if (!principles.empty()) {
        principle_block = "\n\nPRINCIPLES (theirs):\n- ";
        for (size_t i = 0; i < principles.size(); ++i)
            principle_block += (i > 0 ? "\n- " : "") + principles[i];
    }
    const std::string message =
        fmt::format("TYPING:\n{}\n\nFACTS:\n{}{}", tail, facts, principle_block);
    touch_model_use();
    auto answer = runtime::complete(*target, system_prompt(kInstructions), message,
                                    contradictions_schema(), kThoughtAnswerTokens);
    if (!answer) return {};
    return contradiction_lines(answer->text);
}

}  // namespace

bool is_new_passage(const std::optional<std::string>& previous, std::string_view text) {
    if (!previous) return true;
    const size_t before = base::char_count(*previous);
    const size_t now = base::char_count(text);
    if ((before > now ? before - now : now - before) > kLengthChange) return true;
    return !text.ends_with(base::last_chars(*previous, kEndChars));
}

std::vector<std::string> repeated_sentences(std::string_view text) {
    std::vector<std::string> repeats;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> listed;
    for (std::string_view piece : base::cut_at_chars(text, is_sentence_end)) {
        const std::string lower = base::to_lower(piece);
        const std::vector<std::string_view> words = base::split_white_space(lower);
        if (words.size() < kFewestWords) continue;
        std::string key;
        for (std::string_view word : words) {
            if (!key.empty()) key += ' ';
            key += word;
        }
        if (seen.insert(key).second) continue;
        if (listed.insert(key).second) repeats.emplace_back(base::trim(piece));
    }
    return repeats;
}

bool thought_check(state::AppState& state, const ThoughtCheckIo& io) {
    store::Settings settings;
    {
        auto held = base::lock(state.settings);
        if (!held->thoughtCheckEnabled) return false;
        settings = *held;
    }
    if (state::is_writing(state)) return false;
    if (auto passage = *base::lock(last_passage()); passage && io.now - passage->at < kPassagePause)
        return false;
    if (auto nudge = *base::lock(last_nudge()); nudge && io.now - *nudge < kNudgePause)
        return false;

    const std::optional<FocusedField> field = io.read_focused ? io.read_focused() : std::nullopt;
    if (!field) return false;
    // A never-captured program or site is not read further, whatever its field holds.
    const std::optional<std::string_view> address =
        field->address ? std::optional<std::string_view>(*field->address) : std::nullopt;
    if (privacy::is_excluded(settings, field->app_name, std::nullopt, address)) return false;
    if (base::char_count(field->text) < kShortestPassage) return false;
    {
        auto passage = base::lock(last_passage());
        const bool fresh = is_new_passage(
            *passage ? std::optional<std::string>((*passage)->text) : std::nullopt, field->text);
        *passage = Passage{field->text, io.now};
        if (!fresh) return false;
    }

    std::vector<std::string> lines = repeated_statement_lines(repeated_sentences(field->text));
    for (std::string& line : fact_nudges(state, io, field->text)) lines.push_back(std::move(line));
    if (lines.empty()) return false;
    *base::lock(last_nudge()) = io.now;
    KV_INFO(kLog, "thought check: {} nudges", lines.size());
    if (io.notch) io.notch("help", "While you write", lines);
    return true;
}

void forget_thought_check() {
    *base::lock(last_passage()) = std::nullopt;
    *base::lock(last_nudge()) = std::nullopt;
}

}  // namespace kv::engine
