// Window reading over doubles of the desktop and of a window's accessibility tree: the program
// of a window, the walk's filters and budgets, which windows are read at all.
#include "capture/window_reading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/log_capture.h"

namespace kv::capture::windows {
namespace {

using platform::ElementKind;
using platform::ScriptedAccessibility;
using platform::ScriptedDesktop;
using platform::ScriptedTree;
using platform::WindowFacts;

constexpr int kOtherPid = 4242;

TEST(WindowReading, TheProgramOfAWindow) {
    struct Case {
        int pid;
        std::optional<std::string> exe;
        std::optional<std::string> display;
        const char* app_name;
        std::optional<std::string> app_id;
    };
    const Case cases[] = {
        {0, "/usr/bin/gedit", "Text Editor", "Window", std::nullopt},
        {kOtherPid, std::nullopt, std::nullopt, "Window", std::nullopt},
        {kOtherPid, "/usr/bin/gedit", "Text Editor", "Text Editor", "gedit"},
        {kOtherPid, "/usr/bin/gedit", std::nullopt, "gedit", "gedit"},
        {kOtherPid, "/usr/bin/gedit", "  ", "gedit", "gedit"},
        {kOtherPid, "/opt/Chrome/chrome.exe", "CHROME.EXE", "chrome", "chrome.exe"},
        {kOtherPid, "/usr/lib/app/Report.Viewer.bin", std::nullopt, "Report.Viewer",
         "report.viewer.bin"},
        {kOtherPid, "/usr/lib/app/.hidden", std::nullopt, "Window", ".hidden"},
        {kOtherPid, "/opt/k/Kovalune", "Kovalune", "Kovalune", "com.kovalune.desktop"},
        {kOtherPid, "/opt/k/kovalune-desktop.exe", std::nullopt, "kovalune-desktop",
         "com.kovalune.desktop"},
        {kOtherPid, "/opt/k/KOVALUNE_DESKTOP_beta", std::nullopt, "KOVALUNE_DESKTOP_beta",
         "com.kovalune.desktop"},
        {kOtherPid, "/opt/k/kovalune-desktop-beta", std::nullopt, "kovalune-desktop-beta",
         "kovalune-desktop-beta"},
        // This process is the program itself, whatever its file is called.
        {::getpid(), "/work/build/kv_tests", std::nullopt, "kv_tests", "com.kovalune.desktop"},
    };
    for (const auto& c : cases) {
        ScriptedDesktop desktop;
        if (c.exe) desktop.executables[c.pid] = *c.exe;
        if (c.exe && c.display) desktop.display_names[*c.exe] = *c.display;
        auto info = process_info(desktop, WindowFacts(c.pid, "t"));
        SCOPED_TRACE(c.exe.value_or("(none)"));
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.app_id, c.app_id);
        EXPECT_EQ(info.app_path, c.pid > 0 ? c.exe : std::nullopt);
    }
}

TEST(WindowReading, WebAddressesAndBrowsers) {
    const std::pair<std::string, bool> addresses[] = {
        {"http://", true},
        {"https://example.test/a?b=c", true},
        {"https://example.test/\ttab", true},
        {"HTTPS://example.test/", false},
        {"https://example.test/a b", false},
        {"https://example.test/\n", false},
        {"ftp://example.test/", false},
        {"https://" + std::string(1991, 'a'), true},
        {"https://" + std::string(1992, 'a'), false},
    };
    for (const auto& [value, passes] : addresses) EXPECT_EQ(is_web_address(value), passes) << value;
    EXPECT_TRUE(is_browser("/usr/lib/firefox-esr/firefox-esr"));
    EXPECT_TRUE(is_browser("/opt/google/chrome/chrome"));
    EXPECT_TRUE(is_browser("C:/Program Files/Chrome/CHROME.EXE"));
    EXPECT_FALSE(is_browser("/usr/bin/gedit"));
    EXPECT_FALSE(is_browser(std::nullopt));
}

TEST(WindowReading, TheWalkKeepsNamesOfTextLikeElementsOnly) {
    ScriptedTree tree;
    auto root = tree.add(std::nullopt, ElementKind::Other, "Inbox — Mail");
    tree.add(root, ElementKind::Text, "Inbox — mail");  // the title, in another case
    tree.add(root, ElementKind::Text, "Hello there");
    tree.add(root, ElementKind::Text, "Hello there");  // repeats the line just gathered
    tree.add(root, ElementKind::Text, "x");            // one character
    tree.add(root, ElementKind::Hyperlink, "ADDRESS AND SEARCH BAR");
    tree.add(root, ElementKind::Other, "A button");  // a kind that is not gathered
    tree.add(root, ElementKind::ListItem, "Second line");
    tree.add(root, ElementKind::Text, "Hello there");  // again, after a different name
    auto field = tree.add(root, ElementKind::Edit, "Search mail", "not an address");
    tree.add(field, ElementKind::Edit, std::nullopt, "https://mail.example.test/inbox");
    tree.add(root, ElementKind::Edit, std::nullopt, "https://later.example.test/");
    tree.add(root, ElementKind::Text, std::nullopt, "  words a paragraph holds  ");
    tree.add(root, std::nullopt, "unreadable kind");
    auto result = walk_window(tree, "Inbox — Mail");
    EXPECT_EQ(result.text,
              "Hello there\nSecond line\nHello there\nSearch mail\nwords a paragraph holds");
    EXPECT_EQ(result.url, "https://mail.example.test/inbox") << "the first Edit value that passes";
    EXPECT_EQ(result.visited, 14);
}

TEST(WindowReading, APasswordFieldIsNeverAskedForAnything) {
    ScriptedTree tree;
    auto root = tree.add(std::nullopt, ElementKind::Other);
    auto password = tree.add(root, ElementKind::Password, "Password", "hunter2");
    tree.add(password, ElementKind::Text, "inside the field");
    tree.add(root, ElementKind::Text, "Sign in");
    auto result = walk_window(tree, "Login");
    EXPECT_EQ(result.text, "Sign in");
    EXPECT_EQ(tree.text_reads, 0);
}

// Two tabs as the browsers lay them out: the tab strip, the address bar, then one panel per
// tab, of which only the one in front is showing.
struct Browser {
    ScriptedTree tree;
    platform::ElementId bar = 0;
    platform::ElementId front = 0;

