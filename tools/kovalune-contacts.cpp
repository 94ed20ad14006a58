// The contacts helper: prints the people of the user's address book as one JSON object and
// exits. It takes one argument, which it does not look at (the program passes an empty one).
//
// It reads every .vcf file (vCard 2.1, 3.0 and 4.0, one or more cards a file) in the data
// folder's "contacts" folder: the given and family names of each card's N, and the first of
// its NICKNAME list.
//
// Output: {"contacts": [{"given", "family", "nickname"}]} in file and card order, or
// {"error": "..."}.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The logical lines of a vCard text: a line that begins with a space or a tab continues the
// one before it (the space or tab dropped), line ends are CRLF or LF.
std::vector<std::string> unfolded_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
            lines.back() += line.substr(1);
        else
            lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// The components of a structured value, split at every `separator` that no backslash escapes;
// the escapes stay for `unescaped`.
std::vector<std::string_view> components(std::string_view value, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == separator) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

std::string unescaped(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string trimmed(std::string text) {
    const auto not_space = [](unsigned char c) { return c != ' ' && c != '\t'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    return text;
}

// The property's name, upper-cased, without its group ("item1.N") and parameters.
std::string property_name(std::string_view line, std::string_view& value) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    value = line.substr(colon + 1);
    std::string_view name = line.substr(0, colon);
    name = name.substr(0, name.find(';'));
    if (const size_t dot = name.find('.'); dot != std::string_view::npos)
        name = name.substr(dot + 1);
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void read_cards(std::string_view text, Json& contacts) {
    Json card;
    bool inside = false;
    for (const std::string& line : unfolded_lines(text)) {
        std::string_view value;
        const std::string name = property_name(line, value);
        if (name == "BEGIN" && trimmed(std::string(value)) == "VCARD") {
            card = Json{{"given", ""}, {"family", ""}, {"nickname", ""}};
            inside = true;
        } else if (name == "END" && inside) {
            contacts.push_back(card);
            inside = false;
        } else if (inside && name == "N") {
            const std::vector<std::string_view> parts = components(value, ';');
            card["family"] = trimmed(unescaped(components(parts[0], ',').front()));
            if (parts.size() > 1)
                card["given"] = trimmed(unescaped(components(parts[1], ',').front()));
        } else if (inside && name == "NICKNAME") {
            card["nickname"] = trimmed(unescaped(components(value, ',').front()));
        }
    }
}

}  // namespace

int main() {
    auto data = kv::platform::data_dir();
    if (!data) {
        std::cout << Json{{"error", data.error()}}.dump() << "\n";
        return 0;
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*data / "contacts", ec)) {
        std::string extension = entry.path().extension().string();
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".vcf" && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    Json contacts = Json::array();
    for (const fs::path& file : files) read_cards(read_file(file), contacts);
    std::cout << Json{{"contacts", std::move(contacts)}}.dump() << "\n";
    return 0;
}
