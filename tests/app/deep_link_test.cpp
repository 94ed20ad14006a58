#include "app/deep_link.h"

#include <gtest/gtest.h>

#include "app/app_windows.h"
#include "app/pill_preview.h"
#include "app/startup.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "support/log_capture.h"

namespace kv::app {
namespace {

using shell::Payload;

// A headless application with the program's own windows, and what a link did to it.
struct Outcome {
    std::vector<Payload> events;  // {"event","payload"} of every emit, in order
    bool main_shown = false;
    std::vector<std::string> log;
};

Outcome open_link(std::string_view url) {
    auto config = build_config();
    shell::HeadlessHost host(config);
    state::App app(host, config, {"kovalune"});
    app::install_windows(app);
    testing::LogCapture log;
    handle_deep_link(app, url);
    Outcome out;
    // A notch message first places and shows the notch: those events and log lines belong to
    // the notch's own tests.
    auto placement = [](const std::string& name) {
        return name == "pill-placed" || name == "notch-housing" || name == "pill-bar";
    };
    for (auto& c : host.calls_of("emit")) {
        if (placement(c["event"].get<std::string>())) continue;
        Payload e;
        e["event"] = c["event"];
        e["payload"] = c["payload"];
        out.events.push_back(e);
    }
    for (auto& c : host.calls_of("show_window"))
        if (c["window"] == "main") out.main_shown = true;
    for (auto& line : log.messages())
        if (!line.starts_with("notch: ")) out.log.push_back(line);
    return out;
}

std::string events_text(const Outcome& out) {
    std::string text;
    for (const auto& e : out.events) {
        Payload p = e["payload"];
        p.erase("at");  // the notch message's clock
        text += e["event"].get<std::string>() + " " + p.dump() + "\n";
    }
    return text;
}

TEST(DeepLink, JoinLinks) {
    struct Case {
        const char* url;
        const char* events;  // event name and payload, one a line
        bool main_shown;
        const char* log;  // the one log line, or "" for none
    };
    const Case cases[] = {
        {"kovalune://join?server=https%3A%2F%2Forg.example&token=abc",
         "join-offer {\"server\":\"https://org.example\",\"token\":\"abc\"}\n", true,
         "deep link: join offered, waiting for confirmation"},
        {"kovalune://join/?server=s&token=a+b", "join-offer {\"server\":\"s\",\"token\":\"a+b\"}\n",
         true, "deep link: join offered, waiting for confirmation"},
        {"kovalune://join?server=s&token=a%2Bb",
         "join-offer {\"server\":\"s\",\"token\":\"a+b\"}\n", true,
         "deep link: join offered, waiting for confirmation"},
        {"kovalune:///join?token=t&server=first&server=last",
         "join-offer {\"server\":\"last\",\"token\":\"t\"}\n", true,
         "deep link: join offered, waiting for confirmation"},
        {"kovalune://join?server=s",
         "notch-update {\"kind\":\"help\",\"title\":\"Could not join\",\"lines\":[\"That link is "
         "missing the server or the token.\"]}\n",
         true, ""},
        {"kovalune://join?server=&token=t",
         "notch-update {\"kind\":\"help\",\"title\":\"Could not join\",\"lines\":[\"That link is "
         "missing the server or the token.\"]}\n",
         true, ""},
        {"kovalune://join?server=s&token=%", "join-offer {\"server\":\"s\",\"token\":\"%\"}\n",
         true, "deep link: join offered, waiting for confirmation"},
        // Ignored: logged with their path, the query's values left out (a token is a secret).
        {"kovalune://join", "", false, "deep link ignored: kovalune://join"},
        {"kovalune://join/", "", false, "deep link ignored: kovalune://join/"},
        {"kovalune://joinx?server=s&token=t", "", false,
         "deep link ignored: kovalune://joinx?server=\u2026&token=\u2026"},
        {"kovalune://Join?server=https%3A%2F%2Forg.test&token=tok-5ecret#tok-5ecret", "", false,
         "deep link ignored: kovalune://Join?server=\u2026&token=\u2026"},
        {"kovalune://join/x?token&&flag=", "", false,
         "deep link ignored: kovalune://join/x?token&&flag=\u2026"},
        {"kovalune://", "", false, "deep link ignored: kovalune://"},
        {"kovalune://settings?x=1", "", false, "deep link ignored: kovalune://settings?x=\u2026"},
        // Dropped without a word: not our scheme as written.
        {"Kovalune://join?server=s&token=t", "", false, ""},
        {"KOVALUNE://join?server=s&token=t", "", false, ""},
        {"kovalune:join?server=s&token=t", "", false, ""},
        {"kovalune:/", "", false, ""},
        {"https://join?server=s&token=t", "", false, ""},
    };
    for (const auto& c : cases) {
        auto out = open_link(c.url);
        EXPECT_EQ(events_text(out), c.events) << c.url;
        EXPECT_EQ(out.main_shown, c.main_shown) << c.url;
        std::vector<std::string> log;
        if (*c.log) log.emplace_back(c.log);
        EXPECT_EQ(out.log, log) << c.url;
    }
}

TEST(DeepLink, PreviewLinks) {
    struct Case {
        const char* url;
        const char* event;  // the pill-preview payload
        const char* log;
        const char* state;  // the preview's state afterwards
        const char* placement;
        std::optional<std::pair<double, double>> drag;
    };
    const Case cases[] = {
        {"kovalune://preview-pill?", R"({"scene":"idle","placement":"","drag":""})",
         "deep link: preview pill state=idle placement=(saved) snooze= drag=", "idle", "",
         std::nullopt},
        {"kovalune://preview-pill/?state=recording&snooze=1",
         R"({"scene":"snoozed","placement":"","drag":""})",
         "deep link: preview pill state=snoozed placement=(saved) snooze=1 drag=", "snoozed", "",
         std::nullopt},
        {"kovalune://preview-pill?state=peek&placement=top-left",
         R"({"scene":"peek","placement":"top-left","drag":""})",
         "deep link: preview pill state=peek placement=top-left snooze= drag=", "peek", "top-left",
         std::nullopt},
        {"kovalune://preview-pill?state=peek&placement=middle",
         R"({"scene":"peek","placement":"","drag":""})",
         "deep link: preview pill state=peek placement=(saved) snooze= drag=", "peek", "",
         std::nullopt},
        {"kovalune://preview-pill?state=off&drag=120.5,%2040",
         R"({"scene":"off","placement":"","drag":"120.5, 40"})",
         "deep link: preview pill state=off placement=(saved) snooze= drag=120.5, 40", "idle", "",
         std::pair{120.5, 40.0}},
        {"kovalune://preview-pill?state=summary&drag=12",
         R"({"scene":"summary","placement":"","drag":"12"})",
         "deep link: preview pill state=summary placement=(saved) snooze= drag=12", "summary", "",
         std::nullopt},
        {"kovalune://preview-pill?state=summary&drag=left,top",
         R"({"scene":"summary","placement":"","drag":"left,top"})",
         "deep link: preview pill state=summary placement=(saved) snooze= drag=left,top", "summary",
         "", std::nullopt},
        {"kovalune://preview-pill?state=caf%C3%A9%ff",
         R"({"scene":"café�","placement":"","drag":""})",
         "deep link: preview pill state=café� placement=(saved) snooze= drag=", "café�", "",
         std::nullopt},
        {"kovalune://preview-pill?state=live", R"({"scene":"live","placement":"","drag":""})",
         "deep link: preview pill state=live placement=(saved) snooze= drag=", "", "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        *lock_blocking(pill_preview()) = PillPreview{};
        auto out = open_link(c.url);
        ASSERT_EQ(out.events.size(), 1u) << c.url;
        EXPECT_EQ(out.events[0]["event"], "pill-preview") << c.url;
        EXPECT_EQ(out.events[0]["payload"].dump(), c.event) << c.url;
        EXPECT_EQ(out.log, std::vector<std::string>{c.log}) << c.url;
        auto preview = *lock_blocking(pill_preview());
        EXPECT_EQ(preview.state, c.state) << c.url;
        EXPECT_EQ(preview.placement, c.placement) << c.url;
        EXPECT_EQ(preview.drag, c.drag) << c.url;
        EXPECT_EQ(preview.active,
                  std::string_view(c.url).find("state=live") == std::string_view::npos);
    }
}

TEST(DeepLink, APreviewShowsTheNotchUnlessItPreviewsAHiddenPill) {
    struct Case {
        const char* url;
        bool visible;  // the notch afterwards
    };
    const Case cases[] = {
        {"kovalune://preview-pill?state=peek", true},
        {"kovalune://preview-pill?", true},
        {"kovalune://preview-pill?state=recording&placement=bottom-left", true},
        {"kovalune://preview-pill?state=live", true},
        {"kovalune://preview-pill?state=recording&snooze=1", false},
        {"kovalune://preview-pill?state=off", false},
    };
    for (const auto& c : cases) {
        *lock_blocking(pill_preview()) = PillPreview{};
        auto config = build_config();
        shell::HeadlessHost host(config);
        state::App app(host, config, {"kovalune"});
        app::install_windows(app);
        // Shown before the link for the hidden cases, hidden before it for the others.
        if (c.visible)
            (void)host.hide_window("notch");
        else
            (void)host.show_window("notch");
        const size_t calls_before = host.calls().size();
        handle_deep_link(app, c.url);
        std::vector<std::string> notch_ops;
        const auto calls = host.calls();
        for (size_t i = calls_before; i < calls.size(); ++i) {
            const std::string op = calls[i]["op"].get<std::string>();
            if ((op == "show_window" || op == "hide_window") && calls[i]["window"] == "notch")
                notch_ops.push_back(op);
        }
        ASSERT_FALSE(notch_ops.empty()) << c.url;
        EXPECT_EQ(notch_ops.back(), c.visible ? "show_window" : "hide_window") << c.url;
        EXPECT_EQ(host.is_visible("notch").value_or(!c.visible), c.visible) << c.url;
    }
    *lock_blocking(pill_preview()) = PillPreview{};
}

TEST(DeepLink, PreviewWithoutANotchWindowEmitsNothing) {
    shell::AppConfig config = build_config();
    std::erase_if(config.windows, [](const auto& w) { return w.label == "notch"; });
    shell::HeadlessHost host(config);
    state::App app(host, config, {"kovalune"});
    app::install_windows(app);
    *lock_blocking(pill_preview()) = PillPreview{};
    handle_deep_link(app, "kovalune://preview-pill?state=recording");
    EXPECT_TRUE(host.calls_of("emit").empty());
    EXPECT_EQ(lock_blocking(pill_preview())->state, "recording");
}

TEST(DeepLink, PercentDecoding) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a+b", "a+b"},          {"a%2Bb", "a+b"},     {"%41%62", "Ab"}, {"%", "%"},
        {"x%4", "x%4"},          {"%zz1", "%zz1"},     {"%C3%A9", "é"},  {"%c3%a9", "é"},
        {"%ff", "\xEF\xBF\xBD"}, {"100%%25", "100%%"}, {"%%41", "%A"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv::app