    Browser(std::optional<std::string> bar_text, std::optional<std::string> front_address,
            std::optional<std::string> back_address = "https://private.example.test/diagnosis") {
        auto root = tree.add(std::nullopt, ElementKind::Other, "Atlas hiring plan — Browser");
        auto tabs = tree.add(root, ElementKind::Other);
        tree.add(tabs, ElementKind::ListItem, "Atlas hiring plan");
        bar = tree.add(root, ElementKind::Edit, "Address and search bar", bar_text);
        auto back_panel = tree.add(root, ElementKind::Group);
        tree.hide(back_panel);
        auto back = tree.add_document(back_panel, back_address.value_or(""), "Diagnosis");
        tree.add(back, ElementKind::Text, "Results of the blood test");
        tree.add(back, ElementKind::Edit, std::nullopt, "https://private.example.test/form");
        auto front_panel = tree.add(root, ElementKind::Group);
        front = tree.add_document(front_panel, front_address.value_or(""));
        tree.add(front, ElementKind::Text, "We will hire three engineers");
        // A frame inside the page is a document of its own.
        tree.add_document(front, "https://ads.example.test/frame");
    }
};

TEST(WindowReading, WhatIsNotShowingIsNeverRead) {
    Browser b("https://www.example.test/plan", "https://www.example.test/plan");
    auto result = walk_window(b.tree, "Atlas hiring plan — Browser");
    EXPECT_EQ(result.text, "Atlas hiring plan\nWe will hire three engineers");
    EXPECT_EQ(result.text.find("blood"), std::string::npos);
    EXPECT_EQ(result.url, "https://www.example.test/plan");
    // The hidden panel counts as visited; nothing below it is.
    EXPECT_EQ(result.visited, 9);

    // A closed menu, a panel whose state cannot be read: passed over with all they hold.
    ScriptedTree tree;
    auto root = tree.add(std::nullopt, ElementKind::Other);
    auto menu = tree.add(root, ElementKind::ListItem, "File");
    tree.add(menu, ElementKind::ListItem, "Open recent: salaries.xlsx");
    tree.hide(menu);
    auto unknown = tree.add(root, ElementKind::Group, "Private notes");
    tree.nodes[unknown].showing = std::nullopt;
    tree.add(unknown, ElementKind::Text, "the notes themselves");
    tree.add(root, ElementKind::Text, "In view");
    const int names_before = tree.name_reads;
    EXPECT_EQ(walk_window(tree, "").text, "In view");
    EXPECT_EQ(tree.name_reads - names_before, 1) << "nothing not showing is even asked its name";
    EXPECT_EQ(tree.text_reads, 0);

    // The root itself not showing: a window that is unmapped or minimised.
    ScriptedTree hidden;
    auto top = hidden.add(std::nullopt, ElementKind::Other);
    hidden.add(top, ElementKind::Text, "anything");
    hidden.hide(top);
    auto nothing = walk_window(hidden, "");
    EXPECT_EQ(nothing.text, "");
    EXPECT_EQ(nothing.visited, 1);
}

// A browser window: the page in front (with a frame in it) among the browser's own bars.
struct BrowserChrome {
    ScriptedTree tree;
    BrowserChrome() {
        auto root = tree.add(std::nullopt, ElementKind::Other, "Atlas hiring plan — Browser");
        auto infobars = tree.add(root, ElementKind::Group, "Infobar Container");
        tree.add(infobars, ElementKind::Text,
                 "You are using an unsupported command-line flag: --no-sandbox. Stability and "
                 "security will suffer.");
        auto notice = tree.add(root, ElementKind::Group);
        tree.add(notice, ElementKind::Text,
                 "Firefox automatically sends some data to Mozilla so that we can improve your "
                 "experience.");
        tree.add(root, ElementKind::Edit, "Search with Google or enter address",
                 "127.0.0.1:18765/index.html");
        auto content = tree.add(root, ElementKind::Group);
        auto page = tree.add_document(content, "http://127.0.0.1:18765/index.html", "Atlas plan");
        tree.add(page, ElementKind::Text, "We will hire three engineers");
        auto frame = tree.add_document(page, "http://127.0.0.1:18765/frame.html");
        tree.add(frame, ElementKind::Text, "Quarterly numbers");
        auto sidebar = tree.add(root, ElementKind::Group);
        auto bookmarks = tree.add_document(sidebar, "chrome://browser/sidebar", "Bookmarks");
        tree.add(bookmarks, ElementKind::Text, "Saved reading list");
        tree.add(root, ElementKind::ListItem, "Downloads finished");
    }
};

TEST(WindowReading, ABrowsersTextIsThePageInFrontWithoutTheBarsAroundIt) {
    const std::string page = "Atlas plan\nWe will hire three engineers\nQuarterly numbers";
    for (bool search : {true, false}) {
        SCOPED_TRACE(search ? "the document asked for first" : "the document met on the way");
        BrowserChrome b;
        b.tree.answers_document_search = search;
        auto result = walk_window(b.tree, "", {}, false, true);
        EXPECT_EQ(result.text, page);
        EXPECT_EQ(result.url, "http://127.0.0.1:18765/index.html");
    }
    // Other programs are read whole, as before.
    BrowserChrome other;
    auto whole = walk_window(other.tree, "");
    for (const char* line : {"Infobar Container", "Firefox automatically sends some data",
                             "Search with Google or enter address", "Downloads finished",
                             "We will hire three engineers"})
        EXPECT_NE(whole.text.find(line), std::string::npos) << line;

    // probe_foreground reads a browser so, and only a browser.
    struct Case {
        const char* exe;
        bool page_only;
    };
    for (const Case& c :
         {Case{"/usr/lib/firefox-esr/firefox-esr", true}, Case{"/usr/lib/chromium/chromium", true},
          Case{"/usr/bin/gedit", false}}) {
        SCOPED_TRACE(c.exe);
        BrowserChrome b;
        ScriptedDesktop desktop;
        ScriptedAccessibility accessibility;
        accessibility.tree = &b.tree;
        desktop.windows[1] = WindowFacts(kOtherPid, "Atlas hiring plan — Browser", true);
        desktop.executables[kOtherPid] = c.exe;
        auto seen = probe_foreground(desktop, accessibility, 1, true, true);
        ASSERT_TRUE(seen && seen->text);
        if (c.page_only) {
            EXPECT_EQ(*seen->text, page);
        } else {
            EXPECT_NE(seen->text->find("Infobar Container"), std::string::npos);
        }
    }
}

TEST(WindowReading, TheAddressComesFromTheShowingDocumentFirst) {
    struct Case {
        const char* what;
        std::optional<std::string> bar;
        std::optional<std::string> document;
        std::optional<std::string> url;
    };
    const std::string long_query = "https://www.example.test/plan?q=" + std::string(1980, 'a');
    const Case cases[] = {
        {"the document's own address, as the bar shows it too", "https://www.example.test/plan",
         "https://www.example.test/plan", "https://www.example.test/plan"},
        {"a bar without the scheme: the document has it", "127.0.0.1:18765/index.html",
         "http://127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html"},
        {"the document wins over a bar that is being edited", "https://typed.example.test/",
         "https://www.example.test/plan", "https://www.example.test/plan"},
        {"no document address: the bar's web address", "https://www.example.test/plan",
         std::nullopt, "https://www.example.test/plan"},
        {"no document address: a bar without its scheme is not guessed", "www.example.test/plan",
         std::nullopt, std::nullopt},
        {"a document that is no web page, a bare bar", "about:newtab", "about:newtab",
         std::nullopt},
        {"a document address that fails the test gives the scheme for its host",
         "www.example.test/plan?q=a%20b", "https://www.example.test/plan?q=a b",
         "https://www.example.test/plan?q=a%20b"},
        {"but only for the same host", "elsewhere.example.test/plan?q=a%20b",
         "https://www.example.test/plan?q=a b", std::nullopt},
        {"and the completed text is still tested",
         "www.example.test/plan?q=" + std::string(1980, 'a'), long_query, std::nullopt},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool search : {true, false}) {
            SCOPED_TRACE(search ? "the document asked for first" : "the document met on the way");
            Browser b(c.bar, c.document);
            b.tree.answers_document_search = search;
            EXPECT_EQ(walk_window(b.tree, "").url, c.url);
            Browser again(c.bar, c.document);
            again.tree.answers_document_search = search;
            EXPECT_EQ(walk_window(again.tree, "", {}, true).url, c.url) << "the address alone";
        }
    }
}

