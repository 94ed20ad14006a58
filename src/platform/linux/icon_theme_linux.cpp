// Desktop entries and icon themes as the freedesktop.org specifications lay them out, kept
// to what naming and showing a program needs: no translations, no theme inheritance files,
// the usual size folders tried in a fixed order.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "base/lock.h"
#include "base/unicode.h"
#include "platform/icon_theme.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kEntriesKeptFor = std::chrono::minutes(10);
constexpr std::uintmax_t kMaxSvgBytes = 256 * 1024;
constexpr std::uintmax_t kMaxEntryBytes = 256 * 1024;

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string home() {
    return env_or("HOME", "");
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string read_file(const fs::path& file, std::uintmax_t limit) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec || size > limit) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program of an Exec= line: its first word, quotes removed, past an "env NAME=value".
std::string exec_program(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : exec) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(std::exchange(word, {}));
            any = false;
        } else {
            word.push_back(c);
            any = true;
        }
    }
    if (any) words.push_back(word);
    size_t i = 0;
    if (i < words.size() && (words[i] == "env" || words[i] == "/usr/bin/env")) {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? words[i] : std::string();
}

std::string file_name_of(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct EntryCache {
    std::shared_ptr<const std::vector<DesktopEntry>> entries;
    std::optional<Clock::time_point> read_at;
};
base::Guarded<EntryCache> g_entries;

std::vector<DesktopEntry> read_all_entries() {
    std::vector<DesktopEntry> out;
    std::map<std::string, bool> seen;
    for (const auto& dir : xdg_data_dirs()) {
        std::error_code ec;
        fs::path apps = dir / "applications";
        fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied,
                                            ec);
        if (ec) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // Entries in sub-folders have ids with '-' for each '/' (kde4/konsole → kde4-konsole).
            std::string id = fs::relative(it->path(), apps, ec).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.emplace(id, true).second) continue;
            auto entry = parse_desktop_entry(read_file(it->path(), kMaxEntryBytes), id);
            if (entry) out.push_back(std::move(*entry));
        }
    }
    return out;
}

std::vector<std::string> icon_themes() {
    std::vector<std::string> themes;
    fs::path settings =
        fs::path(env_or("XDG_CONFIG_HOME", home().empty() ? "" : home() + "/.config")) /
        "gtk-3.0/settings.ini";
    std::string text = read_file(settings, kMaxEntryBytes);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line = trim_ascii(std::string_view(text).substr(at, end - at));
        at = end + 1;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim_ascii(line.substr(0, eq)) == "gtk-icon-theme-name") {
            std::string theme(trim_ascii(line.substr(eq + 1)));
            if (theme.size() >= 2 && theme.front() == '"' && theme.back() == '"')
                theme = theme.substr(1, theme.size() - 2);
            if (!theme.empty()) themes.push_back(theme);
        }
    }
    for (const char* fallback : {"Adwaita", "hicolor"})
        if (std::find(themes.begin(), themes.end(), fallback) == themes.end())
            themes.emplace_back(fallback);
    return themes;
}

// Folders that hold icon themes: ~/.icons, then the "icons" folder of each data folder.
std::vector<fs::path> icon_bases() {
    std::vector<fs::path> out;
    if (!home().empty()) out.push_back(fs::path(home()) / ".icons");
    for (const auto& dir : xdg_data_dirs()) out.push_back(dir / "icons");
    return out;
}

// Size folders in the order they are tried for a wanted size: the nearest larger ones first
// (they scale down well), then the smaller ones, then scalable.
std::vector<std::string> size_folders(int size) {
    static const int kSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
    std::vector<int> larger, smaller;
    for (int s : kSizes) (s >= size ? larger : smaller).push_back(s);
    std::reverse(smaller.begin(), smaller.end());
    std::vector<std::string> out;
    for (int s : larger) out.push_back(std::to_string(s) + "x" + std::to_string(s));
    for (int s : smaller) out.push_back(std::to_string(s) + "x" + std::to_string(s));
    out.emplace_back("scalable");
    return out;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// --- PNG ----------------------------------------------------------------------------------

struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, straight alpha
};

Result<Rgba> read_png(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return fail(std::string("cannot read the icon: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        return fail("cannot read the icon: " + reason);
    }
    return out;
}

// Area averaging with alpha weighting, so that transparent pixels do not darken the edges.
Rgba scale_down(const Rgba& in, uint32_t width, uint32_t height) {
    Rgba out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t y0 = y * in.height / height, y1 = std::max(y0 + 1, (y + 1) * in.height / height);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t x0 = x * in.width / width, x1 = std::max(x0 + 1, (x + 1) * in.width / width);
            double sum[4] = {0, 0, 0, 0};
            double count = 0;
            for (uint32_t sy = y0; sy < y1; ++sy) {
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = &in.pixels[(size_t(sy) * in.width + sx) * 4];
                    double a = p[3];
                    sum[0] += p[0] * a;
                    sum[1] += p[1] * a;
                    sum[2] += p[2] * a;
                    sum[3] += a;
                    ++count;
                }
            }
            uint8_t* q = &out.pixels[(size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] = sum[3] > 0 ? static_cast<uint8_t>(sum[c] / sum[3] + 0.5) : 0;
            q[3] = static_cast<uint8_t>(sum[3] / count + 0.5);
        }
    }
    return out;
}

