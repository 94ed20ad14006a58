// The entity and alias operations on a real encrypted database: lookups by pattern, alias,
// name and id, the entities a text names, the widening of a question with full names, the
// context text of an entity, recurring and top entities, profiles, and the alias writes.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/knowledge_records.h"
#include "store/knowledge_rows.h"
#include "store/normal_forms.h"
#include "support/memory_fixture.h"
#include "support/scoped_env.h"

namespace kv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EntitiesTest : public KnowledgeStoreTest {
  protected:
    void entity(int64_t id, const std::string& kind, const std::string& name, int64_t mentions = 1,
                int64_t last_seen = 0) {
        auto insert = db().prepare(
            "INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, mentions) "
            "VALUES (?1, ?2, ?3, ?4, "
            "0, ?5, ?6)");
        EXPECT_TRUE(insert);
        insert->bind_all(id, kind, name, store::normalize_name(name), last_seen, mentions);
        EXPECT_TRUE(insert->run()) << name;
    }
    void alias(int64_t entity_id, const std::string& alias) {
        auto set = store().set_alias(entity_id, alias);
        ASSERT_TRUE(set) << set.error();
    }

    static std::vector<std::string> names(const Result<std::vector<store::Entity>>& entities) {
        EXPECT_TRUE(entities) << entities.error();
        std::vector<std::string> out;
        if (entities)
            for (const store::Entity& e : *entities) out.push_back(e.name);
        return out;
    }
    std::string widened(std::string_view question) {
        auto result = store().resolve_person_name(question);
        EXPECT_TRUE(result) << result.error();
        return result.value_or("<error>");
    }
};

TEST_F(EntitiesTest, FindEntitiesMatchesTheNormalFormWithTheQueryAsGiven) {
    entity(1, "person", "Anna Svensson", 40, 10);
    entity(2, "person", "Joanna", 3, 10);
    entity(3, "org", "ACME", 12, 10);
    entity(4, "person", "Émile Roux", 3, 20);
    entity(5, "project", "Atlas", 3, 5);
    struct Case {
        std::optional<std::string> kind, query;
        uint32_t limit;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {{},
         {},
         100,
         {"Anna Svensson", "ACME", "Émile Roux", "Joanna", "Atlas"}},  // then latest seen
        {{}, {}, 2, {"Anna Svensson", "ACME"}},
        {"person", "ann", 10, {"Anna Svensson", "Joanna"}},
        {{}, "ANNA", 10, {"Anna Svensson", "Joanna"}},  // ASCII letters without case
        {{}, "a_na", 10, {"Anna Svensson", "Joanna"}},  // a wildcard, as given
        {{}, "Émile", 10, {}},                          // other letters exactly
        {{}, "émile", 10, {"Émile Roux"}},
        {"org", "%", 10, {"ACME"}},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> kind, query;
        if (c.kind) kind = *c.kind;
        if (c.query) query = *c.query;
        EXPECT_EQ(names(store().find_entities(kind, query, c.limit)), c.found)
            << c.query.value_or("none");
    }
}

TEST_F(EntitiesTest, LookupsByIdNameAndProfile) {
    entity(1, "person", "Anna Berg", 2, 500);
    entity(2, "org", "Anna Berg", 2, 500);
    EXPECT_EQ(store().person_by_name("  ANNA\u00A0 Berg.").value_or(std::nullopt), 1);
    EXPECT_EQ(store().person_by_name("Berg").value_or(7), std::nullopt);
    EXPECT_EQ(store().entity_by_id(2).value_or(store::Entity{}),
              (store::Entity{2, "org", "Anna Berg", 2, 0, 500}));
    auto unknown = store().entity_by_id(9);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), store::kNoRows);

    struct Profile {
        std::optional<std::string> profile;
        int64_t profile_at;
        std::optional<std::string> current;
    };
    const Profile cases[] = {
        {"Works on Atlas.", 500, "Works on Atlas."},  // written at the latest sighting
        {"Works on Atlas.", 600, "Works on Atlas."},
        {"Works on Atlas.", 499, std::nullopt},  // seen again since
        {"", 600, std::nullopt},
        {std::nullopt, 600, std::nullopt},
    };
    for (const Profile& c : cases) {
        auto update =
            db().prepare("UPDATE entities SET profile = ?1, profile_at = ?2 WHERE id = 1");
        update->bind_all(c.profile, c.profile_at);
        ASSERT_TRUE(update->run());
        auto profile = store().entity_profile(1);
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(*profile, c.current) << c.profile.value_or("NULL") << " at " << c.profile_at;
    }
    auto missing = store().entity_profile(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), store::kNoRows);
}