TEST(WindowReading, LookingForTheAddressAloneStopsAtTheShowingDocument) {
    Browser asked("127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html");
    auto result = walk_window(asked.tree, "", {}, true);
    EXPECT_EQ(result.url, "http://127.0.0.1:18765/index.html");
    EXPECT_EQ(result.visited, 0) << "one question of the tree, no walk";

    Browser met("127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html");
    met.tree.answers_document_search = false;
    result = walk_window(met.tree, "", {}, true);
    EXPECT_EQ(result.url, "http://127.0.0.1:18765/index.html");
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.visited, 7) << "the page's own elements are not walked";
    EXPECT_EQ(met.tree.name_reads, 0);
}

// A page just brought to the front that names its address only when asked a second time.
struct LateAddress final : platform::ElementTree {
    ScriptedTree& inner;
    int asked = 0;
    explicit LateAddress(ScriptedTree& t) : inner(t) {}
    platform::ElementId root() override { return inner.root(); }
    std::optional<ElementKind> kind(platform::ElementId e) override { return inner.kind(e); }
    std::optional<std::string> name(platform::ElementId e) override { return inner.name(e); }
    std::optional<bool> showing(platform::ElementId e) override { return inner.showing(e); }
    std::optional<std::string> document_address(platform::ElementId e) override {
        return ++asked == 1 ? std::nullopt : inner.document_address(e);
    }
    std::optional<platform::ElementId> showing_document() override {
        return inner.showing_document();
    }
    std::optional<std::string> text(platform::ElementId e, int n) override {
        return inner.text(e, n);
    }
    std::optional<int> child_count(platform::ElementId e) override { return inner.child_count(e); }
    std::optional<platform::ElementId> child(platform::ElementId e, int i) override {
        return inner.child(e, i);
    }
};

