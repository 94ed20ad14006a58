// Desktop entries and icon themes laid out in a folder of the test's own, as the XDG
// specifications place them.
#include "platform/icon_theme.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

void write_png(const fs::path& file, uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0x80);
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr));
}

std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {0, 0};
    png_image_free(&image);
    return {image.width, image.height};
}

TEST(IconTheme, ReadingDesktopEntries) {
    auto entry = parse_desktop_entry(
        "# comment\n[Desktop Entry]\nType=Application\nName=Text Editor\nName[de]=Texteditor\n"
        "Icon=org.gnome.gedit\nExec=env GTK_THEME=dark \"/usr/bin/gedit\" %U\n"
        "StartupWMClass=Gedit\n[Desktop Action new]\nName=New Window\nExec=other\n",
        "org.gnome.gedit");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (DesktopEntry{"org.gnome.gedit", "Text Editor", "org.gnome.gedit",
                                    "/usr/bin/gedit", "Gedit"}));
    EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nType=Link\nName=Site\n", "site"));
    EXPECT_FALSE(
        parse_desktop_entry("[Desktop Entry]\nType=Application\nName=Old\nHidden=true\n", "old"));
}

TEST(IconTheme, TheEntryOfAProgram) {
    const std::vector<DesktopEntry> entries = {
        {"firefox-esr", "Firefox ESR", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr",
         "Firefox-esr"},
        {"org.gnome.Terminal", "Terminal", "org.gnome.Terminal", "gnome-terminal", ""},
        {"xterm", "XTerm", "xterm-color", "xterm", ""},
    };
    auto by = [&](std::string_view exe, std::string_view instance, std::string_view cls) {
        auto e = entry_for_program(entries, exe, instance, cls);
        return e ? e->name : std::string("(none)");
    };
    EXPECT_EQ(by("/usr/lib/firefox-esr/firefox-esr", "Navigator", "firefox-esr"), "Firefox ESR");
    EXPECT_EQ(
        by("/usr/libexec/gnome-terminal-server", "gnome-terminal-server", "org.gnome.Terminal"),
        "Terminal");
    EXPECT_EQ(by("/usr/bin/XTERM", "", ""), "XTerm") << "by the executable's file name";
    EXPECT_EQ(by("/usr/bin/gimp", "gimp", "Gimp"), "(none)");
    EXPECT_EQ(entry_named(entries, "terminal")->id, "org.gnome.Terminal");
    EXPECT_EQ(entry_named(entries, "FIREFOX-ESR")->id, "firefox-esr");
    EXPECT_FALSE(entry_named(entries, ""));
}

TEST(IconTheme, EntriesAndIconsFromTheDataFolders) {
    testing::TempDir root;
    testing::ScopedEnv env;
    env.set("HOME", (root / "home").string())
        .set("XDG_DATA_HOME", (root / "home/.local/share").string())
        .set("XDG_DATA_DIRS", (root / "usr/share").string())
        .set("XDG_CONFIG_HOME", (root / "home/.config").string());
    fs::create_directories(root / "usr/share/applications/kde4");
    fs::create_directories(root / "home/.local/share/applications");
    std::ofstream(root / "usr/share/applications/kde4/konsole.desktop")
        << "[Desktop "
           "Entry]\nType=Application\nName=Konsole\nIcon=utilities-terminal\nExec=konsole\n";
    std::ofstream(root / "usr/share/applications/notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=System Notes\nIcon=notes\nExec=notes\n";
    std::ofstream(root / "home/.local/share/applications/notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=My Notes\nIcon=notes\nExec=notes\n";
    forget_desktop_entries();
    std::vector<std::string> names;
    for (const auto& e : *desktop_entries()) names.push_back(e.id + "=" + e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kde4-konsole=Konsole", "notes=My Notes"}))
        << "ids from sub-folders; the user's own entry before the system's";

    write_png(root / "usr/share/icons/hicolor/48x48/apps/notes.png", 48, 48);
    write_png(root / "usr/share/icons/hicolor/256x256/apps/notes.png", 256, 128);
    fs::create_directories(root / "home/.config/gtk-3.0");
    std::ofstream(root / "home/.config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-icon-theme-name = \"Mine\"\n";
    fs::create_directories(root / "usr/share/icons/Mine/scalable/apps");
    std::ofstream(root / "usr/share/icons/Mine/scalable/apps/notes.svg") << "<svg/>";
    EXPECT_EQ(find_icon_file("notes", 64), root / "usr/share/icons/Mine/scalable/apps/notes.svg")
        << "the user's theme first";
    fs::remove_all(root / "usr/share/icons/Mine");
    EXPECT_EQ(find_icon_file("notes", 64), root / "usr/share/icons/hicolor/256x256/apps/notes.png")
        << "the nearest larger size";
    EXPECT_EQ(find_icon_file("notes", 32), root / "usr/share/icons/hicolor/48x48/apps/notes.png");
    write_png(root / "usr/share/pixmaps/old.png", 16, 16);
    EXPECT_EQ(find_icon_file("old", 64), root / "usr/share/pixmaps/old.png");
    EXPECT_EQ(find_icon_file((root / "usr/share/pixmaps/old.png").string(), 64),
              root / "usr/share/pixmaps/old.png");
    EXPECT_FALSE(find_icon_file("../pixmaps/old", 64));
    EXPECT_FALSE(find_icon_file("missing", 64));

    auto small = icon_picture(root / "usr/share/icons/hicolor/256x256/apps/notes.png", 64);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(png_size(*small), (std::pair<uint32_t, uint32_t>{64, 32}));
    auto kept = icon_picture(root / "usr/share/pixmaps/old.png", 64);
    ASSERT_TRUE(kept);
    EXPECT_EQ(png_size(*kept), (std::pair<uint32_t, uint32_t>{16, 16})) << "never scaled up";
    std::ofstream(root / "broken.png") << "not a png";
    EXPECT_FALSE(icon_picture(root / "broken.png", 64));
}

}  // namespace
}  // namespace kv::platform
