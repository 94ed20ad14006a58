#include "engine/answer_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::engine {
namespace {

// Each test keys its own questions: the cache is one list for the whole process.
constexpr int64_t kStored = 1'800'000'000'000;

std::vector<AskSource> one_source(uint64_t n) {
    AskSource source;
    source.n = n;
    source.entity = store::Entity{1, "person", "Anna", 3, 1, 2};
    return {source};
}

TEST(AnswerCache, AnEntryLivesJustUnderTwoHoursAndServesEveryTime) {
    cache_answer("What is open with Acme? (life)", "Two invoices [1].", one_source(1), kStored);
    for (int64_t age : {0LL, 60'000LL, 7'199'999LL}) {
        auto hit = cached_answer("What is open with Acme? (life)", kStored + age);
        ASSERT_TRUE(hit) << age;
        EXPECT_EQ(hit->answer, "Two invoices [1].");
        EXPECT_EQ(hit->sources, one_source(1));
    }
    EXPECT_EQ(cached_answer("What is open with Acme? (life)", kStored + 7'200'000), std::nullopt);
    // Swept: a lookup back in time no longer finds it.
    EXPECT_EQ(cached_answer("What is open with Acme? (life)", kStored), std::nullopt);
}

TEST(AnswerCache, OnlyTheSameBytesMatch) {
    const std::string question = "Prep for the Acme call (bytes)";
    cache_answer(question, "Answer", {}, kStored);
    const std::string misses[] = {"prep for the Acme call (bytes)", question + " ", " " + question,
                                  "Prep for the Acme call", ""};
    for (const std::string& miss : misses)
        EXPECT_EQ(cached_answer(miss, kStored + 1), std::nullopt) << miss;
    EXPECT_TRUE(cached_answer(question, kStored + 1));
}

TEST(AnswerCache, TheFirstLivingEntryOfAQuestionAnswers) {
    const std::string question = "Who is Ben? (order)";
    cache_answer(question, "older", one_source(1), kStored);
    cache_answer(question, "newer", one_source(2), kStored + 3'600'000);
    EXPECT_EQ(cached_answer(question, kStored + 10)->answer, "older");
    // The older one expires first; the newer one then answers.
    auto later = cached_answer(question, kStored + 7'200'000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->answer, "newer");
    EXPECT_EQ(later->sources, one_source(2));
}

TEST(AnswerCache, ForgettingEmptiesIt) {
    cache_answer("What did Dana say? (forget)", "That [1].", one_source(1), kStored);
    forget_ask_memory();
    EXPECT_EQ(cached_answer("What did Dana say? (forget)", kStored + 1), std::nullopt);
}

}  // namespace
}  // namespace kv::engine
