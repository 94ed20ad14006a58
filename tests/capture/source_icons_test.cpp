// Source icons: icon keys, data addresses, the memory cache, the icon folder, a browser's
// favicon database and the desktop's icon theme, all in folders of the test's own.
#include "capture/source_icons.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "platform/icon_theme.h"
#include "store/db.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;

TEST(SourceIcons, IconKeysAndDataAddresses) {
    const std::pair<std::string, std::string> slugs[] = {
        {"Visual Studio Code", "visual-studio-code"},
        {"Zoom.us 5", "zoom-us-5"},
        {"Café  Über", "caf----ber"},
        {"", ""},
    };
    for (const auto& [name, slug] : slugs) EXPECT_EQ(icon_slug(name), slug) << name;
    EXPECT_EQ(icon_data_url("\x89PNG"), "data:image/png;base64,iVBORw==");
    EXPECT_EQ(icon_data_url("\xFF\xD8\xFF"), "data:image/jpeg;base64,/9j/");
    EXPECT_EQ(icon_data_url("<svg/>"), "data:image/svg+xml;base64,PHN2Zy8+");
    EXPECT_EQ(icon_data_url("<?xml"), "data:image/svg+xml;base64,PD94bWw=");
    EXPECT_EQ(icon_data_url("G"), "data:image/png;base64,Rw==");
}

struct Home {
    testing::TempDir root;
    testing::ScopedEnv env;
    fs::path data = root / "data";
    Home() {
        env.set("HOME", (root / "home").string())
            .set("XDG_DATA_HOME", (root / "home/.local/share").string())
            .set("XDG_DATA_DIRS", (root / "usr/share").string())
            .set("XDG_CONFIG_HOME", (root / "home/.config").string());
        fs::create_directories(data);
    }
};

TEST(SourceIcons, TheCacheKeepsTheLastIconsAskedAndNoNameLongerThanAFileName) {
    Home home;
    // A name or host past a file name's length is no program's: nothing is looked up for it.
    EXPECT_FALSE(find_source_icon(std::string(kLongestIconName + 1, 'a'), std::nullopt, home.data));
    EXPECT_FALSE(find_source_icon("Icon Test Host", std::string(kLongestIconName + 1, 'h') + ".org",
                                  home.data));
    EXPECT_FALSE(fs::exists(home.data / "icons"));
    EXPECT_FALSE(find_source_icon(std::string(kLongestIconName, 'a'), std::nullopt, home.data));
    EXPECT_TRUE(fs::is_directory(home.data / "icons"));

    // An icon whose file is gone is answered from memory until as many other names were asked
    // as the cache keeps.
    const fs::path file = home.data / "icons/app-icon-test-evicted.png";
    std::ofstream(file) << "\x89PNGdata";
    ASSERT_TRUE(find_source_icon("Icon Test Evicted", std::nullopt, home.data));
    fs::remove(file);
    EXPECT_TRUE(find_source_icon("Icon Test Evicted", std::nullopt, home.data));
    for (size_t i = 0; i < kMostCachedIcons; ++i)
        (void)find_source_icon("Icon Filler " + std::to_string(i), std::nullopt, home.data);
    EXPECT_FALSE(find_source_icon("Icon Test Evicted", std::nullopt, home.data));
}

TEST(SourceIcons, TheIconFolderAndTheCache) {
    Home home;
    EXPECT_FALSE(find_source_icon("Icon Test Nothing", std::nullopt, home.data));
    EXPECT_TRUE(fs::is_directory(home.data / "icons"));
    // Placed afterwards: the cache still answers nothing for that name.
    std::ofstream(home.data / "icons/app-icon-test-nothing.png") << "\x89PNGdata";
    EXPECT_FALSE(find_source_icon("Icon Test Nothing", std::nullopt, home.data));

    std::ofstream(home.data / "icons/app-icon-test-placed.png") << "\x89PNGdata";
    EXPECT_EQ(find_source_icon("Icon Test Placed", std::nullopt, home.data),
              "data:image/png;base64,iVBOR2RhdGE=");
    EXPECT_FALSE(find_source_icon("Icon Test Placed", "localhost", home.data)->empty())
        << "a host without '.' skips the favicons";
}

TEST(SourceIcons, AFaviconFromABrowsersDatabase) {
    Home home;
    fs::path favicons = home.root / "home/.config/chromium/Default/Favicons";
    fs::create_directories(favicons.parent_path());
    {
        auto db = store::Connection::open(favicons);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(
            "CREATE TABLE icon_mapping (id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
            "CREATE TABLE favicon_bitmaps (id INTEGER PRIMARY KEY, icon_id INTEGER, width INTEGER, "
            "image_data BLOB);"
            "INSERT INTO icon_mapping VALUES (1, 'https://docs.example.test/page', 10);"
            "INSERT INTO icon_mapping VALUES (2, 'https://www.other.test/', 11);"
            "INSERT INTO favicon_bitmaps VALUES (1, 10, 16, x'89504E47736D616C6C');"
            "INSERT INTO favicon_bitmaps VALUES (2, 10, 32, x'89504E47626967');"
            "INSERT INTO favicon_bitmaps VALUES (3, 11, 16, x'FFD8FFE0');"));
    }
    EXPECT_EQ(find_source_icon("Chromium", "www.www.other.test", home.data),
              "data:image/jpeg;base64,/9j/4A==")
        << "a page on a subdomain of the host";
    EXPECT_EQ(find_source_icon("Chromium", "docs.example.test", home.data),
              "data:image/png;base64,iVBOR2JpZw==")
        << "the widest icon of the host";
    EXPECT_FALSE(find_source_icon("Icon Test Browser", "third.test", home.data));
    // The private copy it read is gone again.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kovalune-fav-") &&
                     fs::exists(entry.path() / "Favicons"));
}

TEST(SourceIcons, AProgramsIconFromTheIconTheme) {
    Home home;
    fs::create_directories(home.root / "usr/share/applications");
    std::ofstream(home.root / "usr/share/applications/icon-test-editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Icon Test "
           "Editor\nIcon=icon-test-editor\nExec=ite\n";
    fs::path icon = home.root / "usr/share/icons/hicolor/128x128/apps/icon-test-editor.png";
    fs::create_directories(icon.parent_path());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 128;
    image.height = 128;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(128 * 128 * 4, 0xC0);
    ASSERT_TRUE(png_image_write_to_file(&image, icon.c_str(), 0, pixels.data(), 0, nullptr));

    platform::forget_desktop_entries();
    auto found = find_source_icon("Icon Test Editor", std::nullopt, home.data);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->starts_with("data:image/png;base64,iVBOR"));
    EXPECT_TRUE(fs::is_regular_file(home.data / "icons/app-icon-test-editor.png"))
        << "converted once, kept in the icon folder";
}

}  // namespace
}  // namespace kv::capture
