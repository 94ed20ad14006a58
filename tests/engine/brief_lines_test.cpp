#include "engine/brief_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::engine {
namespace {

using Lines = std::vector<std::string>;

TEST(BriefNotchLines, TableOfCases) {
    struct Case {
        std::string brief;
        Lines lines;
    };
    const std::string long_line(200, 'x');
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += "é";
    std::string e160;
    for (int i = 0; i < 160; ++i) e160 += "é";
    const Case cases[] = {
        {"\n\n  \nGood morning.\r\nThree meetings today.\nMore.",
         {"Good morning.", "Three meetings today."}},
        {"One line only", {"One line only"}},
        {"", {}},
        {"\n \t\n\r\n", {}},
        {"  indented\n\u00A0\nnext", {"indented", "next"}},  // trimmed
        {"  " + long_line + "  ", {std::string(160, 'x')}},  // trimmed before the cut
        {long_line, {std::string(160, 'x')}},
        {std::string(160, 'y'), {std::string(160, 'y')}},
        {e200, {e160}},  // characters, not bytes
    };
    for (const Case& c : cases) EXPECT_EQ(brief_notch_lines(c.brief), c.lines) << c.brief;
}

store::Signal signal(std::string state, std::string title, std::string reason) {
    store::Signal s;
    s.state = std::move(state);
    s.title = std::move(title);
    s.reason = std::move(reason);
    return s;
}

TEST(TopSignalLines, OpenAndPinnedInRankOrderNumberedFromOne) {
    const std::vector<store::Signal> signals = {
        signal("done", "Sent the deck", "finished"),
        signal("open", "Reply to Anna", "she asked twice"),
        signal("noise", "Newsletter", "low"),
        signal("pinned", "Budget review", "due Friday"),
        signal("open", "Call the bank", ""),
        signal("open", "Fourth open signal", "never shown"),
    };
    EXPECT_EQ(top_signal_lines(signals),
              (Lines{"1. Reply to Anna (she asked twice)", "2. Budget review (due Friday)",
                     "3. Call the bank"}));
}

TEST(TopSignalLines, StatesByteForByteTitlesCutReasonsWhole) {
    const std::string title(100, 't');
    const std::string reason(300, 'r');
    const std::vector<store::Signal> signals = {
        signal("Open", "capitalised state", "x"),
        signal("PINNED", "capitalised state", "x"),
        signal("open", title, reason),
    };
    EXPECT_EQ(top_signal_lines(signals),
              (Lines{"1. " + std::string(80, 't') + " (" + reason + ")"}));
    EXPECT_EQ(top_signal_lines(
                  std::vector<store::Signal>{signal("done", "a", ""), signal("noise", "b", "")}),
              Lines{});
    EXPECT_EQ(top_signal_lines({}), Lines{});
}

}  // namespace
}  // namespace kv::engine
