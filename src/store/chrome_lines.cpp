#include "store/chrome_lines.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "sensitive/scan_text.h"
#include "store/hash.h"

namespace kv::store {
namespace {

// Box drawing and shapes, private-use icon glyphs, and invisible joiners and selectors.
bool is_stripped(char32_t c) {
    return (c >= 0x2500 && c <= 0x25FF) || (c >= 0xE000 && c <= 0xF8FF) || c == 0x034F ||
           (c >= 0x200B && c <= 0x200D) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFFC;
}

}  // namespace

std::optional<std::string> clean_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool pending_space = false;
    bool alnum = false;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_char(line, pos);
        if (is_stripped(c)) continue;
        if (base::is_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            ++chars;
            pending_space = false;
        }
        out.append(line.substr(start, pos - start));
        ++chars;
        alnum = alnum || base::is_letter_or_digit(c);
    }
    if (!alnum || chars < 3) return std::nullopt;
    if (out.size() == 3 && std::ranges::all_of(out, sensitive::scan::is_ascii_digit))
        return std::nullopt;
    return out;
}

std::string clean_lines(std::string_view text) {
    std::string out;
    std::optional<std::string> previous;
    for (std::string_view line : base::cut_into_lines(text)) {
        auto cleaned = clean_line(line);
        if (!cleaned || cleaned == previous) continue;
        if (previous) out += '\n';
        out += *cleaned;
        previous = std::move(cleaned);
    }
    return out;
}

std::optional<std::string> url_host(std::string_view address) {
    if (address.starts_with("https://")) {
        address.remove_prefix(8);
    } else if (address.starts_with("http://")) {
        address.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    std::string_view host = address.substr(0, address.find_first_of("/?#"));
    while (host.starts_with("www.")) host.remove_prefix(4);
    if (host.empty()) return std::nullopt;
    return base::to_lower(host);
}

std::string line_source(std::string_view app_name, std::optional<std::string_view> address) {
    if (address) {
        if (auto host = url_host(*address)) return std::move(*host);
    }
    return base::to_lower(app_name);
}

bool is_code_or_system_app(std::string_view app_name) {
    constexpr std::array<std::string_view, 9> kApps = {
        "code",
        "xcode",
        "finder",
        "iterm2",
        "cursor",
        "terminal",
        "system settings",
        "Activity Monitor",
        "Visual Studio Code",
    };
    return std::ranges::any_of(
        kApps, [&](std::string_view app) { return sensitive::scan::ascii_iequal(app, app_name); });
}

namespace {

// Whether the line was seen in at least two earlier readings of the source.
bool is_chrome(store::Connection& db, std::string_view source, const std::string& hash) {
    auto query = db.cached("SELECT count FROM source_lines WHERE source = ?1 AND line_hash = ?2");
    if (!query) return false;
    (*query)->bind_all(source, hash);
    auto row = (*query)->step();
    const bool chrome = row && *row && (*query)->int64(0) >= kChromeCount;
    (*query)->reset();
    return chrome;
}

}  // namespace

ChromeReading read_chrome(std::string_view raw_text, std::string_view source,
                          store::Connection& db) {
    ChromeReading reading;
    std::unordered_set<std::string> counted;
    std::unordered_set<std::string> chrome;
    std::optional<std::string> previous;
    for (std::string_view line : base::cut_into_lines(raw_text)) {
        auto cleaned = clean_line(line);
        if (!cleaned) continue;
        if (base::char_count(*cleaned) <= kChromeLineMaxChars) {
            std::string hash = store::sha256_hex(*cleaned);
            if (counted.insert(hash).second) {
                if (is_chrome(db, source, hash)) chrome.insert(hash);
                reading.short_line_hashes.push_back(hash);
            }
            if (chrome.contains(hash)) continue;
        }
        if (cleaned == previous) continue;
        if (previous) reading.clean_text += '\n';
        reading.clean_text += *cleaned;
        previous = std::move(cleaned);
    }
    return reading;
}

std::string drop_chrome_lines(std::string_view raw_text, std::string_view source,
                              store::Connection& db) {
    return read_chrome(raw_text, source, db).clean_text;
}

}  // namespace kv::store