TEST_F(EntitiesTest, AliasesAreStoredInNormalFormAndShownTrimmed) {
    entity(3, "org", "New York Office");
    entity(7, "person", "Bob Stone");
    alias(3, "  Big   Apple ");
    EXPECT_EQ(text_of("SELECT alias || '|' || shown FROM entity_aliases"), "big apple|Big   Apple");
    EXPECT_EQ(
        store().entity_by_alias("BIG APPLE").value_or(std::nullopt).value_or(store::Entity{}).id,
        3);
    EXPECT_TRUE(store().alias_exists("big\tapple.").value_or(false));
    EXPECT_FALSE(store().alias_exists("big").value_or(true));

    alias(3, "J");  // one character: nothing written
    alias(3, " Jo ");
    alias(3, "boss");
    EXPECT_THAT(store().aliases_of(3).value_or(std::vector<std::string>{}),
                ElementsAre("Big   Apple", "Jo", "boss"));

    alias(7, "BOSS");  // moves, with the new shown form
    EXPECT_THAT(store().aliases_of(3).value_or(std::vector<std::string>{}),
                ElementsAre("Big   Apple", "Jo"));
    EXPECT_THAT(store().aliases_of(7).value_or(std::vector<std::string>{}), ElementsAre("BOSS"));
    EXPECT_EQ(store().entity_by_alias("boss").value_or(std::nullopt).value_or(store::Entity{}).id,
              7);

    ASSERT_TRUE(store().remove_alias(" boss"));
    EXPECT_THAT(store().aliases_of(7).value_or(std::vector<std::string>{"x"}), IsEmpty());
    EXPECT_TRUE(store().remove_alias("never set"));

    auto unknown = store().set_alias(99, "Chief");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM entity_aliases"), 2);
    for (const char* blank : {"", "   ", "\u3000x\u3000", "."}) {
        ASSERT_TRUE(store().set_alias(3, blank)) << blank;
    }
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM entity_aliases"), 2);
}

TEST_F(EntitiesTest, EntitiesInTextByNameAndAliasMostMentionedFirst) {
    entity(1, "person", "Anna Svensson", 40);
    entity(2, "person", "Joanna", 3);
    entity(3, "org", "ACME", 12);
    entity(4, "project", "Atlas", 12);
    entity(5, "person", "Bob Stone", 7);
    alias(5, "Bobby");
    alias(1, "Anna");         // found by name and by alias: listed once
    alias(4, "Big Project");  // several words: never found through a single word

    EXPECT_THAT(names(store().entities_in_text("Lunch with Anna and the ACME team", 2)),
                ElementsAre("Anna Svensson", "ACME"));
    EXPECT_THAT(names(store().entities_in_text("Lunch with Anna and the ACME team", 10)),
                ElementsAre("Anna Svensson", "ACME", "Joanna"));
    // Equal mentions keep the order of the words.
    EXPECT_THAT(names(store().entities_in_text("atlas, then acme; bobby", 10)),
                ElementsAre("Atlas", "ACME", "Bob Stone"));
    EXPECT_THAT(names(store().entities_in_text("the big project", 10)), IsEmpty());
}

TEST_F(EntitiesTest, TextWithoutLongWordsRunsNoStatement) {
    entity(1, "person", "Anna Svensson", 40);
    exec("DROP TABLE entity_aliases; ALTER TABLE entities RENAME TO entities_away");
    for (const char* text :
         {"", "a an to be", "-- !! ..", "\xff\xfe\xfd\xfc", "Jo\xc3 ab\xe2\x82"}) {
        EXPECT_THAT(names(store().entities_in_text(text, 5)), IsEmpty()) << text;
        EXPECT_EQ(widened(text), text);
    }
    EXPECT_FALSE(store().entities_in_text("Anna", 5));
}

