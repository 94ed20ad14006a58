// Capture in real browsers on the test display: Debian's Firefox ESR and Chromium with fresh
// profiles, pages of tools/kv_page_server on 127.0.0.1, one tab in front and others behind it.
// What is read: the page in front, with the address its document gives; what is not: the
// tabs behind it, a page whose address is never captured, a card number as it stands.
//
// DisplayBrowserCapture runs the capture loop in this process over a real database, with the
// desktop's accessibility switch turned on by the test; DisplayBrowserProgram runs the
// kovalune program itself, whose start turns the switch on, with a browser started after it.
#include <gtest/gtest.h>
#include <signal.h>

#include "capture/accessibility_on.h"
#include "capture/browser_support.h"
#include "capture/capture_loop.h"
#include "capture/display_support.h"
#include "capture/loop_fixture.h"
#include "capture/window_reading.h"
#include "engine/model_catalogue.h"
#include "platform/accessibility_switch.h"
#include "platform/process.h"
#include "support/program_machine.h"
#include "support/standin_files.h"

namespace kv::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Browser;
using testing::BrowserKind;

#define KV_NEEDS_BROWSER(kind)                                                  \
    do {                                                                        \
        if (!::kv::testing::installed(kind))                                    \
            GTEST_SKIP() << (kind).launcher << " is not installed (make deps)"; \
    } while (0)

const std::string kPageWords = "We will hire three engineers for the Atlas team";
const std::string kCard = "4111 1111 1111 1111";

