// The secret scan of a model's memory before it is saved: nothing found, redacted field by
// field, or replaced by a placeholder; and the log lines that say which.
#include "store/memory_scrub.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace kv {
namespace {

using store::ExtractedMemory;
using Texts = std::vector<std::string>;

constexpr const char* kKey = "AKIAIOSFODNN7EXAMPLE";  // an access-key id of the published form

ExtractedMemory plain_memory() {
    ExtractedMemory m;
    m.kind = "email";
    m.title = "Budget review";
    m.summary = "Anna sent the Q3 budget for review.";
    m.people = {"Anna"};
    m.numbers = {"12,000"};
    m.tasks = {"Review the budget"};
    m.task_owners = {"me"};
    m.decisions = {"Ship on Friday"};
    m.facts = {{"Budget", "total", "12,000", "theirs", "stated"}};
    m.model = "qwen";
    m.confidence = 0.7;
    m.dropped = 2;
    m.keep = true;
    return m;
}

TEST(ScrubModelMemory, NothingFoundKeepsTheMemoryAndLogsNothing) {
    testing::LogCapture log;
    EXPECT_FALSE(store::scrub_model_memory(plain_memory(), 4));
    EXPECT_TRUE(log.matching("sensitive:").empty());
}

TEST(ScrubModelMemory, AWholeSecretLeavesAPlaceholder) {
    testing::LogCapture log;
    ExtractedMemory m = plain_memory();
    m.title = "Sign-in code";
    m.summary = "Your verification code is 482913. Do not share it.";
    auto placeholder = store::scrub_model_memory(m, 17);
    ASSERT_TRUE(placeholder);
    ExtractedMemory expected;
    expected.kind = "sensitive";
    expected.title = "Sensitive content removed";
    expected.summary = "This held a one-time code. Kovalune kept nothing of it.";
    expected.model = "qwen";
    expected.confidence = 0.7;
    expected.dropped = 0;
    expected.keep = false;
    EXPECT_EQ(*placeholder, expected);
    EXPECT_EQ(log.matching("sensitive:"),
              (Texts{"sensitive: activity 17: nothing kept, it held a one-time code"}));
}

// A secret that the model wrote into the title alone, the rest of the memory clean.
TEST(ScrubModelMemory, ASecretOnlyInTheTitleIsCutOutOrReplacesTheMemory) {
    struct Case {
        const char* title;
        const char* kept_title;  // the title saved, or "" when a placeholder replaces the memory
        const char* log;
    };
    const Case cases[] = {
        {"Rotated key sk-proj-abcdefghij0123456789", "Rotated key [redacted key]",
         "sensitive: activity 5: cut out API key or token"},
        {"Card 4111 1111 1111 1111 for the hotel", "Card [redacted card] for the hotel",
         "sensitive: activity 5: cut out card number"},
        // A code, a password under a title that names one, a title of nothing but the secret:
        // the memory is the secret.
        {"Acme sign-in code 482913", "",
         "sensitive: activity 5: nothing kept, it held a one-time code"},
        {"Wifi password: hunter22", "", "sensitive: activity 5: nothing kept, it held a password"},
        {"sk-proj-abcdefghij0123456789", "",
         "sensitive: activity 5: nothing kept, it held a API key or token"},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        ExtractedMemory m = plain_memory();
        m.title = c.title;
        auto scrubbed = store::scrub_model_memory(m, 5);
        ASSERT_TRUE(scrubbed) << c.title;
        if (*c.kept_title) {
            ExtractedMemory expected = plain_memory();
            expected.title = c.kept_title;
            EXPECT_EQ(*scrubbed, expected) << c.title;
        } else {
            EXPECT_EQ(scrubbed->kind, "sensitive") << c.title;
            EXPECT_EQ(scrubbed->title, "Sensitive content removed") << c.title;
        }
        EXPECT_EQ(log.matching("sensitive:"), (Texts{c.log})) << c.title;
    }
}

TEST(ScrubModelMemory, RedactsTextsAndDropsWhatHoldsASecret) {
    testing::LogCapture log;
    ExtractedMemory m = plain_memory();
    m.summary = std::string("Deploy used the key ") + kKey + " yesterday.";
    m.decisions = {"Keep the release", std::string("Rotate ") + kKey};
    m.tasks = {"Call the bank", "Book a room", std::string("Revoke ") + kKey, "Write notes",
               "Plan the trip"};
    m.task_owners = {"me", "Anna", "Bob", "Cleo"};  // one short: the last task has no owner
    m.facts = {{"Deploy", "key", kKey, "mine", "stated"},
               {"Release", "day", "Friday", "mine", "stated"}};
    m.numbers = {"12,000", kKey};
    auto cleaned = store::scrub_model_memory(m, 3);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->title, m.title);
    EXPECT_EQ(cleaned->summary, "Deploy used the key [redacted key] yesterday.");
    EXPECT_EQ(cleaned->decisions, (Texts{"Keep the release", "Rotate [redacted key]"}));
    EXPECT_EQ(cleaned->tasks,
              (Texts{"Call the bank", "Book a room", "Write notes", "Plan the trip"}));
    EXPECT_EQ(cleaned->task_owners, (Texts{"me", "Anna", "Cleo", ""}));
    ASSERT_EQ(cleaned->facts.size(), 1u);
    EXPECT_EQ(cleaned->facts[0].subject, "Release");
    EXPECT_EQ(cleaned->numbers, (Texts{"12,000"}));
    EXPECT_EQ(cleaned->people, m.people);
    EXPECT_EQ(cleaned->kind, "email");
    EXPECT_EQ(cleaned->dropped, 2);
    EXPECT_TRUE(cleaned->keep);
    EXPECT_EQ(log.matching("sensitive:"),
              (Texts{"sensitive: activity 3: cut out API key or token"}));
}

TEST(ScrubModelMemory, OwnersPastTheLastTaskGo) {
    ExtractedMemory m = plain_memory();
    m.summary = std::string("Key ") + kKey;
    m.tasks = {"Call the bank"};
    m.task_owners = {"me", "Anna", "Bob"};
    auto cleaned = store::scrub_model_memory(m, 3);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->task_owners, (Texts{"me"}));
}

TEST(ScrubModelMemory, ASecretThatStandsOnlyInTheFiguresIsJudgedToo) {
    ExtractedMemory m = plain_memory();
    m.numbers = {"12,000", "4111 1111 1111 1111"};
    auto cleaned = store::scrub_model_memory(m, 9);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->numbers, (Texts{"12,000"}));
    EXPECT_EQ(cleaned->summary, m.summary);
}

TEST(ScrubModelMemory, TheLogNamesEveryKindFound) {
    testing::LogCapture log;
    ExtractedMemory m = plain_memory();
    m.summary = std::string("Key ") + kKey + " and card 4111 1111 1111 1111.";
    ASSERT_TRUE(store::scrub_model_memory(m, 5));
    EXPECT_EQ(log.matching("sensitive:"),
              (Texts{"sensitive: activity 5: cut out API key or token, card number"}));
}

TEST(MemoryTexts, SummaryDecisionsTasksFactsThenFigures) {
    ExtractedMemory m = plain_memory();
    EXPECT_EQ(store::memory_texts(m),
              (Texts{"Anna sent the Q3 budget for review.", "Ship on Friday", "Review the budget",
                     "Budget total 12,000", "12,000"}));
}

}  // namespace
}  // namespace kv