TEST(WindowReading, APageThatNamesItsAddressLateIsAskedAgain) {
    Browser b("127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html");
    LateAddress late(b.tree);
    EXPECT_EQ(walk_window(late, "").url, "http://127.0.0.1:18765/index.html");
    EXPECT_EQ(late.asked, 2) << "the frame inside the page is never asked";
}

TEST(WindowReading, ADocumentSearchThatFindsAnEmptyDocumentIsNotTakenForThePage) {
    Browser b("127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html");
    // Not in the window's tree, and no address: as Chromium answers at times.
    b.tree.document_search_answer = b.tree.add(std::nullopt, ElementKind::Document);
    auto result = walk_window(b.tree, "");
    EXPECT_EQ(result.url, "http://127.0.0.1:18765/index.html");
    EXPECT_NE(result.text.find("engineers"), std::string::npos);
}

TEST(WindowReading, TheAddressOfThePageInFrontHoldsWhenTheWalkEndsEarly) {
    // A busy program: the time runs out at the address bar, long before the page.
    static std::chrono::steady_clock::time_point fake{};
    fake = {};
    WalkLimits limits;
    limits.now = [] { return fake += std::chrono::milliseconds(60); };
    Browser b("https://typed.example.test/", "https://www.example.test/plan");
    auto result = walk_window(b.tree, "", limits);
    EXPECT_LT(result.visited, 7);
    EXPECT_EQ(result.text.find("engineers"), std::string::npos);
    EXPECT_EQ(result.url, "https://www.example.test/plan");
}

