#include "engine/meter_retro.h"

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/extraction_request.h"
#include "meter/meter.h"
#include "state/app_state.h"
#include "store/neighbour_rows.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
// What a memory's answer adds to its stored text, for the estimate of the answer's size.
constexpr uint64_t kAnswerOverheadChars = 250;

}  // namespace

void meter_retro(state::AppState& state) {
    meter_retro(state, base::now_ms());
}

void meter_retro(state::AppState& state, int64_t now) {
    if (!meter::is_on()) return;
    const fs::path marker = state.db_path.parent_path() / kRetroDoneFile;
    std::error_code ec;
    if (fs::exists(marker, ec)) return;

    auto rows = base::lock(state.store)->activities_with_memories_since(now - kRetroSpanMs);
    if (!rows) {
        KV_WARN(kLog, "meter: retro rows: {}", rows.error());
        return;
    }
    const uint64_t system_chars = extraction_prompt_chars();
    for (const auto& row : *rows) {
        auto text = base::lock(state.store)->snapshot_texts(row.id, kActivityTextBudget);
        const std::string activity_text = text ? std::move(*text) : std::string();
        const store::ActivityForMemory activity{.id = row.id,
                                                .app_name = row.app_name,
                                                .window_title = row.window_title,
                                                .url = row.url,
                                                .started_at = row.started_at,
                                                .ended_at = row.ended_at,
                                                .scope = row.scope};
        meter::record(meter::MeterEvent{
            .src = "retro",
            .app = row.app_name,
            .text = activity_text,
            .kind = row.kind,
            .activity = row.id,
            .at = row.started_at,
            .ended = row.ended_at,
            .prompt_chars = base::char_count(activity_block(activity, activity_text)),
            .output_chars = row.text_chars + kAnswerOverheadChars,
            .model_ms = 0,
            .confidence = row.confidence,
            .output_estimated = true,
            .keep = row.keep,
            .system_chars = system_chars,
        });
    }
    std::ofstream(marker, std::ios::binary) << rows->size();
    KV_INFO(kLog, "meter: wrote {} activities from the last week", rows->size());
}

}  // namespace kv::engine