TEST_F(EntitiesTest, AQuestionWidensWithTheFullNamesItStandsFor) {
    entity(1, "person", "Anna Berg", 5);
    entity(2, "person", "Mark Lee", 4);
    entity(3, "person", "Mark Ode", 2);
    entity(4, "person", "Tove Lind", 1);  // mentioned once: no first-name candidate
    entity(5, "person", "Sven", 9);       // one word: never a first-name candidate
    entity(6, "org", "Initech Corporation", 3);
    entity(7, "person", "Nils Berg", 2);
    entity(8, "person", "Émile Roux", 3);
    entity(9, "person", "Annika", 6);  // one word that begins as "anna" does not
    entity(10, "person", "Ann", 6);
    alias(6, "Ini");
    alias(7, "Nisse");
    struct Case {
        const char* question;
        const char* widened;
    };
    const Case cases[] = {
        {"What did Anna say?", "What did Anna say? Anna Berg"},
        {"Did Mark send it?", "Did Mark send it?"},  // two people named Mark
        {"Did Tove reply?", "Did Tove reply?"},
        {"Did Sven reply?", "Did Sven reply?"},
        {"News from ini", "News from ini Initech Corporation"},      // an alias of any kind wins
        {"Nisse and Anna", "Nisse and Anna Nils Berg Anna Berg"},    // in the order of the words
        {"anna, ANNA and Anna", "anna, ANNA and Anna Anna Berg"},    // once
        {"Anna Berg's plan", "Anna Berg's plan"},                    // already there
        {"ANNA BERG's plan and anna", "ANNA BERG's plan and anna"},  // in any case
        {"Jo an", "Jo an"},
        {"Ask ÉMILE", "Ask ÉMILE Émile Roux"},  // other letters than ASCII lower-cased too
        {"Ann or Annik", "Ann or Annik"},       // a name only begins with the word and a blank
    };
    for (const Case& c : cases) EXPECT_EQ(widened(c.question), c.widened) << c.question;
}

// `count` distinct words of nine characters, the whole run `repeats` times.
std::string fillers(int count, int repeats) {
    std::string text;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < count; ++i) text += fmt::format("filler{:03} ", i);
    return text;
}

