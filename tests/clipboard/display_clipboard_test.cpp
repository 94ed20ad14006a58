// The clipboard watcher on a real X display: xclip owns the CLIPBOARD selection, the watcher
// reads it over its own connection, as its thread does.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/display_support.h"
#include "clipboard/watcher.h"
#include "support/store_fixture.h"

namespace kv::clipboard {
namespace {

using testing::XClient;

class DisplayCaptureClipboard : public testing::StoreTest {
  protected:
    void SetUp() override {
        if (!testing::on_test_display())
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
        StoreTest::SetUp();
        auto settings = store::Settings::defaults();
        settings.clipboardEnabled = true;
        settings_ = std::make_unique<base::Guarded<store::Settings>>(std::move(settings));
        WatcherSources s = system_sources();
        s.now_ms = [this] { return now_; };
        watcher_ = std::make_unique<ClipboardWatcher>(std::move(s));
        probe_ = platform::open_clipboard_reader();
    }

    // xclip takes the selection and serves it until another program takes it.
    void copy(const std::string& text) {
        std::ofstream(dir_ / "copy.txt", std::ios::trunc) << text;
        platform::SpawnOptions options;
        options.argv = {testing::on_path("xclip"), "-selection", "clipboard", "-quiet",
                        (dir_ / "copy.txt").string()};
        auto child = platform::spawn(options);
        ASSERT_TRUE(child) << child.error();
        owners_.push_back(std::move(*child));
        ASSERT_TRUE(testing::eventually([&] { return probe_->read_text() == text; },
                                        std::chrono::seconds(5)));
    }
    Pass pass() {
        ClipboardShared shared{*settings_, guarded_store(), paused_, observation_};
        return watcher_->pass(shared);
    }

    std::unique_ptr<base::Guarded<store::Settings>> settings_;
    std::atomic<bool> paused_{false};
    base::Guarded<std::optional<capture::Observation>> observation_;
    std::unique_ptr<ClipboardWatcher> watcher_;
    std::unique_ptr<platform::ClipboardReader> probe_;
    std::vector<platform::Child> owners_;
    int64_t now_ = 1'700'000'000'000;
};

constexpr const char* kA = "The launch moves to the second week of May";
constexpr const char* kB = "Remember to send the budget to the design team";

TEST_F(DisplayCaptureClipboard, CopiesAreKeptAsTheyComeAndTheFirstIsNot) {
    copy("Text that was on the clipboard before the program started");
    EXPECT_EQ(pass(), Pass::First);
    copy(kA);
    EXPECT_EQ(pass(), Pass::Stored);
    EXPECT_EQ(pass(), Pass::Same);
    copy(kB);
    EXPECT_EQ(pass(), Pass::Stored);
    copy(kA);
    EXPECT_EQ(pass(), Pass::Stored);
    copy("too short to keep");
    EXPECT_EQ(pass(), Pass::Refused);
    copy("ghp_0123456789abcdefghijABCDEFGHIJ");
    EXPECT_EQ(pass(), Pass::Refused);
    std::string big(300'000, 'w');  // large enough to come in pieces (INCR)
    big.replace(0, 20, "A very long copy of ");
    copy(big);
    EXPECT_EQ(pass(), Pass::Stored);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 4);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1) << "copies within ten minutes join";
    now_ += 11 * 60'000;
    copy(kB);
    EXPECT_EQ(pass(), Pass::Stored);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 2);
}

TEST_F(DisplayCaptureClipboard, NothingIsKeptFromANeverCapturedProgram) {
    copy("Text that was on the clipboard before the program started");
    EXPECT_EQ(pass(), Pass::First);
    XClient vault("kv_x11_window", {"Passwords", "keepassxc", "KeePassXC"});
    vault.activate();
    copy("The recovery words of the old wallet and more");
    EXPECT_EQ(pass(), Pass::Excluded);
    XClient editor("kv_x11_window", {"Notes", "notes", "Notes"});
    editor.activate();
    copy("A line from the notes that may be kept");
    EXPECT_EQ(pass(), Pass::Stored);
}

}  // namespace
}  // namespace kv::clipboard
