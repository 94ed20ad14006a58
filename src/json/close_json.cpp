#include "json/close_json.h"

#include <vector>

#include "base/unicode.h"

namespace kv::json {
namespace {

void trim_white_space(std::string& out) {
    out.resize(base::trim_end(out).size());
}

// Every such character at the end, one after the other; white space between them stays.
void trim_trailing(std::string& out, char c) {
    while (!out.empty() && out.back() == c) out.pop_back();
}

void trim_white_space_then_commas(std::string& out) {
    trim_white_space(out);
    trim_trailing(out, ',');
}

}  // namespace

std::string close_json(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::vector<char> open;
    JsonStringTracker strings;
    size_t string_start = 0;
    for (char c : text) {
        switch (strings.next(c)) {
            case JsonStringTracker::Place::OpeningQuote:
                string_start = out.size();
                break;
            case JsonStringTracker::Place::InString:
                break;
            case JsonStringTracker::Place::Outside:
                if (c == '[' || c == '{') {
                    open.push_back(c);
                } else if ((c == ']' || c == '}') && !open.empty()) {
                    open.pop_back();  // kinds are not matched: a mismatched text stays invalid
                }
                break;
        }
        out.push_back(c);
    }

    if (strings.in_string()) {
        // The cut string goes, and with it the key whose value it was.
        out.resize(string_start);
        trim_white_space(out);
        trim_trailing(out, ':');
        trim_white_space(out);
        if (out.ends_with('"')) {
            const size_t key_start = out.size() >= 2 ? out.rfind('"', out.size() - 2) : out.npos;
            out.resize(key_start == out.npos ? 0 : key_start);
            trim_white_space_then_commas(out);
        }
    }

    trim_white_space_then_commas(out);
    if (out.ends_with(':')) {
        // A key without its value.
        const size_t key_end = out.size() >= 2 ? out.rfind('"', out.size() - 2) : out.npos;
        const size_t key_start =
            key_end != out.npos && key_end > 0 ? out.rfind('"', key_end - 1) : out.npos;
        if (key_end != out.npos && key_start != out.npos) {
            out.resize(key_start);
            trim_white_space_then_commas(out);
        }
    }

    trim_white_space(out);
    // Containers opened just before the cut go, but never the outermost one.
    while (open.size() >= 2 && (out.ends_with('[') || out.ends_with('{'))) {
        out.pop_back();
        trim_white_space_then_commas(out);
        open.pop_back();
        trim_white_space(out);
    }

    for (auto it = open.rbegin(); it != open.rend(); ++it) out.push_back(*it == '{' ? '}' : ']');
    return out;
}

}  // namespace kv::json
