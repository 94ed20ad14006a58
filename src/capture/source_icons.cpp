#include "capture/source_icons.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <list>
#include <unordered_map>

#include "base/base64.h"
#include "base/lock.h"
#include "base/unicode.h"
#include "platform/icon_theme.h"
#include "store/db.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;

constexpr int kIconSide = 64;

// The favicon databases of the Chromium-family browsers, under HOME, in this order.
constexpr std::array<std::string_view, 6> kFaviconDatabases = {
    ".config/google-chrome/Default/Favicons",
    ".config/chromium/Default/Favicons",
    ".config/BraveSoftware/Brave-Browser/Default/Favicons",
    ".config/microsoft-edge/Default/Favicons",
    ".config/vivaldi/Default/Favicons",
    ".config/opera/Favicons"};

// The icons last asked for, the most recent first. Bounded: a caller may ask about any number
// of names, and each entry holds a picture.
class IconCache {
  public:
    std::optional<std::optional<std::string>> find(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }
    void store(const std::string& key, std::optional<std::string> icon) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(icon);
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        entries_.emplace_front(key, std::move(icon));
        index_.emplace(key, entries_.begin());
        if (entries_.size() > kMostCachedIcons) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
    }

  private:
    using Entry = std::pair<std::string, std::optional<std::string>>;
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

base::Guarded<IconCache> g_cache;

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The browser holds its database open and locked; a private copy is read instead. The copy
// is made with an unguessable name in a folder of our own, never at a fixed path of the
// shared temporary folder, where another user could have put a link in its place.
std::optional<std::string> favicon_from(const fs::path& database, const std::string& host) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    std::string folder_template = (temp / "kovalune-fav-XXXXXX").string();
    if (!::mkdtemp(folder_template.data())) return std::nullopt;
    const fs::path folder = folder_template;
    const fs::path copy = folder / "Favicons";
    std::optional<std::string> out;
    if (fs::copy_file(database, copy, ec) && !ec) {
        auto db = store::Connection::open("file:" + copy.string() + "?mode=ro");
        if (db) {
            auto query = db->prepare(
                "SELECT b.image_data FROM favicon_bitmaps b JOIN icon_mapping m ON m.icon_id = "
                "b.icon_id WHERE m.page_url LIKE ?1 OR m.page_url LIKE ?2 ORDER BY b.width DESC "
                "LIMIT 1");
            if (query) {
                query->bind_all("%://" + host + "/%", "%." + host + "/%");
                auto row = query->step();
                if (row && *row) {
                    auto blob = query->blob(0);
                    if (!blob.empty()) out = std::string(blob.begin(), blob.end());
                }
            }
        }
    }
    fs::remove_all(folder, ec);
    return out;
}

std::optional<std::string> favicon(std::string_view host) {
    while (host.starts_with("www.")) host.remove_prefix(4);
    if (host.empty() || host.find('.') == std::string_view::npos) return std::nullopt;
    const char* home = std::getenv("HOME");
    const fs::path base = home ? fs::path(home) : fs::path();
    for (std::string_view relative : kFaviconDatabases) {
        fs::path database = base / relative;
        if (!is_file(database)) continue;
        if (auto picture = favicon_from(database, std::string(host)); picture && !picture->empty())
            return picture;
    }
    return std::nullopt;
}

// The program's icon from the icon theme, written into the icon folder (beside, then moved).
std::optional<std::string> theme_icon(std::string_view app_name, const fs::path& icon_file) {
    std::string_view name = base::trim(app_name);
    if (name.empty()) return std::nullopt;
    auto entries = platform::desktop_entries();
    auto entry = platform::entry_named(*entries, name);
    std::string icon = entry ? entry->icon : std::string(name);
    auto file = platform::find_icon_file(icon, kIconSide);
    if (!file && !entry) file = platform::find_icon_file(base::to_lower(name), kIconSide);
    if (!file) return std::nullopt;
    auto picture = platform::icon_picture(*file, kIconSide);
    if (!picture || picture->empty()) return std::nullopt;
    fs::path part = icon_file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << *picture;
        if (!out) return std::nullopt;
    }
    std::error_code ec;
    fs::rename(part, icon_file, ec);
    if (ec) {
        fs::remove(part, ec);
        return std::nullopt;
    }
    return std::move(*picture);
}

}  // namespace

std::string icon_slug(std::string_view app_name) {
    std::string out;
    for (size_t at = 0; at < app_name.size();) {
        char32_t c = base::next_char(app_name, at);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('-');
        }
    }
    return out;
}

std::string icon_data_url(std::string_view bytes) {
    std::string_view type = "image/png";
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        type = "image/jpeg";
    else if (bytes.starts_with("<svg") || bytes.starts_with("<?xml"))
        type = "image/svg+xml";
    return "data:" + std::string(type) + ";base64," + base::base64_encode(bytes);
}

std::optional<std::string> find_source_icon(std::string_view app_name,
                                            std::optional<std::string_view> host,
                                            const fs::path& data_dir) {
    // No program's file name and no host name is this long: such a key is no program's, and
    // its icon file's name would be longer than the file system allows.
    if (app_name.size() > kLongestIconName || host.value_or("").size() > kLongestIconName)
        return std::nullopt;
    const std::string key = std::string(app_name) + "|" + std::string(host.value_or(""));
    if (auto cached = base::lock_blocking(g_cache)->find(key)) return *cached;
    std::optional<std::string> result;
    if (host) {
        if (auto picture = favicon(*host)) result = icon_data_url(*picture);
    }
    if (!result) {
        const fs::path folder = data_dir / "icons";
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path icon_file = folder / ("app-" + icon_slug(app_name) + ".png");
        if (std::string stored = read_file(icon_file); !stored.empty()) {
            result = icon_data_url(stored);
        } else if (auto picture = theme_icon(app_name, icon_file)) {
            result = icon_data_url(*picture);
        }
    }
    base::lock_blocking(g_cache)->store(key, result);
    return result;
}

}  // namespace kv::capture
