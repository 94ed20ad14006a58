// The capture loop, one cycle at a time, over doubles of the machine and the desktop and a
// real encrypted database: intervals, the conditions that stop capture, the status it
// publishes, the hand-off to the activities, and the screenshot taken with no lock held.
#include "capture/capture_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "capture/loop_fixture.h"
#include "json/record.h"
#include "shots/shots.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kv::capture {
namespace {

namespace fs = std::filesystem;
using platform::ElementKind;
using std::chrono::milliseconds;

constexpr uint64_t kGiB = 1ull << 30;
constexpr int kEditorPid = 5151;

TEST(CaptureInterval, IntervalsAndGaps) {
    struct Case {
        uint64_t interval_secs;
        std::optional<uint64_t> memory;
        bool on_battery;
        uint64_t seconds;
        int64_t gap_ms;
    };
    const Case cases[] = {
        {5, 16 * kGiB, false, 5, 15'000},    {5, 8 * kGiB, false, 8, 24'000},
        {5, 8 * kGiB, true, 12, 36'000},     {0, 16 * kGiB, true, 2, 15'000},
        {1, 16 * kGiB, false, 2, 15'000},    {2, 16 * kGiB, false, 2, 15'000},
        {10, 16 * kGiB, false, 10, 30'000},  {60, 16 * kGiB, false, 60, 180'000},
        {90, 16 * kGiB, false, 60, 180'000}, {20, 8 * kGiB, true, 20, 60'000},
        {5, 9 * kGiB, true, 5, 15'000},      {5, 9 * kGiB - 1, false, 8, 24'000},
        {5, std::nullopt, false, 8, 24'000},  // an unreadable total counts as low memory
    };
    for (const auto& c : cases) {
        auto got = capture_interval(c.interval_secs, is_low_memory(c.memory), c.on_battery);
        EXPECT_EQ(got.seconds, c.seconds) << c.interval_secs;
        EXPECT_EQ(got.gap_ms, c.gap_ms) << c.interval_secs;
    }
}

TEST(CaptureInterval, ThePowerStateIsAskedForAtMostEveryThirtySeconds) {
    PowerCache cache;
    int asked = 0;
    platform::AcLine line = platform::AcLine::Offline;
    auto query = [&] {
        ++asked;
        return line;
    };
    EXPECT_TRUE(cache.on_battery(1'000, query));
    line = platform::AcLine::Online;
    EXPECT_TRUE(cache.on_battery(1'029, query)) << "from the cache";
    EXPECT_FALSE(cache.on_battery(900, query)) << "a clock that went back: asked at once";
    line = platform::AcLine::Offline;
    EXPECT_FALSE(cache.on_battery(929, query)) << "thirty seconds from the new query";
    EXPECT_TRUE(cache.on_battery(930, query));
    line = platform::AcLine::Unknown;
    EXPECT_FALSE(cache.on_battery(960, query)) << "an unknown supply is no battery";
    EXPECT_EQ(asked, 4);
}

TEST(CaptureInterval, TheBuildFingerprint) {
    testing::TempDir dir;
    fs::path exe = dir / "kovalune";
    std::ofstream(exe) << "12345";
    fs::last_write_time(exe, std::chrono::file_clock::from_sys(
                                 std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
    EXPECT_EQ(fingerprint_of(exe), "5-1700000000");
    EXPECT_EQ(fingerprint_of(dir / "missing"), "");
    EXPECT_FALSE(build_fingerprint().empty());
}

// A desktop whose window in front changes after a number of looks at it.
class ShiftingDesktop final : public platform::DesktopWindows {
  public:
    explicit ShiftingDesktop(platform::ScriptedDesktop& inner) : inner_(inner) {}
    std::optional<platform::WindowId> active_window() override {
        if (switch_after_ && looks_++ >= *switch_after_) return then_;
        return inner_.active_window();
    }
    std::optional<platform::WindowFacts> facts(platform::WindowId w) override {
        return inner_.facts(w);
    }
    std::vector<platform::WindowId> stacking_top_first() override {
        return inner_.stacking_top_first();
    }
    std::optional<std::string> executable_of(int pid) override { return inner_.executable_of(pid); }
    std::optional<std::string> display_name_of(const std::string& exe,
                                               const platform::WindowFacts& f) override {
        return inner_.display_name_of(exe, f);
    }
    void switch_to(platform::WindowId window, int after_looks) {
        then_ = window;
        switch_after_ = after_looks;
        looks_ = 0;
    }

  private:
    platform::ScriptedDesktop& inner_;
    std::optional<int> switch_after_;
    int looks_ = 0;
    platform::WindowId then_ = 0;
};

class CaptureLoopTest : public testing::CaptureLoopFixture {
  protected:
    void SetUp() override {
        CaptureLoopFixture::SetUp();
        window(1, kEditorPid, "/usr/bin/gedit", "notes.txt - Text Editor");
        desktop_.display_names["/usr/bin/gedit"] = "Text Editor";
        desktop_.active = 1;
        auto root = tree_.add(std::nullopt, ElementKind::Document, "Meeting notes for Tuesday");
        tree_.add(root, ElementKind::Text, "Agree on the launch date");
        accessibility_.tree = &tree_;
        loop_ = std::make_unique<CaptureLoop>(sources());
    }

    void window(platform::WindowId id, int pid, std::string exe, std::string title) {
        desktop_.windows[id] = platform::WindowFacts(pid, std::move(title));
        desktop_.executables[pid] = std::move(exe);
    }

    LoopSources sources() {
        LoopSources s;
        s.total_memory = [this] { return memory_; };
        s.ac_line = [] { return platform::AcLine::Online; };
        s.idle = [this] { return &idle_; };
        s.desktop = [this]() -> platform::DesktopWindows* { return &shifting_; };
        s.accessibility = &accessibility_;
        s.org_member = [this] { return member_; };
        s.indexed_file = [this](store::Store&, std::string_view name,
                                std::size_t budget) -> Result<std::optional<IndexedFile>> {
            asked_files_.emplace_back(std::string(name) + "/" + std::to_string(budget));
            if (name == "plan.md")
                return std::optional(IndexedFile{"/home/u/plan.md", "Step one\nStep two"});
            return std::optional<IndexedFile>();
        };
        s.fingerprint = [this] { return fingerprint_; };
        s.take_picture = [this](const fs::path& data_dir, int64_t id, int64_t at) {
            return picture_(data_dir, id, at);
        };
        s.now_ms = [this] { return now_; };
        return s;
    }

    milliseconds cycle() { return loop_->cycle(shared()); }
    milliseconds cycle_at(int64_t now) {
        now_ = now;
        return cycle();
    }
    std::string status() { return json::to_text(*base::lock(status_)); }

    platform::ScriptedDesktop desktop_;
    ShiftingDesktop shifting_{desktop_};
    platform::ScriptedAccessibility accessibility_;
    platform::ScriptedTree tree_;
    platform::FixedIdle idle_{0};
    std::optional<uint64_t> memory_ = 16 * kGiB;
    bool member_ = false;
    std::string fingerprint_ = "100-1700000000";
    std::vector<std::string> asked_files_;
    std::function<std::optional<std::string>(const fs::path&, int64_t, int64_t)> picture_ =
        [](const fs::path&, int64_t, int64_t) { return std::nullopt; };
    std::unique_ptr<CaptureLoop> loop_;
};

TEST_F(CaptureLoopTest, AWindowInFrontBecomesAnActivityWithItsText) {
    testing::LogCapture log;
    EXPECT_EQ(cycle(), milliseconds(5'000));
    EXPECT_EQ(
        rows("SELECT app_name, app_path, window_title, url, scope, snapshot_count FROM activities"),
        std::vector<std::string>{
            "Text Editor|/usr/bin/gedit|notes.txt - Text Editor|NULL|personal|1"});
    EXPECT_EQ(text("SELECT text FROM snapshots"),
              "Meeting notes for Tuesday\nAgree on the launch date");
    EXPECT_EQ(status(),
              R"({"trusted":true,"idle":false,"excluded":false,"currentApp":"Text Editor",)"
              R"("currentTitle":"notes.txt - Text Editor","lastCaptureAt":1700000000000})");
    EXPECT_EQ(base::lock(observation_)->value().text,
              "Meeting notes for Tuesday\nAgree on the launch date");
    EXPECT_EQ(events_, std::vector<std::string>{"activity-changed"});
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "capture: alive, trusted=true, idle=false, paused=false, consent=given"});

    // Five seconds on: the same window only extends the activity; the text is not due.
    accessibility_.asked.clear();
    cycle_at(now_ + 5'000);
    EXPECT_TRUE(accessibility_.asked.empty()) << "a cheap look only";
    EXPECT_EQ(number("SELECT ended_at FROM activities"), now_);
    EXPECT_EQ(events_.size(), 1u);
    // The window is retitled: another activity, read in full.
    desktop_.windows[1].title = "(3) todo.txt - Text Editor";
    cycle_at(now_ + 5'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 2);
    EXPECT_EQ(base::lock(status_)->current_title, "todo.txt - Text Editor");
    EXPECT_EQ(events_.size(), 2u);
    // Ten minutes later the heartbeat comes again.
    cycle_at(now_ + 600'001);
    EXPECT_EQ(log.matching("capture: alive").size(), 2u);
}

// The clock set back after a cycle (or that cycle ran while the clock was ahead): the window's
// text and the heartbeat are due at once, not once the clock passes their old times again.
TEST_F(CaptureLoopTest, AClockSetBackMakesTheTextAndTheHeartbeatDueAtOnce) {
    const int64_t start = now_;
    int reading = 0;
    // Each cycle reads new text, so that a snapshot is kept whenever the text is due.
    const auto cycle_with_new_text = [&](int64_t at) {
        tree_.nodes[1].name = "Reading " + std::to_string(++reading);
        cycle_at(at);
    };
    for (const int64_t back : {int64_t{60'000}, int64_t{2 * 86'400'000}}) {
        loop_ = std::make_unique<CaptureLoop>(sources());
        exec("DELETE FROM snapshots; DELETE FROM activities");
        testing::LogCapture log;
        cycle_with_new_text(start);
        ASSERT_EQ(number("SELECT COUNT(*) FROM snapshots"), 1) << back;
        cycle_with_new_text(start - back);
        EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1) << back;
        EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 2) << back;
        EXPECT_EQ(log.matching("capture: alive").size(), 2u) << back;
        // From the new times on, the spacings hold again.
        cycle_with_new_text(start - back + 5'000);
        EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 2) << back;
        EXPECT_EQ(log.matching("capture: alive").size(), 2u) << back;
    }
}

TEST_F(CaptureLoopTest, PausingIdlingAndWaitingCloseTheActivity) {
    cycle();
    ASSERT_TRUE(loop_->state().open);
    paused_ = true;
    cycle_at(now_ + 5'000);
    EXPECT_FALSE(loop_->state().open) << "pausing closes the open activity";
    EXPECT_EQ(events_, (std::vector<std::string>{"activity-changed", "activity-changed"}));
    EXPECT_EQ(status(), R"({"trusted":true,"idle":false,"excluded":false,"currentApp":null,)"
                        R"("currentTitle":null,"lastCaptureAt":1700000000000})");

    paused_ = false;
    settings().idleMinutes = 0;  // every cycle is idle
    cycle_at(now_ + 5'000);
    EXPECT_FALSE(loop_->state().open);
    EXPECT_TRUE(base::lock(status_)->idle);

    settings().idleMinutes = 5;
    idle_.ms = 299'999;
    cycle_at(now_ + 5'000);
    EXPECT_TRUE(loop_->state().open) << "just under five minutes without input is no idleness";
    idle_.ms = std::nullopt;  // an unreadable idle time counts as none
    cycle_at(now_ + 5'000);
    EXPECT_TRUE(loop_->state().open);
}

TEST_F(CaptureLoopTest, AnOrganisationMemberWaitsForConsent) {
    testing::LogCapture log;
    member_ = true;
    EXPECT_EQ(cycle(), milliseconds(500));
    EXPECT_EQ(cycle_at(now_ + 500), milliseconds(500));
    EXPECT_EQ(log.matching("capture: waiting for org consent").size(), 1u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);
    EXPECT_EQ(log.matching("capture: alive")[0],
              "capture: alive, trusted=true, idle=false, paused=false, consent=waiting");
    settings().orgConsentAt = now_;
    EXPECT_EQ(cycle_at(now_ + 500), milliseconds(5'000));
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1);
    settings().orgConsentAt = 0;  // a new wait writes the line again
    cycle_at(now_ + 5'000);
    EXPECT_EQ(log.matching("capture: waiting for org consent").size(), 2u);
}

TEST_F(CaptureLoopTest, NeverCapturedWindowsAndAddresses) {
    window(2, ::getpid(), "/work/build/kv_tests", "Kovalune");
    desktop_.active = 2;
    cycle();
    EXPECT_EQ(status(), R"({"trusted":true,"idle":false,"excluded":true,"currentApp":null,)"
                        R"("currentTitle":null,"lastCaptureAt":null})");
    EXPECT_TRUE(accessibility_.asked.empty()) << "our own window is never read";

    // A browser whose program may be captured, on a page that may not: the full reading
    // finds the address, and nothing of the page is kept.
    window(3, 6161, "/usr/bin/firefox", "Statement — Bank");
    desktop_.active = 3;
    tree_.add(0, ElementKind::Edit, std::nullopt, "https://bank.example.test/statement");
    settings().excludedUrlPatterns = {"bank.example.test"};
    cycle_at(now_ + 5'000);
    EXPECT_TRUE(base::lock(status_)->excluded);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);
    EXPECT_FALSE(*base::lock(observation_));
}

TEST_F(CaptureLoopTest, AWindowThatChangesBetweenTheTwoReadingsIsStoredWithoutText) {
    window(2, 6262, "/usr/bin/gimp", "Picture");
    shifting_.switch_to(2, 1);  // the second look at the window in front finds another
    cycle();
    EXPECT_EQ(rows("SELECT app_name, snapshot_count FROM activities"),
              std::vector<std::string>{"Text Editor|0"});
    shifting_.switch_to(1, 1'000'000);
    cycle_at(now_ + 5'000);
    EXPECT_EQ(number("SELECT snapshot_count FROM activities"), 1) << "no text time yet: read again";
}

TEST_F(CaptureLoopTest, ADocumentInTheFileIndexGivesItsText) {
    desktop_.windows[1].title = "plan.md - Text Editor";
    cycle();
    EXPECT_EQ(asked_files_, std::vector<std::string>{"plan.md/12000"});
    EXPECT_EQ(text("SELECT url FROM activities"), "file:///home/u/plan.md");
    EXPECT_EQ(text("SELECT text FROM snapshots"), "Document: plan.md\nStep one\nStep two");

    // With 300 characters of its own the window's text stands and no lookup is made.
    asked_files_.clear();
    tree_.add(0, ElementKind::Text, std::string(300, 'w'));
    desktop_.windows[1].title = "plan.md - Other Editor";
    cycle_at(now_ + 5'000);
    EXPECT_TRUE(asked_files_.empty());
}

TEST_F(CaptureLoopTest, ANewBuildRewritesTrustedBuildOnce) {
    cycle();
    EXPECT_EQ(settings().trustedBuild, fingerprint_);
    EXPECT_EQ(store().load_settings().trustedBuild, fingerprint_);
    exec("DELETE FROM settings WHERE key = 'settings'");
    cycle_at(now_ + 5'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM settings WHERE key = 'settings'"), 0)
        << "equal now: no write";
    fingerprint_ = "101-1700000500";
    cycle_at(now_ + 5'000);
    EXPECT_EQ(store().load_settings().trustedBuild, "101-1700000500");
}

TEST_F(CaptureLoopTest, TheScreenshotIsTakenWithNoStoreLockHeld) {
    settings().screenshotsEnabled = true;
    bool store_free = false;
    picture_ = [&](const fs::path& data_dir, int64_t id, int64_t at) -> std::optional<std::string> {
        auto taken = std::make_shared<std::promise<void>>();
        auto got = taken->get_future();
        std::thread([store = &guarded_store(), taken] {
            auto hold = base::lock(*store);
            taken->set_value();
        }).detach();
        store_free = got.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        fs::create_directories(data_dir / "shots");
        fs::path file =
            data_dir / "shots" / (std::to_string(id) + "-" + std::to_string(at) + ".jpg");
        std::ofstream(file) << "jpeg";
        return file.string();
    };
    cycle();
    EXPECT_TRUE(store_free);
    EXPECT_EQ(text("SELECT image FROM snapshots"),
              (dir_.path() / "shots" / ("1-" + std::to_string(now_) + ".jpg")).string());
}

// A picture shows the screen as it is: beside a snapshot whose cleaning hid anything (a token
// in a page's address, a code in a title) none is taken, and a kept one is the owner's alone.
// The pictures come from the stand-in screenshot helper.
TEST_F(CaptureLoopTest, NoPictureIsKeptOfAWindowShowingASecretAndAKeptOneIsTheOwnersAlone) {
    settings().screenshotsEnabled = true;
    testing::TempDir helper;
    const fs::path shot = helper / "kovalune-shot";
    fs::create_symlink(fs::path(KV_BUILD_DIR) / "kv_shot_standin", shot);
    std::ofstream(helper / "behaviour") << "picture\n";
    picture_ = [&](const fs::path& data_dir, int64_t id, int64_t at) {
        return shots::take_picture_with(shot, data_dir, id, at, std::chrono::seconds(5));
    };
    struct Case {
        const char* what;
        std::string title;
        std::string line;
        bool kept;
    };
    const Case cases[] = {
        {"a plain window", "plan.txt - Text Editor", "Agree on the launch date", true},
        {"a token and a code in the page", "Verify - Firefox",
         "Open https://id.example.com/verify.html?token=eyJhbGciOiJIUzI1NiJ9."
         "eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U&code=482913&"
         "page=2 to go on",
         false},
        {"a code in the title", "Your verification code is 482913 - Mail",
         "Agree on the launch date", false},
    };
    int64_t calls = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const auto id = static_cast<platform::WindowId>(10 + i);
        window(id, static_cast<int>(6000 + i), "/usr/bin/gedit", c.title);
        desktop_.active = id;
        tree_ = platform::ScriptedTree();
        tree_.add(tree_.add(std::nullopt, ElementKind::Document, "Page"), ElementKind::Text,
                  c.line);
        cycle_at(now_ + 60'000);
        const std::string image = text(
            "SELECT coalesce(image, 'NULL') FROM snapshots WHERE activity_id = (SELECT max(id) "
            "FROM activities)");
        const std::string helper_calls = testing::read_text(helper / "calls");
        const auto made =
            static_cast<int64_t>(std::count(helper_calls.begin(), helper_calls.end(), '\n'));
        if (!c.kept) {
            EXPECT_EQ(image, "NULL");
            EXPECT_EQ(made, calls) << "no picture is even taken";
            continue;
        }
        calls = made;
        ASSERT_NE(image, "NULL");
        EXPECT_EQ(fs::status(image).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(dir_.path() / "shots").permissions() & fs::perms::all,
                  fs::perms::owner_all);
    }
    EXPECT_EQ(calls, 1);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "shots"))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(CaptureLoopTest, APictureWhoseSnapshotWentAwayIsDeleted) {
    settings().screenshotsEnabled = true;
    fs::path file;
    picture_ = [&](const fs::path& data_dir, int64_t, int64_t) -> std::optional<std::string> {
        exec("DELETE FROM activities");  // the user deleted the activity meanwhile
        fs::create_directories(data_dir / "shots");
        file = data_dir / "shots" / "gone.jpg";
        std::ofstream(file) << "jpeg";
        return file.string();
    };
    cycle();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CaptureLoopTest, AFailedWriteIsLoggedAndTheNextCycleGoesOn) {
    testing::LogCapture log;
    exec(
        "CREATE TRIGGER no_new_activities BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, "
        "'disk says no'); END");
    cycle();
    EXPECT_EQ(log.matching("capture write failed: "),
              std::vector<std::string>{"capture write failed: disk says no"});
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(base::lock(status_)->current_app, "Text Editor");
    exec("DROP TRIGGER no_new_activities");
    cycle_at(now_ + 5'000);
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1);
}

}  // namespace
}  // namespace kv::capture
