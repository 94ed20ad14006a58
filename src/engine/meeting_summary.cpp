#include "engine/meeting_summary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/local_days.h"
#include "base/log.h"
#include "base/unicode.h"
#include "state/app_state.h"
#include "store/meetings.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr int64_t kMinuteMs = 60'000;

std::string joined(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

Result<std::string> meeting_summary(state::AppState& state, int64_t meeting_id, bool transcript) {
    auto store = base::lock(state.store);
    const std::optional<store::Meeting> found = KV_TRY(store->find_meeting(meeting_id));
    if (!found) return fail("no such meeting");
    const store::Meeting& meeting = *found;
    const std::optional<store::MemoryCard> card =
        KV_TRY(store->card_for_activity(meeting.activity_id));

    std::string duration;
    if (meeting.ended_at) {
        const int64_t minutes =
            std::max<int64_t>(1, (*meeting.ended_at - meeting.started_at) / kMinuteMs);
        duration = fmt::format(" · {} min", minutes);
    }
    std::string out = fmt::format("# {}\n\n{}{}\n\n", card ? card->title : meeting.title,
                                  base::local_datetime(meeting.started_at), duration);
    if (!meeting.attendees.empty())
        out += fmt::format("**Attendees:** {}\n\n", joined(meeting.attendees));
    const std::string_view notes = base::trim(meeting.notes);
    if (!notes.empty()) out += fmt::format("{}\n\n", notes);
    if (card) {
        if (notes.empty()) out += fmt::format("{}\n\n", card->summary);
        if (!card->people.empty()) out += fmt::format("**People:** {}\n\n", joined(card->people));
        if (!card->organizations.empty())
            out += fmt::format("**Organisations:** {}\n\n", joined(card->organizations));
        if (!card->numbers.empty() || !card->dates.empty()) {
            std::vector<std::string> figures = card->numbers;
            figures.insert(figures.end(), card->dates.begin(), card->dates.end());
            out += fmt::format("**Figures and dates:** {}\n\n", joined(figures));
        }
    }
    const std::vector<std::string> tasks =
        KV_TRY(store->task_texts_of_activity(meeting.activity_id));
    if (!tasks.empty() && notes.find("Action items") == std::string_view::npos) {
        out += "**Action items**\n";
        for (const std::string& task : tasks) out += fmt::format("- [ ] {}\n", task);
        out += "\n";
    }
    if (transcript) {
        const std::string text =
            KV_TRY(store->snapshot_texts(meeting.activity_id, kSummaryTranscriptBudget));
        out += fmt::format("---\n\n**Transcript**\n\n{}\n\n", text);
    }
    out += fmt::format("---\nPrepared with Kovalune, the memory that stays on this computer · {}\n",
                       kProductAddress);
    return out;
}

std::string file_safe_name(std::string_view text) {
    std::string out(text);
    std::ranges::replace_if(
        out, [](char c) { return c == '/' || c == ':' || c == '\\'; }, '-');
    return out;
}

void save_markdown_copy(state::AppState& state, std::string_view kind, std::string_view title,
                        std::string_view body) {
    const std::string root(base::trim(base::lock(state.settings)->markdownFolder));
    if (root.empty()) return;
    const fs::path folder = fs::path(root) / "Kovalune" / std::string(kind);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        KV_WARN(kLog, "markdown export: {}", ec.message());
        return;
    }
    const fs::path file = folder / fmt::format("{}.md", base::trim(file_safe_name(title)));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    // The folder, not the file: the file is named after a meeting's (a calendar event's) title.
    if (!out) KV_WARN(kLog, "markdown export: could not write into {}", folder.string());
}

std::string meeting_copy_name(int64_t started_at, std::string_view title) {
    std::string stamp(base::first_chars(base::local_datetime(started_at), 16));
    std::ranges::replace(stamp, ':', '.');
    return fmt::format("{} {}", stamp, title);
}

}  // namespace kv::engine