// The words of a question are taken as a search takes them: each once, the first 64 distinct
// ones (of three characters or more), however long the question.
TEST_F(EntitiesTest, AQuestionsWordsAreLookedUpOnceEachAndAtMostSixtyFour) {
    entity(7, "person", "Nils Berg", 2);
    alias(7, "Nisse");
    struct Case {
        const char* what;
        std::string question;
        bool widened;
    };
    const Case cases[] = {
        {"the 64th distinct word", fillers(63, 1) + "Nisse", true},
        {"the 65th distinct word", fillers(64, 1) + "Nisse", false},
        {"short words do not count", "a an to " + fillers(63, 1) + "Nisse", true},
        {"repeats count once", fillers(63, 2'000) + "Nisse", true},
        {"a repeat in another case counts once", fillers(63, 1) + "FILLER000 Nisse", true},
    };
    for (const Case& c : cases) {
        const std::string result = widened(c.question);
        EXPECT_EQ(result.ends_with(" Nils Berg"), c.widened) << c.what;
        EXPECT_TRUE(result.starts_with(c.question)) << c.what;
    }
}

// The entities a free text names are looked up as a search takes its words: each word once,
// the first 64 distinct ones, so that a question of a million words runs 128 statements, not
// two for every word.
TEST_F(EntitiesTest, TheWordsOfAFreeTextAreLookedUpOnceEachAndAtMostSixtyFour) {
    entity(7, "person", "Nils Berg", 2);
    entity(8, "org", "Globex", 3);
    alias(7, "Nisse");
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> found;
    };
    const std::vector<std::string> both{"Globex", "Nils Berg"};
    const Case cases[] = {
        {"the 63rd and 64th distinct words", fillers(62, 1) + "globex Nisse", both},
        {"the 65th distinct word", fillers(63, 1) + "globex Nisse", {"Globex"}},
        {"short words do not count", "a an to " + fillers(62, 1) + "globex Nisse", both},
        {"repeats count once", fillers(62, 20'000) + "globex Nisse", both},
        {"a repeat in another case counts once", fillers(62, 1) + "FILLER000 GLOBEX Nisse", both},
    };
    for (const Case& c : cases) {
        auto found = store().entities_in_text(c.text, 10);
        ASSERT_TRUE(found) << c.what << ": " << found.error();
        EXPECT_EQ(names(found), c.found) << c.what;
    }
}

TEST_F(EntitiesTest, TheContextTextOfAnEntity) {
    entity(1, "person", "Anna Berg", 5);
    entity(2, "org", "Acme", 2);
    entity(3, "project", "Atlas", 1);
    entity(4, "org", "Solo", 1);
    const int64_t first = memory_at(1'000, 60'000, titled("First", "Summary one"));
    const int64_t second = memory_at(100'000'000, 60'000, titled("Second", "Summary two"));
    const int64_t third = memory_at(200'000'000, 60'000, titled("Third", "Summary three"));
    for (int64_t memory : {first, second, third}) link(memory, 1);
    link(first, 2);
    link(second, 2);
    link(third, 3);

    auto text = store().entity_context(1, 5);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "Person: Anna Berg \u00B7 mentioned 5 times\n"
              "Appears with: Acme (2\u00D7), Atlas (1\u00D7)\n"
              "Recent:\n"
              "- Third \u2014 Summary three\n"
              "- Second \u2014 Summary two\n"
              "- First \u2014 Summary one\n");
    EXPECT_EQ(store().entity_context(1, 1).value_or(""),
              "Person: Anna Berg \u00B7 mentioned 5 times\nAppears with: Acme (2\u00D7), Atlas "
              "(1\u00D7)\nRecent:\n"
              "- Third \u2014 Summary three\n");
    EXPECT_EQ(store().entity_context(4, 5).value_or(""),
              "Organisation: Solo \u00B7 mentioned 1 times\nAppears with: \u2014\nRecent:\n");
    EXPECT_THAT(store().entity_context(3, 5).value_or(""), ::testing::StartsWith("Project: Atlas"));
    auto unknown = store().entity_context(9, 5);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), store::kNoRows);
}

// Instants in Europe/Berlin: CEST (UTC+2) in July, CET (UTC+1) in January.
constexpr int64_t kJuly1At2330 = 1'751'405'400'000;  // 2025-07-01 21:30 UTC
constexpr int64_t kJuly2At0030 = 1'751'409'000'000;  // 2025-07-01 22:30 UTC
constexpr int64_t kJuly2At1000 = 1'751'443'200'000;  // 2025-07-02 08:00 UTC
constexpr int64_t kJan15At2330 = 1'736'980'200'000;  // 2025-01-15 22:30 UTC
constexpr int64_t kJan16At0030 = 1'736'983'800'000;  // 2025-01-15 23:30 UTC

TEST_F(EntitiesTest, RecurringEntitiesCountEachMemoryOnItsOwnLocalDay) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    entity(1, "person", "Summer", 3);
    entity(2, "person", "Winter", 2);
    entity(3, "person", "Sameday", 2);
    entity(4, "person", "Ignored", 2);
    for (int64_t at : {kJuly1At2330, kJuly2At0030, kJuly2At1000}) link(memory_at(at, 60'000), 1);
    for (int64_t at : {kJan15At2330, kJan16At0030}) link(memory_at(at, 60'000), 2);
    for (int64_t at : {kJuly2At0030 + 60'000, kJuly2At1000 + 60'000})
        link(memory_at(at, 60'000), 3);
    link(memory_at(kJan15At2330 + 1, 60'000, judged(1, "ignore")), 4);
    link(memory_at(kJan16At0030 + 1, 60'000, judged(0, std::nullopt)), 4);
    link(memory_at(kJuly1At2330 + 1, 60'000, judged(0, "keep")), 4);

    auto recurring = store().recurring_entities(0, 1, 10);
    ASSERT_TRUE(recurring) << recurring.error();
    std::vector<std::string> rows;
    for (const store::RecurringEntity& r : *recurring)
        rows.push_back(fmt::format("{} {} days {} memories", r.entity.name, r.days, r.memories));
    EXPECT_THAT(rows, ElementsAre("Summer 2 days 3 memories", "Winter 2 days 2 memories",
                                  "Sameday 1 days 2 memories", "Ignored 1 days 1 memories"));

    const auto recurring_names = [&](int64_t since, int64_t min_days, uint32_t limit) {
        std::vector<std::string> out;
        auto list = store().recurring_entities(since, min_days, limit);
        EXPECT_TRUE(list) << list.error();
        if (list)
            for (const store::RecurringEntity& r : *list) out.push_back(r.entity.name);
        return out;
    };
    EXPECT_THAT(recurring_names(0, 2, 10), ElementsAre("Summer", "Winter"));
    EXPECT_THAT(recurring_names(kJuly1At2330 + 10, 1, 10), ElementsAre("Summer", "Sameday"));
    EXPECT_THAT(recurring_names(0, 1, 1), ElementsAre("Summer"));
}

TEST_F(EntitiesTest, TopEntitiesCountTheMemoriesOfTheSpan) {
    for (int64_t id = 1; id <= 10; ++id) entity(id, "person", fmt::format("Person {}", id), 100);
    entity(11, "org", "Acme", 100);
    for (int64_t id = 1; id <= 10; ++id) {
        for (int64_t n = 0; n < id; ++n)
            link(memory_at(10'000 + id * 100 + n, 10, judged(0, std::nullopt)), id);
    }
    link(memory_at(10'000, 10), 11);
    link(memory_at(500, 10), 10);  // before the span
    auto top = store().top_entities_since("person", 10'000);
    ASSERT_TRUE(top) << top.error();
    ASSERT_EQ(top->size(), 8u);
    EXPECT_EQ(top->front().name, "Person 10");
    EXPECT_EQ(top->front().mentions, 10);  // not the stored 100, nor the one before the span
    EXPECT_EQ(top->back().name, "Person 3");
    EXPECT_THAT(names(store().top_entities_since("org", 10'001)), IsEmpty());
}

}  // namespace
}  // namespace kv::testing
