// Feedback as labelled examples: the JSON lines, the waiting feedback, the export of what is
// not yet sent and the marking of what was; and the text a memory is embedded from.
#include "store/memory_labels.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/memory_fixture.h"

namespace kv {
namespace {

class MemoryLabels : public testing::MemoryStoreTest {
  protected:
    int64_t labelled(std::optional<std::string> feedback, testing::ActivityRow a = {},
                     testing::MemoryRow m = {}) {
        m.feedback = std::move(feedback);
        return add_activity_memory(a, m);
    }
    std::string lines() {
        auto text = store().label_examples();
        EXPECT_TRUE(text) << text.error();
        return text ? *text : "";
    }
    std::vector<int64_t> exported() {
        auto pairs = store().labels_export();
        EXPECT_TRUE(pairs) << pairs.error();
        std::vector<int64_t> ids;
        if (pairs)
            for (auto& p : *pairs) {
                EXPECT_EQ(p.example["memory_id"], p.memory_id);
                ids.push_back(p.memory_id);
            }
        return ids;
    }
};

TEST_F(MemoryLabels, OneSortedCompactLinePerMemoryWithFeedback) {
    testing::ActivityRow a;
    a.app_name = "Mail";
    a.window_title = "Inbox";
    a.started_at = 10;
    a.ended_at = 20;
    testing::MemoryRow m;
    m.people = R"(["Anna"])";
    m.dates = "not json";
    m.confidence = 0.5;
    const int64_t ignored = labelled("ignore", a, m);
    add_snapshot(activity_of(ignored), 1, "first line\nsecond line");
    labelled(std::nullopt);
    a.url = "https://x.test";
    const int64_t kept = labelled("keep", a);
    EXPECT_EQ(
        lines(),
        fmt::format(
            R"({{"activity_id":{0},"app":"Mail","ended_at":20,"label":{{"keep":false}},"memory_id":{0},)"
            R"("model":{{"confidence":0.5,"dates":[],"keep":true,"kind":"email","name":"qwen",)"
            R"("numbers":[],"organizations":[],"people":["Anna"],"summary":"A summary","title":"A title"}},)"
            R"("started_at":10,"text":"first line\nsecond line","url":null,"window_title":"Inbox"}})"
            "\n"
            R"({{"activity_id":{1},"app":"Mail","ended_at":20,"label":{{"keep":true}},"memory_id":{1},)"
            R"("model":{{"confidence":0.9,"dates":[],"keep":true,"kind":"email","name":"qwen",)"
            R"("numbers":[],"organizations":[],"people":[],"summary":"A summary","title":"A title"}},)"
            R"("started_at":10,"text":"","url":"https://x.test","window_title":"Inbox"}})"
            "\n",
            ignored, kept));
}

TEST_F(MemoryLabels, TheTextStaysWithinItsBudgetAndPassesTheScanner) {
    const int64_t id = labelled("keep");
    add_snapshot(activity_of(id), 1, "deploy key AKIAIOSFODNN7EXAMPLE");
    for (int i = 0; i < 200; ++i)
        add_snapshot(activity_of(id), 2 + i,
                     fmt::format("line {} of a long page with many words", i));
    auto pairs = store().labels_export();
    ASSERT_TRUE(pairs) << pairs.error();
    ASSERT_EQ(pairs->size(), 1u);
    const std::string text = pairs->front().example["text"];
    EXPECT_LE(text.size(), store::kLabelTextBudget);
    EXPECT_TRUE(text.starts_with("deploy key [redacted key]\nline 0 of")) << text.substr(0, 60);
}

TEST_F(MemoryLabels, SensitiveMemoriesAreNeverExamples) {
    testing::MemoryRow m;
    m.kind = "sensitive";
    labelled("ignore", {}, m);
    EXPECT_EQ(lines(), "");
    EXPECT_TRUE(exported().empty());
    auto unsent = store().unsent_feedback();
    ASSERT_TRUE(unsent) << unsent.error();
    EXPECT_TRUE(unsent->empty()) << "it would wait for ever: it is never sent";
}

TEST_F(MemoryLabels, ANonFiniteConfidenceIsNull) {
    const int64_t id = labelled("keep");
    exec(fmt::format("UPDATE memories SET confidence = 1e999 WHERE id = {}", id));
    EXPECT_NE(lines().find(R"("model":{"confidence":null,)"), std::string::npos);
}

TEST_F(MemoryLabels, WaitingFeedbackAndItsExport) {
    const int64_t first = labelled("keep");
    const int64_t excluded = labelled("ignore");
    labelled(std::nullopt);
    const int64_t third = labelled("ignore");
    const int64_t ids[] = {excluded};
    ASSERT_TRUE(store().mark_feedback_sent(ids, 1000));  // as exclude_label does
    auto unsent = store().unsent_feedback();
    ASSERT_TRUE(unsent);
    EXPECT_EQ(*unsent, (std::vector<store::UnsentFeedback>{{first, "A title", "keep"},
                                                           {third, "A title", "ignore"}}));
    EXPECT_EQ(exported(), (std::vector<int64_t>{first, third}));
    EXPECT_NE(lines().find(fmt::format("\"memory_id\":{},", excluded)),
              std::string::npos);  // still in the file
    const int64_t all[] = {first, third};
    ASSERT_TRUE(store().mark_feedback_sent(all, 2000));
    EXPECT_TRUE(exported().empty());
    ASSERT_TRUE(store().mark_feedback_sent(ids, 3000));
    EXPECT_EQ(int_of(fmt::format("SELECT feedback_sent_at FROM memories WHERE id = {}", excluded)),
              3000);
}

TEST_F(MemoryLabels, TheEmbeddedText) {
    testing::MemoryRow m;
    m.title = "Budget";
    m.summary = "Anna sent it.";
    m.people = R"(["Anna"])";
    m.projects = R"(["Atlas"])";  // projects and decisions are not part of it
    const int64_t id = add_activity_memory({}, m);
    EXPECT_EQ(*store().memory_embed_text(id),
              "search_document: Budget\nAnna sent it.\n[\"Anna\"] [] [] []\n");
    const int64_t activity = activity_of(id);
    add_snapshot(activity, 1, "one\ntwo");
    add_snapshot(activity, 2, "two\nthree\n" + std::string(900, 'x'));
    EXPECT_EQ(*store().memory_embed_text(id),
              "search_document: Budget\nAnna sent it.\n[\"Anna\"] [] [] []\none\ntwo\nthree");
    auto missing = store().memory_embed_text(id + 50);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

}  // namespace
}  // namespace kv
