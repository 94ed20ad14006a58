#include "meetings/transcribe.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "meetings/wav.h"
#include "platform/process.h"

namespace kv::meetings {
namespace {

namespace fs = std::filesystem;
constexpr std::chrono::milliseconds kBaseTimeout{120'000};
constexpr std::array<std::string_view, 6> kFillers = {
    "you", "music", "silence", "thank you", "blank_audio", "thanks for watching"};

// A bracketed tag such as "[BLANK_AUDIO]", "(music)" or "*laughs*": the pair around the text
// with no closing mark between.
bool is_tag(std::string_view text) {
    if (text.size() <= 2) return false;
    constexpr std::array<std::pair<char, char>, 3> kPairs = {{{'*', '*'}, {'[', ']'}, {'(', ')'}}};
    for (auto [open, close] : kPairs) {
        if (text.front() != open || text.back() != close) continue;
        if (text.substr(1, text.size() - 2).find(close) == std::string_view::npos) return true;
    }
    return false;
}

bool is_filler(std::string_view text) {
    const std::string lower = base::to_lower(trim_marks(text));
    if (lower.empty()) return true;
    for (std::string_view filler : kFillers)
        if (lower == filler) return true;
    return lower.starts_with("subtitles by") || lower.starts_with("subs by");
}

// A JSON integer from 0 to the largest signed 64-bit value; 0 for anything else.
int64_t offset_of(const nlohmann::json& element, const char* key) {
    auto offsets = element.find("offsets");
    if (offsets == element.end() || !offsets->is_object()) return 0;
    auto value = offsets->find(key);
    if (value == offsets->end()) return 0;
    if (value->is_number_unsigned()) {
        const uint64_t v = value->get<uint64_t>();
        return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? static_cast<int64_t>(v)
                   : 0;
    }
    if (value->is_number_integer()) return std::max<int64_t>(value->get<int64_t>(), 0);
    return 0;
}

std::string shown_name(const fs::path& path) {
    return base::utf8_lossy(path.filename().string());
}

}  // namespace

std::chrono::milliseconds transcribe_timeout(uint64_t wav_bytes) {
    return kBaseTimeout + std::chrono::milliseconds(3 * (wav_bytes / kBytesPerMs));
}

std::string_view trim_marks(std::string_view text) {
    constexpr std::string_view kMarks = ".!()[]";
    const size_t first = text.find_first_not_of(kMarks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kMarks) - first + 1);
}

std::vector<Segment> drop_repeated_segments(std::vector<Segment> segments) {
    std::vector<Segment> kept;
    int run = 0;
    for (Segment& s : segments) {
        if (!kept.empty() && s.text == kept.back().text) {
            if (++run >= 2) continue;
        } else {
            run = 0;
        }
        kept.push_back(std::move(s));
    }
    return kept;
}

Result<std::vector<Segment>> read_transcription(std::string_view json_text,
                                                std::string_view file_name) {
    nlohmann::json result;
    try {
        result = nlohmann::json::parse(base::utf8_lossy(json_text));
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    const auto elements = result.is_object() ? result.find("transcription") : result.end();
    // A result without its array is no silence: the audio stays and the meeting can be
    // processed again.
    if (!result.is_object() || elements == result.end() || !elements->is_array())
        return fail(fmt::format("the speech model wrote no transcription for {}", file_name));
    std::vector<Segment> segments;
    for (const nlohmann::json& element : *elements) {
        if (!element.is_object()) continue;
        auto text_value = element.find("text");
        if (text_value == element.end() || !text_value->is_string()) continue;
        const std::string_view text = base::trim(text_value->get_ref<const std::string&>());
        if (text.empty() || is_tag(text) || is_filler(text)) continue;
        segments.push_back(
            Segment{"", std::string(text), offset_of(element, "from"), offset_of(element, "to")});
    }
    return drop_repeated_segments(std::move(segments));
}

Result<std::vector<Segment>> transcribe(const fs::path& program, const fs::path& model,
                                        const fs::path& wav, std::string_view language,
                                        std::optional<std::chrono::milliseconds> timeout) {
    std::error_code ec;
    const uint64_t size = fs::file_size(wav, ec);
    if (ec || size < kShortestTranscribedBytes) return std::vector<Segment>{};
    (void)repair_wav_header(wav);

    fs::path base = wav;
    base.replace_extension();
    platform::SpawnOptions options;
    options.argv = {program.string(),
                    "-m",
                    model.string(),
                    "-f",
                    wav.string(),
                    "-oj",
                    "-of",
                    base.string(),
                    "-l",
                    std::string(language),
                    "-np",
                    "-t",
                    "4",
                    "-bs",
                    "1",
                    "-bo",
                    "1"};
    auto child = platform::spawn(options);
    if (!child) return fail(fmt::format("could not run the speech model: {}", child.error()));
    const std::chrono::milliseconds limit = timeout.value_or(transcribe_timeout(size));
    auto exit = child->wait_for(limit);
    if (!exit) {
        child->kill();
        return fail(fmt::format("the speech model did not finish within {} s and was stopped",
                                limit.count() / 1000));
    }
    if (!exit->success()) return fail(fmt::format("speech model failed ({})", exit->describe()));

    fs::path result = base;
    result += ".json";
    if (!fs::exists(result, ec))
        return fail(fmt::format("the speech model could not read {}", shown_name(wav)));
    std::ifstream in(result, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad() || !in.is_open())
        return fail(std::error_code(errno, std::generic_category()).message());
    return read_transcription(text, shown_name(wav));
}

}  // namespace kv::meetings
