// The open-task tidy over a real encrypted store: repeats, second-hand lines and questions
// dismissed, a task the user reopened left open for good.
#include "engine/task_tidy.h"

#include <gtest/gtest.h>

#include "signals/signal_state.h"

namespace kv::engine {
namespace {

constexpr int64_t kNow = 1'741'168'800'000;

class OpenTaskTidy : public testing::SignalState {};

TEST_F(OpenTaskTidy, DismissesWhatIsNotACommitment) {
    const int64_t mail = add_memory({.kind = "email"});
    const int64_t article =
        add_memory({.kind = "article", .app_name = "Firefox", .url = "https://news.example/a"});
    const int64_t ai =
        add_memory({.kind = "note", .app_name = "Firefox", .url = "https://chatgpt.com/c/1"});
    struct Row {
        int64_t memory;
        const char* text;
        const char* status;
    };
    const Row rows[] = {
        {mail, "Book the venue", "open"},
        {mail, "book  the   VENUE", "dismissed"},
        {mail, "Send the Q3 report to Dana", "open"},
        {mail, "Send Dana the Q3 report", "dismissed"},
        {article, "Review the pricing page", "dismissed"},
        {article, "I will review the pricing page", "open"},
        {mail, "Can you confirm the venue?", "dismissed"},
        {ai, "Draft the launch post", "dismissed"},
        {ai, "I will send the slides", "open"},
    };
    std::vector<int64_t> ids;
    int64_t at = 1'000;
    for (const Row& row : rows) ids.push_back(add_task(row.memory, row.text, at += 1'000));
    EXPECT_EQ(tidy_open_tasks(state(), kNow), 5u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(task_field(ids[i], "status"), rows[i].status) << rows[i].text;
        if (std::string(rows[i].status) == "dismissed") {
            EXPECT_EQ(task_field(ids[i], "closed_by"), "you");
            EXPECT_EQ(task_field(ids[i], "closed_at"), std::to_string(kNow));
            EXPECT_EQ(task_field(ids[i], "evidence"), "");
        }
    }
    EXPECT_EQ(tidy_open_tasks(state(), kNow + 1), 0u);
}

TEST_F(OpenTaskTidy, AReopenedTaskStaysOpenAcrossStarts) {
    const int64_t article = add_memory({.kind = "article"});
    const int64_t task = add_task(article, "Review the pricing page", 1'000);
    EXPECT_EQ(tidy_open_tasks(state(), kNow), 1u);
    ASSERT_TRUE(base::lock(state().store)->set_task_status(task, "open", kNow + 10));
    for (int start = 0; start < 2; ++start) EXPECT_EQ(tidy_open_tasks(state(), kNow + 20), 0u);
    EXPECT_EQ(task_field(task, "status"), "open");
}

TEST_F(OpenTaskTidy, UnreadableSourcesWriteNothing) {
    const int64_t article = add_memory({.kind = "article"});
    const int64_t task = add_task(article, "Review the pricing page", 1'000);
    exec("ALTER TABLE activities RENAME TO activities_gone");
    EXPECT_EQ(tidy_open_tasks(state(), kNow), 0u);
    exec("ALTER TABLE activities_gone RENAME TO activities");
    EXPECT_EQ(task_field(task, "status"), "open");
}

}  // namespace
}  // namespace kv::engine