// Sets the switch through the launcher's own interface, as another program (or the user's
// settings) would: the program itself never turns it off.
void set_switch(bool on) {
    testing::run_tool({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                       "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                       "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>"});
}

platform::DesktopWindows& desktop() {
    platform::DesktopWindows* d = platform::this_thread_desktop();
    EXPECT_NE(d, nullptr) << "no connection to the test display";
    return *d;
}

// Input now, so that capture does not take the user for away.
void touch_input() {
    static int x = 40;
    x = x == 40 ? 41 : 40;
    testing::run_tool({"xdotool", "mousemove", std::to_string(x), "40"});
}

// Reads the window until its address is `url`: the browser has laid out the page and shows it
// to assistive clients. The reading that comes back, or none after `timeout`.
std::optional<Observation> read_until_address(platform::WindowId window, const std::string& url,
                                              std::chrono::seconds timeout = 30s) {
    std::optional<Observation> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = windows::probe_foreground(desktop(), platform::system_accessibility(), window, true,
                                         true);
        if (seen && seen->url == url) return seen;
        std::this_thread::sleep_for(250ms);
    }
    return seen;
}

std::string describe(const std::optional<Observation>& seen) {
    if (!seen) return "(no reading)";
    return "url " + seen->url.value_or("(none)") + ", text:\n" + seen->text.value_or("(none)");
}

std::string browser_name(const ::testing::TestParamInfo<BrowserKind>& browser) {
    return browser.param.name;
}

class DisplayBrowserCapture : public testing::CaptureLoopFixture,
                              public ::testing::WithParamInterface<BrowserKind> {
  protected:
    void SetUp() override {
        if (!testing::on_test_display())
            GTEST_SKIP() << "needs an X display (tests/run_with_display.sh)";
        KV_NEEDS_BROWSER(GetParam());
        CaptureLoopFixture::SetUp();
        ASSERT_TRUE(platform::system_accessibility_switch().turn_on());
    }

    LoopSources sources() {
        LoopSources s = system_sources([] { return false; });  // in no organisation
        s.now_ms = [this] { return now_; };
        return s;
    }

    // Cycles with the clock ten seconds on each time (a reading of the text is due every
    // third), until `done` holds or 40 seconds pass.
    template <class F>
    bool cycle_until(CaptureLoop& loop, F done) {
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < deadline) {
            touch_input();
            now_ += 10'000;
            loop.cycle(shared());
            if (done()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
};

TEST_P(DisplayBrowserCapture, TheTabInFrontIsReadAndNeitherTheTabsBehindItNorAnExcludedPage) {
    testing::PageServer pages;
    ASSERT_GT(pages.port(), 0);
    Browser browser(GetParam(),
                    {pages.url("private.html"), pages.url("index.html"), pages.url("other.html")});
    platform::WindowId window = browser.window_titled(desktop(), "Private page");
    ASSERT_NE(window, 0u) << browser.output();
    testing::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    auto seen = read_until_address(window, pages.url("private.html"));
    ASSERT_TRUE(seen && seen->url == pages.url("private.html")) << describe(seen);
    EXPECT_EQ(seen->app_path, GetParam().executable);

    // The page in front is one the user never lets be captured.
    settings().excludedUrlPatterns = {"127.0.0.1:" + std::to_string(pages.port()) + "/private"};
    CaptureLoop loop(sources());
    ASSERT_TRUE(cycle_until(loop, [&] { return base::lock(status_)->excluded; }));
    EXPECT_EQ(number("SELECT COUNT(*) FROM activities"), 0);

    // The next tab comes to the front; the excluded one is behind it now, with another.
    testing::run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+Tab"});
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto facts = desktop().facts(window);
            return facts && facts->title.find("Atlas hiring plan") != std::string::npos;
        },
        10s));
    // Under load the address bar's reading can lag behind the title: wait for it, so that the
    // activity is begun with the page's own address.
    auto front = read_until_address(window, pages.url("index.html"));
    ASSERT_TRUE(front && front->url == pages.url("index.html")) << describe(front);
    ASSERT_TRUE(cycle_until(loop, [&] {
        return number("SELECT COUNT(*) FROM snapshots WHERE text LIKE '%three engineers%'") > 0;
    })) << describe(read_until_address(window, pages.url("index.html"), 1s));
    EXPECT_EQ(rows("SELECT url FROM activities"),
              std::vector<std::string>{pages.url("index.html")});
    const std::string stored = text("SELECT group_concat(text, '\n') FROM snapshots");
    EXPECT_NE(stored.find(kPageWords), std::string::npos) << stored;
    EXPECT_NE(stored.find("[redacted card]"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(kCard), std::string::npos) << stored;
    for (const char* behind : {"Zebra lighthouse keepers", "Quince orchard"})
        EXPECT_EQ(stored.find(behind), std::string::npos) << behind << " in\n" << stored;
}

// The bar across the top of a browser's first days is the browser's, not the page's: neither
// it nor the address bar's words nor the toolkit's names of its containers are stored, from
// the first snapshot of the activity on.
TEST_P(DisplayBrowserCapture, ABarAboveThePageIsNotStoredWithIt) {
    testing::PageServer pages;
    ASSERT_GT(pages.port(), 0);
    Browser browser(GetParam(), {pages.url("index.html")}, true);
    platform::WindowId window = browser.window_titled(desktop(), "Atlas hiring plan");
    ASSERT_NE(window, 0u) << browser.output();
    testing::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    auto seen = read_until_address(window, pages.url("index.html"));
    ASSERT_TRUE(seen && seen->url == pages.url("index.html")) << describe(seen);

    // The bar is up: the whole window, read as any other program's, shows it.
    const bool firefox = GetParam().name == testing::kFirefoxEsr.name;
    const std::string bar =
        firefox ? "automatically sends some data to Mozilla" : "unsupported command-line flag";
    auto facts = desktop().facts(window);
    ASSERT_TRUE(facts);
    std::string whole;
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto read = std::make_shared<std::string>();
            (void)platform::system_accessibility().visit_window(
                facts->pid, facts->title,
                [read](platform::ElementTree& tree) {
                    *read = windows::walk_window(tree, "").text;
                },
                5s);
            whole = *read;
            return whole.find(bar) != std::string::npos;
        },
        60s))
        << whole;

    CaptureLoop loop(sources());
    ASSERT_TRUE(cycle_until(loop, [&] {
        return number("SELECT COUNT(*) FROM snapshots WHERE text LIKE '%three engineers%'") > 0;
    })) << describe(read_until_address(window, pages.url("index.html"), 1s));
    const std::string first = text("SELECT text FROM snapshots ORDER BY id LIMIT 1");
    const std::string stored = text("SELECT group_concat(text, '\n') FROM snapshots");
    EXPECT_NE(stored.find(kPageWords), std::string::npos) << stored;
    for (const std::string& chrome :
         {bar, std::string("Search with Google or enter address"), std::string("Infobar Container"),
          std::string("Firefox automatically sends"),
          std::string("You are using an unsupported")}) {
        EXPECT_EQ(first.find(chrome), std::string::npos) << chrome << " in\n" << first;
        EXPECT_EQ(stored.find(chrome), std::string::npos) << chrome << " in\n" << stored;
    }
}

INSTANTIATE_TEST_SUITE_P(DisplayBrowsers, DisplayBrowserCapture,
                         ::testing::Values(testing::kFirefoxEsr, testing::kChromium), browser_name);

