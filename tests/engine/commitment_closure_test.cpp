// Commitment closure: reading the model's answer, choosing the candidates, and a check over a
// real encrypted store with an OpenAI-style service on 127.0.0.1 answering.
#include "engine/commitment_closure.h"

#include <gtest/gtest.h>

#include "engine/chat_service.h"
#include "signals/signal_state.h"

namespace kv::engine {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kNow = 1'741'168'800'000;

TEST(CommitmentClosure, OnlyUsableDoneItemsAreRead) {
    struct Case {
        const char* answer;
        std::vector<TaskEvidence> expected;
    };
    const Case cases[] = {
        {R"({"resolved":[{"task":1,"done":true,"evidence":"  You sent it. "}]})",
         {{1, "You sent it."}}},
        {R"({"resolved":[{"task":"2","done":true,"evidence":"You sent it."}]})", {}},
        {R"({"resolved":[{"task":2.0,"done":true,"evidence":"You sent it."}]})", {}},
        {R"({"resolved":[{"task":0,"done":true,"evidence":"You sent it."}]})", {}},
        {R"({"resolved":[{"task":-1,"done":true,"evidence":"You sent it."}]})", {}},
        {R"({"resolved":[{"task":1,"done":"true","evidence":"You sent it."}]})", {}},
        {R"({"resolved":[{"task":1,"done":true,"evidence":"   "}]})", {}},
        {R"({"resolved":[{"task":1,"done":false,"evidence":"x"},{"task":3,"done":true,"evidence":"You did."}]})",
         {{3, "You did."}}},
        {R"(Here you are: {"resolved":[{"task":1,"done":true,"evidence":"x"}]})", {}},
        {R"({"resolved":{"task":1}})", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_resolved_commitments(c.answer), c.expected) << c.answer;
}

TEST(CommitmentClosure, CandidatesNameTheMemoryAndAreRecent) {
    const std::vector<std::string> people{"Ann-Marie Lee", "Al"};
    const std::vector<std::string> orgs{"Acme Corp"};
    const auto words = name_words(people, orgs, {});
    EXPECT_EQ(words, (std::vector<std::string>{"ann", "marie", "lee", "acme", "corp"}));
    auto task = [](int64_t id, std::string text, int64_t created) {
        store::Task t;
        t.id = id;
        t.text = std::move(text);
        t.created_at = created;
        return t;
    };
    const std::vector<store::Task> open{
        task(1, "Send the deck to Acme", kNow - kDay),
        task(2, "Send the deck to AcmeCorp", kNow - kDay),
        task(3, "Call Lee back", kNow - 60 * kDay),
        task(4, "Call Lee again", kNow - 60 * kDay - 1),
        task(5, "Ask Marie", kNow),
        task(6, "Book with Ann", kNow - 2 * kDay),
    };
    std::vector<int64_t> ids;
    for (const auto& t : commitment_candidates(open, words, kNow)) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 6, 3}));
}

class ClosureCheck : public testing::SignalState {
  protected:
    testing::ChatService service_;
};

TEST_F(ClosureCheck, ClosesWhatTheMemoryShowsDone) {
    const int64_t older = add_memory({.created_at = kNow - 3 * kDay});
    const int64_t deck = add_task(older, "Send the deck to Acme", kNow - 3 * kDay);
    const int64_t call = add_task(older, "Call Dana about Acme pricing", kNow - 2 * kDay);
    const int64_t other = add_task(older, "Water the plants", kNow - 2 * kDay);
    int64_t activity = 0;
    const int64_t memory = add_memory({.kind = "email",
                                       .title = "Deck sent",
                                       .summary = "Sent the deck",
                                       .people = R"(["Dana"])",
                                       .organizations = R"(["Acme Corp"])",
                                       .created_at = kNow,
                                       .app_name = "Mail",
                                       .started_at = kNow},
                                      &activity);
    add_snapshot(activity, kNow, "Hi Dana,\nattached is the deck.");
    service_.answer(R"({"resolved":[{"task":2,"done":true,"evidence":"You sent Acme the deck."},
                                    {"task":2,"done":true,"evidence":"Again."},
                                    {"task":7,"done":true,"evidence":"Out of range."},
                                    {"task":1,"done":false,"evidence":"Not yet."}]})");
    auto closed = close_commitments(state(), service_.target(), activity, kNow + 5);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, 1u);
    EXPECT_EQ(task_field(deck, "status"), "done");
    EXPECT_EQ(task_field(deck, "closed_by"), "quobel");
    EXPECT_EQ(task_field(deck, "evidence"), "You sent Acme the deck.");
    EXPECT_EQ(task_field(deck, "evidence_memory_id"), std::to_string(memory));
    EXPECT_EQ(task_field(deck, "closed_at"), std::to_string(kNow + 5));
    EXPECT_EQ(task_field(call, "status"), "open");
    EXPECT_EQ(task_field(other, "status"), "open");
    ASSERT_EQ(service_.bodies().size(), 1u);
    const std::string user = service_.last_user_message();
    EXPECT_EQ(user,
              "Open commitments:\n1. Call Dana about Acme pricing\n2. Send the deck to Acme\n\n"
              "New memory (Mail, email):\nTitle: Deck sent\nSummary: Sent the deck\nPeople: Dana\n"
              "Text: Hi Dana, attached is the deck.");
}

TEST_F(ClosureCheck, NoModelCallWithoutNamesCandidatesOrAKeptMemory) {
    const int64_t older = add_memory({.created_at = kNow - kDay});
    add_task(older, "Send the deck to Acme", kNow - kDay);
    int64_t nobody = 0;
    add_memory({.people = R"(["Al"])", .created_at = kNow}, &nobody);
    int64_t unkept = 0;
    add_memory({.organizations = R"(["Acme"])", .keep = 0, .created_at = kNow}, &unkept);
    int64_t stranger = 0;
    add_memory({.organizations = R"(["Globex"])", .created_at = kNow}, &stranger);
    for (int64_t activity : {nobody, unkept, stranger, int64_t{9999}}) {
        auto closed = close_commitments(state(), service_.target(), activity, kNow);
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_EQ(*closed, 0u);
    }
    EXPECT_TRUE(service_.bodies().empty());
}

}  // namespace
}  // namespace kv::engine
