#include "engine/meeting_notes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "base/unicode.h"
#include "engine/bundled_runtime.h"
#include "engine/engine_choice.h"
#include "engine/idle_unload.h"
#include "engine/user_note.h"
#include "json/close_json.h"
#include "runtime/complete.h"
#include "state/app_state.h"
#include "store/meetings.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr size_t kWholeTranscriptChars = 14'000;
constexpr size_t kEndChars = 5'000;
constexpr size_t kMiddleHalf = 2'000;
constexpr std::string_view kCutMark = "\n[…]\n";
constexpr size_t kShortestEntry = 4;

std::string trimmed(std::string_view text) {
    return std::string(base::trim(text));
}

std::string string_at(const json::Value& item, const char* key) {
    if (!item.is_object()) return {};
    auto found = item.find(key);
    return found != item.end() && found->is_string() ? trimmed(found->get_ref<const std::string&>())
                                                     : std::string();
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

json::Value text_property(int length) {
    return {{"type", "string"}, {"maxLength", length}};
}

json::Value list_property(int items, const json::Value& item) {
    return {{"type", "array"}, {"maxItems", items}, {"items", item}};
}

void append_list(std::string& out, std::string_view heading,
                 const std::vector<std::string>& entries) {
    if (entries.empty()) return;
    out += fmt::format("**{}**\n", heading);
    for (const std::string& entry : entries) out += fmt::format("- {}\n", entry);
    out += "\n";
}

Result<json::Value> read_answer(std::string_view text) {
    const std::string closed = json::close_json(text);
    try {
        return json::Value::parse(closed);
    } catch (const std::exception& e) {
        return fail(notes_unreadable(e.what()));
    }
}

}  // namespace

std::string transcript_you_note(std::string_view name) {
    return fmt::format(" 'You' in the transcript is {}.", name);
}

std::string notes_unreadable(std::string_view error) {
    return fmt::format("notes were not readable: {}", error);
}

