// What the notch says about the window in front, in one quick call: the program and title,
// the most useful earlier memory from the same program on the same subject, the first person
// the title names with what is still open with them, and the names most often met with what
// the title names. Reads only; never fails (a lookup that goes wrong leaves its part empty).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/observation.h"
#include "json/record.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr size_t kNotchSummaryChars = 180;

struct NotchMemory {
    std::string title;
    std::string summary;
    int64_t at = 0;
    int64_t activity_id = 0;

    bool operator==(const NotchMemory&) const = default;
    static const json::Record<NotchMemory>& json_record();
};

struct NotchPerson {
    int64_t id = 0;
    std::string name;
    std::vector<std::string> owed;
    std::optional<std::string> last_title;
    std::optional<int64_t> last_at;

    bool operator==(const NotchPerson&) const = default;
    static const json::Record<NotchPerson>& json_record();
};

struct NotchContext {
    std::string app;
    std::string title;
    std::optional<std::string> url;  // always null: the address is read only to test it
    std::optional<NotchMemory> last;
    std::optional<NotchPerson> person;
    std::vector<std::pair<std::string, int64_t>> connects;
    std::vector<std::string> notch_apps;  // always empty

    bool operator==(const NotchContext&) const = default;
};
void write_json(json::Writer& w, const NotchContext& context);

// The subject of a window title: before the first "|", "–" or "—", trimmed, and before the
// last " - " of that.
[[nodiscard]] std::string title_topic(std::string_view title);
// The pieces of a title between "(", ")", ",", "-", ":", "|", "–" and "—", trimmed.
[[nodiscard]] std::vector<std::string> title_pieces(std::string_view title);

// The window in front read quickly: no text, and its address only where capture reads one (a
// browser's only while `read_browser_text` is on); none when there is none.
using QuickWindow = std::function<std::optional<capture::Observation>(bool read_browser_text)>;
[[nodiscard]] QuickWindow system_quick_window();

[[nodiscard]] NotchContext notch_context_of(state::AppState& state, const QuickWindow& window,
                                            int64_t now);
[[nodiscard]] NotchContext notch_context(state::AppState& state);

}  // namespace kv::commands
