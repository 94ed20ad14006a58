#include "files/document_text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "files/file_kinds.h"
#include "files/tool_run.h"
#include "files/walk.h"
#include "shots/shots.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

class PathCell {
  public:
    void set_once(std::optional<fs::path> value) {
        std::call_once(once_, [&] { value_ = std::move(value); });
    }
    [[nodiscard]] std::optional<fs::path> get() const { return value_; }

  private:
    std::once_flag once_;
    std::optional<fs::path> value_;
};

PathCell& text_helper_cell() {
    static PathCell cell;
    return cell;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad() || !base::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

bool is_stray_control(char32_t c) {
    if (c <= 0x1F) return c != '\t' && c != '\n' && c != 0x0B && c != 0x0C && c != '\r';
    if (c == 0x7F) return true;
    return c >= 0x80 && c <= 0x9F && c != 0x85;
}

std::optional<std::string> not_blank(std::optional<std::string> text) {
    if (!text || base::is_blank(*text)) return std::nullopt;
    return text;
}

bool is_space(std::string_view text, size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // the common case, without a property lookup
        ++pos;
        return byte == ' ' || (byte >= '\t' && byte <= '\r');
    }
    return base::is_white_space(base::next_char(text, pos));
}

// The text without white space at its ends. ASCII white space is stripped without a property
// lookup (base::trim looks up every character of the text); ends that are not ASCII are left
// to base::trim, which knows every kind of white space.
std::string_view trim_text(std::string_view text) {
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = text.size();
    while (begin < end && ascii_space(text[begin])) ++begin;
    while (end > begin && ascii_space(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (!text.empty() && (non_ascii(text.front()) || non_ascii(text.back())))
        return base::trim(text);
    return text;
}

// Appends the line with every run of white space as one space and none at its ends; answers
// whether anything was appended.
bool append_squeezed(std::string& out, std::string_view line) {
    const size_t start_size = out.size();
    bool space = false;
    for (size_t pos = 0; pos < line.size();) {
        const size_t start = pos;
        if (is_space(line, pos)) {
            space = true;
            continue;
        }
        if (space && out.size() > start_size) out += ' ';
        space = false;
        out.append(line.substr(start, pos - start));
    }
    return out.size() > start_size;
}

}  // namespace

void text_helper_path(const std::optional<fs::path>& resource_dir) {
    text_helper_cell().set_once(shots::find_helper(resource_dir, kTextHelper));
}

std::optional<fs::path> text_helper() {
    return text_helper_cell().get();
}

Readers system_readers() {
    return Readers{capture::ocr_helper(), text_helper(), "pdftotext"};
}

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kCleanTextBytes));
    bool last_empty = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        start = end + 1;
        const size_t line_start = out.size();
        const bool empty = !append_squeezed(out, raw);
        if (empty && last_empty) continue;
        if (out.size() >
            kCleanTextBytes - 1) {  // this line would pass the bound: it and the rest go
            out.resize(line_start);
            break;
        }
        out += '\n';
        last_empty = empty;
    }
    return std::string(trim_text(out));
}

bool mostly_printable(std::string_view text) {
    size_t chars = 0, stray = 0;
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const char32_t c = byte < 0x80 ? (++pos, byte) : base::next_char(text, pos);
        if (is_stray_control(c)) ++stray;
        ++chars;
    }
    return stray * 20 < chars;
}

std::optional<std::string> convert_document(const fs::path& path, const Readers& readers) {
    if (!readers.ocr_helper) return std::nullopt;
    auto out = tool_output({readers.ocr_helper->string(), path.string()}, kOcrTimeout);
    if (!out) return std::nullopt;
    return not_blank(base::utf8_lossy(*out));
}

std::optional<std::string> extract_text(const fs::path& path, const Readers& readers) {
    std::string name = display_name(path);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const std::optional<std::string> ext = extension_of(name);
    const std::optional<Kind> kind = ext ? kind_of_extension(*ext) : std::nullopt;

    std::optional<std::string> text;
    if (kind == Kind::Picture) {
        text = convert_document(path, readers);
    } else if (kind == Kind::Text || (!ext && is_text_name(name))) {
        text = read_utf8_file(path);
    } else if (ext == "pdf") {
        auto out =
            tool_output({readers.pdftotext, "-enc", "UTF-8", path.string(), "-"}, kToolTimeout);
        if (out) {
            std::string lossy = base::utf8_lossy(*out);
            if (base::char_count(lossy) >= kShortestText && mostly_printable(lossy))
                text = std::move(lossy);
        }
        if (!text) text = convert_document(path, readers);
    } else if (readers.text_helper) {
        auto out = tool_output({readers.text_helper->string(), path.string()}, kToolTimeout);
        if (out) text = not_blank(base::utf8_lossy(*out));
    }
    if (!text) return std::nullopt;
    std::string clean = clean_text(*text);
    if (base::char_count(clean) < kShortestText) return std::nullopt;
    return clean;
}

std::optional<std::string> extract_text(const fs::path& path) {
    return extract_text(path, system_readers());
}

std::vector<std::string> chunk_text(std::string_view text) {
    std::vector<std::string> chunks;
    std::string current;
    auto emit = [&] {
        chunks.push_back(std::move(current));
        current.clear();
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\n\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view paragraph = trim_text(text.substr(start, end - start));
        start = end + 2;
        if (paragraph.empty()) continue;
        const size_t p = paragraph.size();
        if (!current.empty() && current.size() + 2 + p > kChunkBytes) emit();
        if (p > kChunkBytes) {
            size_t token_start = 0;
            while (token_start < p) {
                size_t cut = paragraph.find_first_of(" .\n", token_start);
                const size_t token_end = cut == std::string_view::npos ? p : cut + 1;
                const std::string_view token =
                    paragraph.substr(token_start, token_end - token_start);
                if (!current.empty() && current.size() + token.size() > kChunkBytes) emit();
                current.append(token);
                token_start = token_end;
            }
            continue;
        }
        if (!current.empty()) current += "\n\n";
        current.append(paragraph);
    }
    if (!trim_text(current).empty()) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace kv::files
