#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

using testing::ScopedEnv;

TEST(UserDirs, AsXdgUserDirReadsThem) {
    testing::TempDir config;
    std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                "XDG_DOCUMENTS_DIR=\"/srv/docs/my \\\"files\\\"\"\n"
                                                "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                                                "XDG_MUSIC_DIR=relative/music\n"
                                                "XDG_TEMPLATES_DIR=\"$HOMEWORK\"\n";
    ScopedEnv env;
    env.set("HOME", "/home/ada")
        .set("XDG_CONFIG_HOME", config.path().string())
        .set("XDG_PICTURES_DIR", "/pics");
    struct Case {
        const char* name;
        const char* path;  // nullptr: not found
    };
    const Case cases[] = {
        {"DESKTOP", "/home/ada/Schreibtisch"},
        {"DOCUMENTS", "/srv/docs/my \"files\""},
        {"PICTURES", "/pics"},
        {"DOWNLOAD", nullptr},  // the home folder itself: switched off
        {"MUSIC", nullptr},
        {"TEMPLATES", nullptr},
        {"VIDEOS", nullptr},
    };
    for (const auto& c : cases) {
        auto dir = user_dir(c.name);
        if (c.path) {
            ASSERT_TRUE(dir) << c.name << ": " << dir.error();
            EXPECT_EQ(*dir, std::filesystem::path(c.path)) << c.name;
        } else {
            ASSERT_FALSE(dir) << c.name;
            EXPECT_EQ(dir.error(), std::string("cannot find your ") + c.name +
                                       " folder: it is not set in user-dirs.dirs");
        }
    }
}

}  // namespace
}  // namespace kv::platform