Result<std::string> write_png(const Rgba& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
        return fail(std::string("cannot write the icon: ") + image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr))
        return fail(std::string("cannot write the icon: ") + image.message);
    out.resize(size);
    return out;
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id) {
    DesktopEntry entry;
    entry.id = std::move(id);
    bool in_group = false, application = false, hidden = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_ascii(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_ascii(line.substr(0, eq));
        std::string value(trim_ascii(line.substr(eq + 1)));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Name")
            entry.name = value;
        else if (key == "Icon")
            entry.icon = value;
        else if (key == "Exec")
            entry.program = exec_program(value);
        else if (key == "StartupWMClass")
            entry.startup_wm_class = value;
        else if (key == "Hidden")
            hidden = value == "true";
    }
    if (!application || hidden) return std::nullopt;
    return entry;
}

std::vector<fs::path> xdg_data_dirs() {
    std::vector<fs::path> out;
    std::string data_home = env_or("XDG_DATA_HOME", home().empty() ? "" : home() + "/.local/share");
    if (!data_home.empty() && data_home.front() == '/') out.emplace_back(data_home);
    std::string dirs = env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
        at = end + 1;
    }
    return out;
}

std::shared_ptr<const std::vector<DesktopEntry>> desktop_entries() {
    {
        auto cache = base::lock(g_entries);
        if (cache->entries && cache->read_at && Clock::now() - *cache->read_at < kEntriesKeptFor)
            return cache->entries;
    }
    // Read without the lock: a few hundred small files. Two threads may both read; the
    // later list replaces the earlier, which is as good.
    auto fresh = std::make_shared<const std::vector<DesktopEntry>>(read_all_entries());
    auto cache = base::lock(g_entries);
    cache->entries = fresh;
    cache->read_at = Clock::now();
    return fresh;
}

void forget_desktop_entries() {
    auto cache = base::lock(g_entries);
    cache->entries.reset();
    cache->read_at.reset();
}

std::optional<DesktopEntry> entry_for_program(std::span<const DesktopEntry> entries,
                                              std::string_view executable,
                                              std::string_view wm_instance,
                                              std::string_view wm_class) {
    for (std::string_view name : {wm_class, wm_instance}) {
        if (name.empty()) continue;
        for (const auto& e : entries)
            if (base::ascii_iequal(e.startup_wm_class, name)) return e;
    }
    for (std::string_view name : {wm_class, wm_instance}) {
        if (name.empty()) continue;
        for (const auto& e : entries)
            if (base::ascii_iequal(e.id, name)) return e;
    }
    std::string file = file_name_of(executable);
    if (file.empty()) return std::nullopt;
    for (const auto& e : entries)
        if (!e.program.empty() && base::ascii_iequal(file_name_of(e.program), file)) return e;
    return std::nullopt;
}

std::optional<DesktopEntry> entry_named(std::span<const DesktopEntry> entries,
                                        std::string_view app_name) {
    if (app_name.empty()) return std::nullopt;
    for (const auto& e : entries)
        if (base::ascii_iequal(e.name, app_name)) return e;
    for (const auto& e : entries)
        if (base::ascii_iequal(e.id, app_name)) return e;
    for (const auto& e : entries)
        if (!e.program.empty() && base::ascii_iequal(file_name_of(e.program), app_name)) return e;
    return std::nullopt;
}

std::optional<fs::path> find_icon_file(std::string_view icon, int size) {
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') {
        fs::path path(icon);
        auto ext = path.extension();
        if (is_file(path) && (ext == ".png" || ext == ".svg")) return path;
        return std::nullopt;
    }
    if (icon.find('/') != std::string_view::npos) return std::nullopt;
    const std::string name(icon);
    const auto bases = icon_bases();
    const auto sizes = size_folders(size);
    for (const auto& theme : icon_themes()) {
        for (const auto& base : bases) {
            fs::path root = base / theme;
            std::error_code ec;
            if (!fs::is_directory(root, ec)) continue;
            for (const auto& folder : sizes) {
                // Both layouts exist: "48x48/apps" (hicolor) and "apps/48" (some themes).
                for (const fs::path& dir : {root / folder / "apps", root / "apps" / folder}) {
                    for (const char* ext : {".png", ".svg"}) {
                        fs::path candidate = dir / (name + ext);
                        if (is_file(candidate)) return candidate;
                    }
                }
            }
        }
    }
    for (const auto& dir : xdg_data_dirs()) {
        for (const char* ext : {".png", ".svg"}) {
            fs::path candidate = dir / "pixmaps" / (name + ext);
            if (is_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

Result<std::string> icon_picture(const fs::path& file, int max_side) {
    if (file.extension() == ".svg") {
        std::string text = read_file(file, kMaxSvgBytes);
        if (text.empty()) return fail("the icon is empty or too large");
        return text;
    }
    Rgba picture = KV_TRY(read_png(file));
    if (picture.width == 0 || picture.height == 0) return fail("the icon has no pixels");
    const auto side = static_cast<uint32_t>(max_side);
    if (picture.width > side || picture.height > side) {
        double scale = std::min(double(side) / picture.width, double(side) / picture.height);
        auto w = std::max<uint32_t>(1, static_cast<uint32_t>(picture.width * scale + 0.5));
        auto h = std::max<uint32_t>(1, static_cast<uint32_t>(picture.height * scale + 0.5));
        picture = scale_down(picture, w, h);
    }
    return write_png(picture);
}

}  // namespace kv::platform
