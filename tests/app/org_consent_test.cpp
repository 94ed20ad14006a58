// Capture on a computer that holds an organisation's seat, with the membership the program
// itself reads (the seat code in a keyring held in memory, the cache read afresh as after a
// restart): the capture loop and start-up's accessibility switch read nothing before the
// user's consent, and go ahead once it is given or without a seat.
#include <gtest/gtest.h>

#include <memory>

#include "app/accessibility_startup.h"
#include "app/capture_threads.h"
#include "capture/capture_loop.h"
#include "capture/loop_fixture.h"
#include "platform/accessibility.h"
#include "platform/accessibility_switch.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/membership.h"
#include "sync/seat_code.h"

namespace kv::app {
namespace {

using std::chrono::milliseconds;

// The membership's process-wide cache reads `keyring` from its first question on; the cache
// and the keyring are let go at the end.
class SeatKeyring {
  public:
    explicit SeatKeyring(platform::Keyring& keyring) : keyring_(keyring) {
        sync::membership::forget_cache();
        sync::membership::attach_keyring(&keyring_);
    }
    ~SeatKeyring() {
        sync::membership::attach_keyring(nullptr);
        sync::membership::forget_cache();
    }
    SeatKeyring(const SeatKeyring&) = delete;
    SeatKeyring& operator=(const SeatKeyring&) = delete;

    // Keeps a seat as a join does, then forgets the cache: the next question reads the keyring.
    void take_seat() {
        const store::OrgSeat seat{.orgId = "acme",
                                  .orgName = "Acme",
                                  .serverUrl = "http://127.0.0.1:9",
                                  .seatEmail = "ann@acme.example"};
        auto kept = sync::membership::store_membership(
            keyring_, sync::seat_code_for(seat, "secret"), true, 1);
        ASSERT_TRUE(kept) << kept.error();
        sync::membership::forget_cache();
    }
    void leave() { sync::membership::forget_membership(keyring_); }

  private:
    platform::Keyring& keyring_;
};

class OrgConsentCapture : public testing::CaptureLoopFixture {
  protected:
    void SetUp() override {
        CaptureLoopFixture::SetUp();
        seats_ = std::make_unique<SeatKeyring>(keyring_);
        desktop_.windows[1] = platform::WindowFacts(4242, "notes.txt - Text Editor");
        desktop_.executables[4242] = "/usr/bin/gedit";
        desktop_.display_names["/usr/bin/gedit"] = "Text Editor";
        desktop_.active = 1;
        tree_.add(std::nullopt, platform::ElementKind::Document, "Salary review for Tuesday");
        accessibility_.tree = &tree_;
    }
    void TearDown() override { seats_.reset(); }

    // The machine and the desktop as doubles; the membership test is the program's own.
    capture::LoopSources sources() {
        capture::LoopSources s;
        s.total_memory = [] { return std::optional<uint64_t>(16ull << 30); };
        s.ac_line = [] { return platform::AcLine::Online; };
        s.idle = [this] { return &idle_; };
        s.desktop = [this]() -> platform::DesktopWindows* { return &desktop_; };
        s.accessibility = &accessibility_;
        s.org_member = holds_org_seat;
        s.fingerprint = [] { return std::string("100-1700000000"); };
        s.now_ms = [this] { return now_; };
        return s;
    }

    std::unique_ptr<SeatKeyring> seats_;
    platform::ScriptedDesktop desktop_;
    platform::ScriptedAccessibility accessibility_;
    platform::ScriptedTree tree_;
    platform::FixedIdle idle_{0};
};

TEST_F(OrgConsentCapture, ASeatWithoutConsentCapturesNothingUntilConsentIsGiven) {
    testing::LogCapture log;
    seats_->take_seat();
    capture::CaptureLoop loop(sources());
    EXPECT_EQ(loop.cycle(shared()), milliseconds(500));
    now_ += 500;
    EXPECT_EQ(loop.cycle(shared()), milliseconds(500));
    EXPECT_EQ(log.matching("capture: waiting for org consent"),
              std::vector<std::string>{"capture: waiting for org consent"});
    EXPECT_EQ(log.matching("capture: alive"),
              std::vector<std::string>{
                  "capture: alive, trusted=true, idle=false, paused=false, consent=waiting"});
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM snapshots"), 0);
    EXPECT_TRUE(accessibility_.asked.empty()) << "no window was read";
    EXPECT_FALSE(base::lock(observation_)->has_value());

    // The user consents: the next cycle reads the window.
    settings().orgConsentAt = now_;
    now_ += 500;
    EXPECT_EQ(loop.cycle(shared()), milliseconds(5'000));
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 1);

    // Without a seat no consent is waited for.
    settings().orgConsentAt = 0;
    seats_->leave();
    now_ += 5'000;
    EXPECT_EQ(loop.cycle(shared()), milliseconds(5'000));
    EXPECT_EQ(log.matching("capture: waiting for org consent").size(), 1u);
}

// Start-up's accessibility step over a state of its own and a switch in memory.
TEST(OrgConsentAccessibility, TheSwitchWaitsForConsentOnASeatedComputer) {
    struct Case {
        const char* name;
        bool seated;
        int64_t consent_at;
        bool turned_on;
    };
    const Case cases[] = {
        {"no seat", false, 0, true},
        {"a seat without consent", true, 0, false},
        {"a seat with consent", true, 1'700'000'000'000, true},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        platform::MemoryKeyring keyring;
        SeatKeyring seats(keyring);
        if (c.seated) seats.take_seat();
        auto store = store::Store::open(dir.path(), keyring);
        ASSERT_TRUE(store) << store.error();
        store::Settings settings = store::Settings::defaults();
        settings.orgConsentAt = c.consent_at;
        state::AppState state(dir / "memory.db", std::nullopt, std::move(*store), settings);
        platform::ScriptedSwitch accessibility;
        turn_on_accessibility_for_capture(state, accessibility, holds_org_seat);
        EXPECT_EQ(accessibility.on, c.turned_on) << c.name;
        EXPECT_EQ(accessibility.turned_on, c.turned_on ? 1 : 0) << c.name;
    }
}

}  // namespace
}  // namespace kv::app