TEST(WindowReading, TheWalksBudgets) {
    {  // deeper than 14 levels gives nothing from below
        ScriptedTree tree;
        auto parent = tree.add(std::nullopt, ElementKind::Other);
        for (int depth = 1; depth <= 16; ++depth)
            parent = tree.add(parent, ElementKind::Text, "level " + std::to_string(depth));
        auto text = walk_window(tree, "").text;
        EXPECT_NE(text.find("level 14"), std::string::npos);
        EXPECT_EQ(text.find("level 15"), std::string::npos);
    }
    {  // 800 elements
        ScriptedTree tree;
        auto root = tree.add(std::nullopt, ElementKind::Other);
        for (int i = 1; i < 1000; ++i)
            tree.add(root, ElementKind::Text, "item " + std::to_string(i));
        auto result = walk_window(tree, "");
        EXPECT_EQ(result.visited, 800);
        EXPECT_TRUE(result.text.ends_with("\nitem 799")) << "the root and 799 items";
        EXPECT_EQ(result.text.find("item 800"), std::string::npos);
    }
    {  // with 23,999 bytes gathered, the next name adds a newline and nothing else
        ScriptedTree tree;
        auto root = tree.add(std::nullopt, ElementKind::Other);
        tree.add(root, ElementKind::Text, std::string(23'999, 'a'));
        tree.add(root, ElementKind::Text, "next");
        tree.add(root, ElementKind::Text, "never");
        auto text = walk_window(tree, "").text;
        EXPECT_EQ(text.size(), 24'000u);
        EXPECT_EQ(text.back(), '\n');
    }
    {  // the time budget: a clock that moves 100 ms at every look
        static std::chrono::steady_clock::time_point fake{};
        fake = {};
        WalkLimits limits;
        limits.now = [] { return fake += std::chrono::milliseconds(100); };
        ScriptedTree tree;
        auto root = tree.add(std::nullopt, ElementKind::Other);
        for (int i = 0; i < 10; ++i) tree.add(root, ElementKind::Text, "item " + std::to_string(i));
        auto result = walk_window(tree, "", limits);
        EXPECT_LT(result.visited, 5) << "the walk stops once 350 ms have passed";
    }
}

struct Desk {
    ScriptedDesktop desktop;
    ScriptedAccessibility accessibility;
    ScriptedTree tree;
    Desk() {
        auto root = tree.add(std::nullopt, ElementKind::Document, "Page");
        tree.add(root, ElementKind::Edit, std::nullopt, "https://news.example.test/today");
        tree.add(root, ElementKind::Text, "Front page story");
        accessibility.tree = &tree;
    }
    void window(platform::WindowId id, int pid, std::string exe, std::string title,
                bool viewable = true) {
        desktop.windows[id] = WindowFacts(pid, title, viewable);
        desktop.executables[pid] = std::move(exe);
        desktop.stacking.push_back(id);
    }
};

TEST(WindowReading, WhichWindowsAreReadInFull) {
    struct Case {
        const char* exe;
        bool read_browser_text;
        bool want_text;
        bool read;
    };
    const Case cases[] = {
        {"/usr/bin/firefox", true, true, true},
        {"/usr/bin/firefox", false, true, false},
        {"/usr/bin/gedit", false, true, true},
        {"/usr/bin/gedit", true, false, false},
    };
    for (const auto& c : cases) {
        Desk d;
        d.window(1, kOtherPid, c.exe, "  Today's news  ");
        auto seen =
            probe_foreground(d.desktop, d.accessibility, 1, c.read_browser_text, c.want_text);
        ASSERT_TRUE(seen);
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(seen->window_title, "Today's news");
        EXPECT_EQ(seen->text.has_value(), c.read);
        EXPECT_EQ(seen->url.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*seen->text, "Page\nFront page story");
            EXPECT_EQ(d.accessibility.asked,
                      (std::vector<std::pair<int, std::string>>{{kOtherPid, "  Today's news  "}}));
        } else {
            EXPECT_TRUE(d.accessibility.asked.empty());
        }
    }
    Desk gone;
    EXPECT_FALSE(probe_foreground(gone.desktop, gone.accessibility, 9, true, true));
    Desk own;
    own.window(1, ::getpid(), "/work/build/kv_tests", "Kovalune");
    auto seen = probe_foreground(own.desktop, own.accessibility, 1, true, true);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->app_id, "com.kovalune.desktop");
    EXPECT_FALSE(seen->text);
    EXPECT_TRUE(own.accessibility.asked.empty()) << "our own windows are never walked";
}

TEST(WindowReading, ASlowWalkIsLogged) {
    testing::LogCapture log;
    Desk d;
    d.window(1, kOtherPid, "/usr/bin/gedit", "Notes");
    WalkLimits limits;
    limits.budget = std::chrono::hours(1);
    // The slow-walk line measures the real time of the visit, so the tree answers slowly.
    struct SlowTree final : platform::ElementTree {
        ScriptedTree& inner;
        explicit SlowTree(ScriptedTree& t) : inner(t) {}
        platform::ElementId root() override { return inner.root(); }
        std::optional<ElementKind> kind(platform::ElementId e) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return inner.kind(e);
        }
        std::optional<std::string> name(platform::ElementId e) override { return inner.name(e); }
        std::optional<bool> showing(platform::ElementId e) override { return inner.showing(e); }
        std::optional<std::string> document_address(platform::ElementId e) override {
            return inner.document_address(e);
        }
        std::optional<platform::ElementId> showing_document() override {
            return inner.showing_document();
        }
        std::optional<std::string> text(platform::ElementId e, int n) override {
            return inner.text(e, n);
        }
        std::optional<int> child_count(platform::ElementId e) override {
            return inner.child_count(e);
        }
        std::optional<platform::ElementId> child(platform::ElementId e, int i) override {
            return inner.child(e, i);
        }
    };
    struct SlowAccessibility final : platform::Accessibility {
        ScriptedTree& tree;
        explicit SlowAccessibility(ScriptedTree& t) : tree(t) {}
        bool visit_window(int, std::string_view, platform::TreeVisit visit,
                          std::chrono::milliseconds) override {
            SlowTree slow(tree);
            visit(slow);
            return true;
        }
        bool visit_focused(int, platform::TreeVisit, std::chrono::milliseconds) override {
            return false;
        }
    } slow(d.tree);
    auto seen = probe_foreground(d.desktop, slow, 1, true, true, limits);
    ASSERT_TRUE(seen && seen->text);
    auto lines = log.matching("capture: window text took ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("ms (21 chars)")) << lines[0];
}

TEST(WindowReading, TheTopmostWindowOfAnotherProcess) {
    Desk d;
    d.window(1, ::getpid(), "/work/build/kv_tests", "Kovalune");  // in front: our own
    d.window(2, 0, "/usr/bin/none", "no process");
    d.window(3, kOtherPid, "/usr/bin/gedit", "hidden", false);
    d.window(4, kOtherPid + 1, "/usr/bin/gedit", "Notes");
    d.window(5, kOtherPid + 2, "/usr/bin/gimp", "Below");
    d.desktop.active = 1;
    auto seen = top_other_window(d.desktop, d.accessibility, true, false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_title, "Notes");

    Desk crowded;
    crowded.window(1, ::getpid(), "/work/build/kv_tests", "Kovalune");
    for (platform::WindowId id = 2; id <= 45; ++id)
        crowded.window(id, ::getpid(), "/work/build/kv_tests", "ours");
    crowded.window(46, kOtherPid, "/usr/bin/gedit", "too far down");
    crowded.desktop.active = 1;
    EXPECT_FALSE(top_other_window(crowded.desktop, crowded.accessibility, true, false));
}

TEST(WindowReading, TheFocusedField) {
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, bool>>{{"seven c", false}, {"eight ch", true}}) {
        Desk d;
        d.window(1, kOtherPid, "/usr/bin/gedit", "Notes");
        d.desktop.active = 1;
        ScriptedTree focused;
        focused.add(std::nullopt, ElementKind::Edit, "Message", "  " + text + "  ");
        d.accessibility.focused = &focused;
        auto got = focused_text(d.desktop, d.accessibility);
        EXPECT_EQ(got.has_value(), expected) << text;
        if (got) {
            EXPECT_EQ(*got, (std::pair<std::string, std::string>{"gedit", text}));
        }
    }
    Desk d;
    d.window(1, kOtherPid, "/usr/bin/gedit", "Notes");
    d.desktop.active = 1;
    ScriptedTree password;
    password.add(std::nullopt, ElementKind::Password, "Password", "a long secret here");
    d.accessibility.focused = &password;
    EXPECT_FALSE(focused_text(d.desktop, d.accessibility)) << "a password field is never read";
}

}  // namespace
}  // namespace kv::capture::windows