class DisplayBrowserProgram : public ::testing::TestWithParam<BrowserKind> {
  protected:
    void SetUp() override {
        KV_NEEDS_TEST_DISPLAY();
        KV_NEEDS_BROWSER(GetParam());
    }
};

// The first column of each row of a query on the program's database, one a line.
std::string probe(const testing::Machine& m, const std::string& sql) {
    auto ran = platform::run_captured(
        {(fs::path(KV_BUILD_DIR) / "kv_store_probe").string(), m.data().string(), sql}, 10s);
    return ran && ran->status.success() ? ran->out : std::string();
}

TEST_P(DisplayBrowserProgram, ItsStartTurnsTheSwitchOnAndABrowserStartedAfterIsRead) {
    // A fresh desktop: the switch is off.
    set_switch(false);
    auto& accessibility = platform::system_accessibility_switch();
    ASSERT_EQ(accessibility.is_on(), false);

    testing::Machine m;
    touch_input();
    auto program = m.launch({"--headless"});
    ASSERT_TRUE(testing::eventually([&] { return accessibility.is_on() == true; }, 20s))
        << program->output() << m.log();
    ASSERT_TRUE(testing::eventually(
        [&] { return m.log().find(kTurnedOnAccessibility) != std::string::npos; }, 5s))
        << m.log();

    testing::PageServer pages;
    ASSERT_GT(pages.port(), 0);
    Browser browser(GetParam(), {pages.url("index.html"), pages.url("other.html")});
    platform::WindowId window = browser.window_titled(desktop(), "Atlas hiring plan");
    ASSERT_NE(window, 0u) << browser.output();
    testing::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});

    const std::string url = pages.url("index.html");
    std::string stored;
    ASSERT_TRUE(testing::eventually(
        [&] {
            touch_input();
            stored = probe(m,
                           "SELECT s.text FROM snapshots s JOIN activities a ON "
                           "a.id = s.activity_id WHERE a.url = '" +
                               url + "'");
            if (stored.find("three engineers") != std::string::npos) return true;
            std::this_thread::sleep_for(500ms);
            return false;
        },
        60s))
        << "nothing of the page stored; the program's log:\n"
        << m.log() << "\nwhat it stored:\n"
        << probe(m,
                 "SELECT app_name || ' | ' || window_title || ' | ' || IFNULL(url, '-') "
                 "FROM activities");
    EXPECT_NE(stored.find(kPageWords), std::string::npos) << stored;
    EXPECT_NE(stored.find("[redacted card]"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(kCard), std::string::npos) << stored;
    const std::string all = probe(m, "SELECT text FROM snapshots");
    EXPECT_EQ(all.find("Zebra lighthouse keepers"), std::string::npos) << all;

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(DisplayBrowsers, DisplayBrowserProgram,
                         ::testing::Values(testing::kFirefoxEsr, testing::kChromium), browser_name);

// A sign-in link opened in Chromium: the address the program stores, searches and sends to its
// model holds none of the link's secrets, and still names the page it was.
class DisplayBrowserSecrets : public DisplayBrowserProgram {};

TEST_P(DisplayBrowserSecrets, ASignInLinksSecretsAreNeitherStoredSearchedNorSent) {
    const std::string jwt =
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
        "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    const std::vector<std::string> secrets = {jwt, "sk-proj-abcdefghij0123456789", "482913",
                                              "AKIAIOSFODNN7EXAMPLE"};
    testing::Machine m;
    // The stand-in model server and the model files, where a user's would be.
    const fs::path llama = m.data() / "llama";
    fs::create_directories(llama);
    fs::copy_file(fs::path(KV_BUILD_DIR) / "fake_llama_server", llama / "llama-server");
    std::ofstream(llama / "fake-llama.json") << nlohmann::json{
        {"replies",
         {{{"content",
            R"({"keep": true, "kind": "note", "title": "Atlas sign-in",
  "summary": "Confirmed a sign-in to the Atlas workspace.", "people": [], "organizations": [],
  "dates": [], "numbers": [], "projects": [], "tasks": [], "decisions": [], "facts": [],
  "confidence": 0.8})"}}}}}.dump();
    fs::create_directories(m.data() / "models");
    for (std::string_view file :
         {engine::kSmallChatModel, engine::kLargeChatModel, engine::kEmbeddingModel})
        std::ofstream(m.data() / "models" / std::string(file)) << "model";

    touch_input();
    auto program = m.launch(
        {"--headless", "--host-journal", m.journal().string(), "--host-calls", m.calls().string()});
    ASSERT_TRUE(testing::eventually([&] { return m.running(); }, 15s)) << program->output();
    ASSERT_TRUE(testing::eventually(
        [&] { return platform::system_accessibility_switch().is_on() == true; }, 20s))
        << m.log();

    testing::PageServer pages;
    ASSERT_GT(pages.port(), 0);
    const std::string link = pages.url("verify.html?token=" + jwt +
                                       "&access_token=sk-proj-abcdefghij0123456789&code=482913&"
                                       "key=AKIAIOSFODNN7EXAMPLE");
    Browser browser(GetParam(), {link});
    platform::WindowId window = browser.window_titled(desktop(), "Verify sign-in");
    ASSERT_NE(window, 0u) << browser.output();
    testing::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});

    std::string activity;
    ASSERT_TRUE(testing::eventually(
        [&] {
            touch_input();
            activity = probe(m,
                             "SELECT id FROM activities WHERE url LIKE '%/verify.html%' AND "
                             "snapshot_count > 0 ORDER BY id LIMIT 1");
            if (!activity.empty()) return true;
            std::this_thread::sleep_for(500ms);
            return false;
        },
        60s))
        << m.log() << "\nwhat it stored:\n"
        << probe(m,
                 "SELECT app_name || ' | ' || window_title || ' | ' || IFNULL(url, '-') FROM "
                 "activities");
    activity.pop_back();  // the line feed
    EXPECT_EQ(probe(m, "SELECT url FROM activities WHERE id = " + activity),
              pages.url("verify.html?token=[redacted key]&access_token=[redacted key]&"
                        "code=[code]&key=[redacted key]") +
                  "\n");

    // The activity becomes a memory at once (as capture-now marks it): the model hears of it.
    ASSERT_TRUE(testing::eventually(
        [&] {
            probe(m, "UPDATE activities SET memory_status = 'urgent' WHERE id = " + activity);
            return probe(m, "SELECT memory_status FROM activities WHERE id = " + activity) !=
                   "pending\n";
        },
        10s));
    m.call("process_now");
    ASSERT_TRUE(testing::eventually(
        [&] {
            return probe(m, "SELECT memory_status FROM activities WHERE id = " + activity) ==
                   "done\n";
        },
        60s))
        << m.log();

    // Search: the page is found by its words, and by none of the secrets.
    auto search = [&](const std::string& query) -> std::optional<nlohmann::ordered_json> {
        const size_t before = m.journal_of("answer").size();
        m.call("search", {{"query", query}});
        std::optional<nlohmann::ordered_json> found;
        (void)testing::eventually(
            [&] {
                for (const auto& answer : m.journal_of("answer"))
                    if (answer.value("cmd", "") == "search") found = answer;
                return m.journal_of("answer").size() > before && found;
            },
            10s);
        return found;
    };
    auto found = search("Atlas workspace");
    ASSERT_TRUE(found) << m.log();
    EXPECT_FALSE((*found)["value"].empty()) << found->dump();
    for (const std::string& secret : secrets) {
        found = search(secret);
        ASSERT_TRUE(found) << secret;
        EXPECT_TRUE((*found)["value"].is_array() && (*found)["value"].empty())
            << secret << ": " << found->dump();
    }
    const std::string stored =
        probe(m,
              "SELECT group_concat(IFNULL(url, '') || ' ' || window_title, ' ') FROM activities") +
        probe(m, "SELECT group_concat(text, ' ') FROM snapshots") +
        probe(m, "SELECT group_concat(title || ' ' || summary, ' ') FROM memories");
    const std::vector<nlohmann::json> requests = testing::logged_requests(llama);
    // The memory's request names the page, cleaned.
    bool page_sent = false;
    for (const nlohmann::json& request : requests)
        page_sent |= request["path"] == "/v1/chat/completions" &&
                     request.dump().find("/verify.html?token=[redacted key]") != std::string::npos;
    EXPECT_TRUE(page_sent) << m.log();
    for (const std::string& secret : secrets) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in\n" << stored;
        for (const nlohmann::json& request : requests)
            EXPECT_EQ(request.dump().find(secret), std::string::npos)
                << secret << " sent in " << request.dump();
    }

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(DisplayBrowsers, DisplayBrowserSecrets,
                         ::testing::Values(testing::kChromium), browser_name);

}  // namespace
}  // namespace kv::capture
