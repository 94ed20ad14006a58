#include "engine/live_help.h"

#include <fmt/format.h>

#include <exception>

#include "base/clock.h"
#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/bundled_runtime.h"
#include "engine/engine_choice.h"
#include "engine/idle_unload.h"
#include "engine/long_strings.h"
#include "engine/prompt_pieces.h"
#include "engine/query_embedding.h"
#include "engine/user_note.h"
#include "runtime/complete.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/facts.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr size_t kTopicsSearched = 2;
constexpr size_t kRecallSummaryChars = 180;
constexpr size_t kLastTimeChars = 110;

base::Guarded<size_t>& help_mark() {
    static base::Guarded<size_t> mark{0};
    return mark;
}

json::Value string_list(int length) {
    return {
        {"type", "array"}, {"maxItems", 3}, {"items", {{"type", "string"}, {"maxLength", length}}}};
}

// The strings of more than three characters, as they stand.
json::Value read_answer(std::string_view text) {
    try {
        return json::Value::parse(text);
    } catch (const std::exception&) {
        return json::Value::object();
    }
}

}  // namespace

json::Value live_help_schema() {
    return {{"type", "object"},
            {"properties",
             {{"questions_for_me", string_list(120)},
              {"decisions", string_list(120)},
              {"commitments", string_list(120)},
              {"dates", string_list(60)},
              {"topics", string_list(60)}}},
            {"required", json::Value::array(
                             {"questions_for_me", "decisions", "commitments", "dates", "topics"})}};
}

std::string_view live_help_prompt() {
    return "You read the latest minute of a live meeting transcript ('You' is the user, 'Others' "
           "the other side). "
           "Return only what is there: questions the others put to the user, decisions the group "
           "settled on, "
           "commitments or action items anyone took (who does what, by when), dates or deadlines "
           "mentioned, and "
           "the two or three names or topics the user might need to recall. Short phrases, the "
           "transcript's own "
           "words, no invention.";
}

std::optional<meetings::PillRecall> pill_live_recalls(state::AppState& state,
                                                      std::string_view topic, int64_t cutoff) {
    const std::optional<std::vector<float>> vector = embed_query(state, topic);
    auto cards = base::lock(state.store)->search_memories(topic, vector, true, 4, std::nullopt);
    if (!cards) return std::nullopt;
    for (const store::MemoryCard& card : *cards) {
        if (card.started_at >= cutoff) continue;
        return meetings::PillRecall{
            std::string(topic), card.title,
            std::string(base::first_chars(card.summary, kRecallSummaryChars)), card.started_at,
            card.activity_id};
    }
    return std::nullopt;
}

bool live_meeting_help(state::App& app, state::AppState& state, const HelpTarget& target,
                       int64_t now) {
    bool recording = false;
    std::string live_text;
    {
        auto status = base::lock(*state.recording);
        recording = status->recording;
        live_text = status->live_text;
    }
    if (!recording) {
        *base::lock(help_mark()) = 0;
        return false;
    }
    const size_t count = base::char_count(live_text);
    if (count < *base::lock(help_mark()) + kHelpStepChars) return false;
    if (state.model_in_use.load()) return false;
    const std::string model = base::lock(state.settings)->model;
    Result<runtime::ModelTarget> destination = target(model);
    if (!destination) return false;
    *base::lock(help_mark()) = count;

    const std::string transcript(base::last_chars(live_text, kHelpTranscriptChars));
    touch_model_use();
    const std::string system = std::string(live_help_prompt()) + about_user_prompt();
    Result<runtime::Completion> answer =
        runtime::complete(*destination, system, fmt::format("TRANSCRIPT:\n{}", transcript),
                          live_help_schema(), kHelpTokens);
    if (!answer) return false;
    const json::Value value = read_answer(answer->text);
    const std::vector<std::string> questions = long_strings(value, "questions_for_me");
    const std::vector<std::string> decisions = long_strings(value, "decisions");
    const std::vector<std::string> commitments = long_strings(value, "commitments");
    const std::vector<std::string> dates = long_strings(value, "dates");
    const std::vector<std::string> topics = long_strings(value, "topics");

    std::vector<std::string> lines;
    for (const std::string& q : questions) lines.push_back(fmt::format("They asked: {}", q));
    for (const std::string& c : commitments) lines.push_back(fmt::format("Committed: {}", c));
    for (const std::string& d : dates) lines.push_back(fmt::format("Date: {}", d));

    std::optional<int64_t> meeting_id;
    int64_t started_at = now;
    {
        auto status = base::lock(*state.recording);
        meeting_id = status->meeting_id;
        started_at = status->started_at.value_or(now);
    }
    std::vector<meetings::PillRecall> recalls;
    for (size_t i = 0; i < topics.size() && i < kTopicsSearched; ++i)
        if (auto recall = pill_live_recalls(state, topics[i], started_at - kRecallBeforeMs))
            recalls.push_back(std::move(*recall));
    const meetings::PillLiveFeed feed = meetings::update_pill_live_feed(
        meeting_id, decisions, commitments, questions, recalls, now);
    (void)app.host().emit("pill-live", shell::Payload::parse(json::to_text(feed)));

    for (const std::string& d : decisions) lines.push_back(fmt::format("Decided: {}", d));
    for (size_t i = 0; i < topics.size() && i < kTopicsSearched; ++i) {
        const std::string& topic = topics[i];
        if (auto facts = base::lock(state.store)->search_facts(topic, 2))
            for (const store::FactHit& hit : *facts)
                lines.push_back(fmt::format("You know: {} {} {} (as of {})", hit.fact.subject,
                                            hit.fact.attribute, hit.fact.value,
                                            base::local_day(hit.fact.as_of)));
        if (auto found = base::lock(state.store)
                             ->search_memories(topic, std::nullopt, true, 1, std::nullopt);
            found && !found->empty())
            lines.push_back(fmt::format("Last time on {}: {} ({})", topic,
                                        base::first_chars(found->front().summary, kLastTimeChars),
                                        when_label(found->front().started_at, now)));
    }
    if (lines.size() > kHelpLines) lines.resize(kHelpLines);
    if (!lines.empty()) {
        KV_INFO(kLog, "meeting help: {} lines", lines.size());
        app.windows().notch_update("help", "Meeting help", lines);
    }
    return true;
}

bool live_meeting_help(state::App& app, state::AppState& state) {
    return live_meeting_help(
        app, state,
        [&](std::string_view model) {
            return model_target(state, app.keyring(), model, Purpose::Write);
        },
        base::now_ms());
}

void reset_help_mark() {
    *base::lock(help_mark()) = 0;
}

}  // namespace kv::engine
