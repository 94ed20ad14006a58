// Screenshots through a stand-in helper (tools/kv_shot_standin, started through a link named
// like the real helper): what each answer of the helper leads to, the time-out that kills a
// hanging one, and the pictures handed to the front end.
#include "shots/shots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture/display_support.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::shots {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A folder with a link "kovalune-shot" to the stand-in and its behaviour file.
struct Helper {
    testing::TempDir dir;
    fs::path link = dir / "kovalune-shot";
    explicit Helper(const std::string& behaviour) {
        fs::create_symlink(fs::path(KV_BUILD_DIR) / "kv_shot_standin", link);
        std::ofstream(dir / "behaviour") << behaviour << "\n";
    }
    std::string calls() const { return testing::read_text(dir / "calls"); }
};

TEST(Shots, WhatTheHelpersAnswersLeadTo) {
    testing::TempDir data;
    {
        Helper helper("picture");
        auto picture =
            take_picture_with(helper.link, data.path(), 7, 1700000000123, milliseconds(5'000));
        const fs::path expected = data / "shots/7-1700000000123.jpg";
        EXPECT_EQ(picture, expected.string());
        EXPECT_TRUE(fs::is_regular_file(expected));
        EXPECT_EQ(helper.calls(), expected.string() + " 1280\n");
    }
    {
        Helper helper("no-file");
        EXPECT_FALSE(take_picture_with(helper.link, data.path(), 8, 1, milliseconds(5'000)));
    }
    {
        testing::LogCapture log;
        Helper helper("no-permission");
        EXPECT_FALSE(take_picture_with(helper.link, data.path(), 9, 1, milliseconds(5'000)));
        EXPECT_FALSE(take_picture_with(helper.link, data.path(), 9, 2, milliseconds(5'000)));
        EXPECT_EQ(log.matching("shots:"),
                  std::vector<std::string>(2, "shots: Screen Recording not granted"));
        EXPECT_FALSE(permission_with(helper.link, "--check", milliseconds(5'000)));
    }
    {
        Helper helper("picture");
        EXPECT_TRUE(permission_with(helper.link, "--check", milliseconds(5'000)));
        EXPECT_TRUE(permission_with(helper.link, "--request", milliseconds(5'000)));
    }
    EXPECT_FALSE(
        take_picture_with(data / "no-such-helper", data.path(), 10, 1, milliseconds(5'000)));
}

TEST(Shots, AHangingHelperIsKilledAfterItsTimeOut) {
    testing::LogCapture log;
    testing::TempDir data;
    Helper helper("hang");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(take_picture_with(helper.link, data.path(), 11, 1, milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(log.matching("shots:"),
              std::vector<std::string>{
                  "shots: the screenshot helper did not finish within 300 ms and was stopped"});
    EXPECT_FALSE(permission_with(helper.link, "--check", milliseconds(300)));
}

TEST(Shots, FindingTheHelpers) {
    testing::TempDir resources;
    auto candidates = helper_candidates(resources.path(), kScreenshotHelper);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], resources / "audio/kovalune-shot");
    EXPECT_EQ(candidates[1], fs::path(KV_BUILD_DIR) / "kovalune-shot");
    EXPECT_EQ(find_helper(resources.path(), kScreenshotHelper), candidates[1])
        << "the build's own helper, when the resource folder has none";
    fs::create_directories(resources / "audio");
    std::ofstream(resources / "audio/kovalune-shot") << "#!/bin/sh\n";
    EXPECT_EQ(find_helper(resources.path(), kScreenshotHelper), candidates[0]);
    EXPECT_EQ(find_helper(std::nullopt, kOcrHelper), fs::path(KV_BUILD_DIR) / "kovalune-ocr")
        << "the build's text-recognition helper";
    // An installed program looks only in its resource folder.
    EXPECT_EQ(helper_candidates(resources.path(), kOcrHelper, true),
              std::vector<fs::path>{resources / "audio/kovalune-ocr"});
    EXPECT_EQ(helper_candidates(resources.path(), kOcrHelper, false).back(),
              fs::path(KV_BUILD_DIR) / "kovalune-ocr");
}

TEST(Shots, PicturesForTheFrontEnd) {
    testing::TempDir data;
    fs::create_directories(data / "shots");
    std::ofstream(data / "shots/1-2.jpg", std::ios::binary) << "\xFF\xD8pic";
    std::ofstream(data / "memory.db") << "not a picture";
    fs::create_symlink(data / "memory.db", data / "shots/link.jpg");
    // Inside the folder, but no picture: a named pipe would hold the call for ever.
    ASSERT_EQ(::mkfifo((data / "shots/pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(picture_base64(data.path(), data / "shots/1-2.jpg").value(),
              "data:image/jpeg;base64,/9hwaWM=");
    const std::pair<fs::path, std::string> refused[] = {
        {data / "memory.db", "not a Kovalune picture"},
        {data / "shots/../memory.db", "not a Kovalune picture"},
        {data / "shots/link.jpg", "not a Kovalune picture"},
        {data / "shots", "not a Kovalune picture"},
        {data / "shots/missing.jpg", "no such picture"},
        {data / "shots/pipe.jpg",
         fs::canonical(data / "shots").string() + "/pipe.jpg is a named pipe, not a file"},
    };
    for (const auto& [path, error] : refused) {
        auto got = picture_base64(data.path(), path);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), error) << path;
    }
    testing::TempDir empty;
    EXPECT_FALSE(picture_base64(empty.path(), empty / "shots/1-2.jpg")) << "no shots folder yet";
}

}  // namespace
}  // namespace kv::shots

namespace kv::shots {
namespace {

TEST(DisplayCaptureShots, TheScreenshotHelperWritesAJpegOfTheScreen) {
    KV_NEEDS_TEST_DISPLAY();
    testing::TempDir data;
    const auto helper = std::filesystem::path(KV_BUILD_DIR) / "kovalune-shot";
    auto picture = take_picture_with(helper, data.path(), 3, 42, kPictureTimeout);
    ASSERT_TRUE(picture);
    std::string bytes = testing::read_text(*picture);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << "a JPEG file";
    EXPECT_FALSE(std::filesystem::exists(*picture + ".part"));
    EXPECT_TRUE(permission_with(helper, "--check", kPermissionTimeout));
}

}  // namespace
}  // namespace kv::shots