std::vector<std::string> json_string_list(const json::Value& value, std::string_view key) {
    std::vector<std::string> out;
    if (!value.is_object()) return out;
    auto found = value.find(key);
    if (found == value.end() || !found->is_array()) return out;
    for (const json::Value& element : *found) {
        if (!element.is_string()) continue;
        std::string entry = trimmed(element.get_ref<const std::string&>());
        if (base::char_count(entry) >= kShortestEntry) out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> action_item_line(const json::Value& item) {
    const std::string what = string_at(item, "what");
    if (base::char_count(what) < kShortestEntry) return std::nullopt;
    const std::string who = string_at(item, "who");
    std::string when = string_at(item, "when");
    if (starts_with(when, "by ") || starts_with(when, "By "))
        when = trimmed(std::string_view(when).substr(3));
    const std::string lower_what = base::to_lower(what);
    std::string line;
    if (!who.empty() && !starts_with(lower_what, base::to_lower(who))) line += who + ": ";
    line += what;
    if (!when.empty() && lower_what.find(base::to_lower(when)) == std::string::npos)
        line += fmt::format(" (by {})", when);
    return line;
}

std::string notes_transcript(std::string_view transcript) {
    const size_t n = base::char_count(transcript);
    if (n <= kWholeTranscriptChars) return std::string(transcript);
    // Whole characters: the middle's bounds are found by counting from the start.
    const std::string_view head = base::first_chars(transcript, kEndChars);
    const std::string_view before_middle = base::first_chars(transcript, n / 2 - kMiddleHalf);
    const std::string_view middle =
        base::first_chars(transcript.substr(before_middle.size()), 2 * kMiddleHalf);
    const std::string_view tail = base::last_chars(transcript, kEndChars);
    return fmt::format("{}{}{}{}{}", head, kCutMark, middle, kCutMark, tail);
}

json::Value notes_schema() {
    const json::Value item = {
        {"type", "object"},
        {"properties",
         {{"who", text_property(40)}, {"what", text_property(160)}, {"when", text_property(40)}}},
        {"required", json::Value::array({"who", "what", "when"})}};
    return {{"type", "object"},
            {"properties",
             {{"summary", text_property(700)},
              {"key_points", list_property(6, text_property(160))},
              {"decisions", list_property(5, text_property(160))},
              {"action_items", list_property(8, item)},
              {"open_questions", list_property(4, text_property(160))}}},
            {"required", json::Value::array({"summary", "key_points", "decisions", "action_items",
                                             "open_questions"})}};
}

std::string notes_system_text(const std::optional<std::string>& name) {
    std::string text =
        "You write meeting notes from a transcript. 'You' is the user, 'Others' the other side.";
    if (name) text += transcript_you_note(*name);
    text +=
        " Only what was said: no invention, no filler. Summary: three to five sentences on what "
        "the meeting was "
        "about and where it landed. Key points: the substantive things said. Decisions: only "
        "things actually "
        "agreed. Action items: who owes what by when ('' when no date was said). Open questions: "
        "raised and not "
        "settled. Use the transcript's own names, figures and dates.";
    return text;
}

std::string render_notes(const json::Value& answer) {
    std::string out;
    const std::string summary = string_at(answer, "summary");
    if (!summary.empty()) out += summary + "\n\n";
    append_list(out, "Key points", json_string_list(answer, "key_points"));
    append_list(out, "Decisions", json_string_list(answer, "decisions"));
    append_list(out, "Open questions", json_string_list(answer, "open_questions"));
    if (answer.is_object()) {
        auto items = answer.find("action_items");
        if (items != answer.end() && items->is_array()) {
            std::vector<std::string> lines;
            for (const json::Value& item : *items)
                if (auto line = action_item_line(item)) lines.push_back(std::move(*line));
            if (!lines.empty()) {
                out += "**Action items**\n";
                for (const std::string& line : lines) out += fmt::format("- [ ] {}\n", line);
                out += "\n";
            }
        }
    }
    return trimmed(out);
}

Result<std::string> write_meeting_notes(state::AppState& state, int64_t meeting_id,
                                        const NotesTarget& target) {
    const std::optional<store::Meeting> found =
        KV_TRY(base::lock(state.store)->find_meeting(meeting_id));
    if (!found) return fail("no such meeting");
    const store::Meeting& meeting = *found;
    const std::string transcript = KV_TRY(
        base::lock(state.store)->snapshot_texts(meeting.activity_id, kNotesTranscriptBudget));
    if (base::char_count(transcript) < kNotesShortestTranscript) return fail("too short for notes");

    const std::string model = base::lock(state.settings)->model;
    const runtime::ModelTarget destination = KV_TRY(target(model));

    const std::string system = notes_system_text(user_name()) + about_user_prompt();
    const std::string people =
        meeting.attendees.empty()
            ? std::string()
            : fmt::format("PEOPLE ON THE CALL: {}\n\n", fmt::join(meeting.attendees, ", "));
    const std::string user = fmt::format("MEETING: {}\n{}TRANSCRIPT:\n{}", meeting.title, people,
                                         notes_transcript(transcript));

    Result<runtime::Completion> answer = [&] {
        // Background model work holds back, and the thought check stands aside, while the notes'
        // call runs.
        const state::ModelInUse busy(state);
        const state::WritingGuard writing(state);
        touch_model_use();
        return runtime::complete(destination, system, user, notes_schema(), kNotesTokens);
    }();
    if (!answer) return fail(answer.error());
    const json::Value value = KV_TRY(read_answer(answer->text));
    std::string notes = render_notes(value);
    if (notes.empty()) return fail("nothing to note");
    KV_TRY(base::lock(state.store)->set_meeting_notes(meeting_id, notes, meeting.attendees));
    return notes;
}

NotesTarget program_notes_target(state::AppState& state, vault::Vault& vault) {
    return [&state, &vault](std::string_view model) {
        return model_target(state, vault, model, Purpose::Ask);
    };
}

Result<std::string> meeting_notes(state::AppState& state, vault::Vault& vault, int64_t meeting_id) {
    return write_meeting_notes(state, meeting_id, program_notes_target(state, vault));
}

}  // namespace kv::engine
