// Building the push: which work records become items, in which form, and what changed since
// the server last had them, over a real encrypted store with memories, facts, tasks, entities
// and meetings written as the engine writes them.
#include "sync/push_items.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "store/hash.h"
#include "store/sync_records.h"
#include "support/memory_fixture.h"
#include "sync/visibility.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;

TEST(PayloadText, IsCompactSortedAndEscapesOnlyWhatJsonMust) {
    const Json payload{{"b", "a/b \u00e9 \"q\" \\"},
                       {"a", std::string("\x01\t\n", 3)},
                       {"c", {{"z", 1}, {"y", nullptr}}}};
    const std::string text = payload_text(payload);
    EXPECT_EQ(
        text,
        "{\"a\":\"\\u0001\\t\\n\",\"b\":\"a/b \u00e9 \\\"q\\\" \\\\\",\"c\":{\"y\":null,\"z\":1}}");
    EXPECT_EQ(content_hash(payload), store::sha256_hex(text));
    EXPECT_EQ(content_hash(Json::object()),
              "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(Visibility, DefaultsNarrowingAndWords) {
    auto policy = [](std::string v) {
        store::CapturePolicy p;
        p.defaultVisibility = std::move(v);
        return p;
    };
    for (auto [given, used] : {std::pair{"Org", "team"},
                               {"everyone", "team"},
                               {"", "team"},
                               {"private", "private"},
                               {"department", "department"},
                               {"org", "org"}})
        EXPECT_EQ(default_visibility(policy(given)), used) << given;
    EXPECT_EQ(narrower_visibility("org", "team"), "team");
    EXPECT_EQ(narrower_visibility("team", "private"), "private");
    EXPECT_EQ(narrower_visibility("department", "Org"), "Org");
    EXPECT_EQ(narrower_visibility("team", "staff"), "team");
    EXPECT_EQ(word_set("The API's v2 launch"), (std::vector<std::string>{"the", "api", "launch"}));
    EXPECT_EQ(word_set("Café CAFÉ café"), (std::vector<std::string>{"café"}));
}

TEST(NearDuplicates, AsciiTextsGiveTheWordsOfTheUnicodeWalk) {
    // A word of one non-ASCII letter is too short to count, but it sends the text the long way.
    for (const std::string text : {"", "ab", "ABC abc AbC", "The API's v2 launch",
                                   "x1y2z3, 42nd floor; q-3 co-op", "tabs\tand\nlines_too",
                                   "one two three four five six seven eight nine ten eleven twelve "
                                   "thirteen fourteen fifteen sixteen "
                                   "seventeen one two Eighteen THREE nineteen"})
        EXPECT_EQ(word_set(text), word_set(text + " \u00e9")) << text;
}

// The plain test of one pair: the same title words and the same summary words (the title's
// not empty), or, over a union of 4 words or more, intersection × 100 ≥ union × 82.
bool near_duplicate(const TitleSummary& fresh, const TitleSummary& reference) {
    const std::vector<std::string> t = word_set(fresh.title), s = word_set(fresh.summary);
    const std::vector<std::string> rt = word_set(reference.title), rs = word_set(reference.summary);
    if (!t.empty() && t == rt && s == rs) return true;
    std::unordered_set<std::string> a(t.begin(), t.end()), b(rt.begin(), rt.end());
    a.insert(s.begin(), s.end());
    b.insert(rs.begin(), rs.end());
    if (a.empty() || b.empty()) return false;
    size_t shared = 0;
    for (const std::string& w : a) shared += b.contains(w) ? 1 : 0;
    const size_t all = a.size() + b.size() - shared;
    return all > 3 && shared * 100 >= all * 82;
}

TEST(NearDuplicates, TheTestAndTheFilter) {
    struct Case {
        TitleSummary a, b;
        bool same;
    };
    const Case cases[] = {
        {{"Quarterly release plan", ""}, {"Plan quarterly release", ""}, false},
        {{"Weekly budget review notes", ""}, {"Notes: weekly budget review", ""}, true},
        {{"one two three four five six", ""}, {"one two three four five", ""}, true},  // 5 of 6
        {{"one two three four five", ""},
         {"one two three four", "zzz"},
         false},  // 4 of 5... union 5
        {{"Same words here", ""}, {"same WORDS here", ""}, true},
        {{"a b c", ""}, {"a b c", ""}, false},
    };
    for (Case c : cases) {
        c.a.memory_id = 2;
        c.b.memory_id = 1;
        EXPECT_EQ(near_duplicate(c.a, c.b), c.same) << c.a.title << " / " << c.b.title;
        EXPECT_EQ(near_duplicate_memories({c.a}, {}, {c.b}),
                  c.same ? std::set<int64_t>{2} : std::set<int64_t>{})
            << c.a.title << " / " << c.b.title;
    }

    const std::vector<TitleSummary> memories{{"Weekly budget review notes", "", 1},
                                             {"Notes weekly budget review", "", 2},
                                             {"Weekly budget review", "", 3}};
    EXPECT_EQ(near_duplicate_memories(memories, {{"memory", 3}}, {}), std::set<int64_t>{2})
        << "the second repeat goes; a known memory stays";
    // A memory without a word of three letters or more is no reference to crash on.
    EXPECT_EQ(
        near_duplicate_memories({{"a b", "", 1}, {"Weekly budget review notes", "", 2}}, {}, {}),
        std::set<int64_t>{});
    // A memory is never its own duplicate.
    EXPECT_EQ(near_duplicate_memories({{"Weekly budget review notes", "", 1}}, {},
                                      {{"Weekly budget review notes", "", 1}}),
              std::set<int64_t>{});
}

class PushItems : public testing::MemoryStoreTest {
  protected:
    int64_t work_memory(testing::MemoryRow m = {}, int64_t started = 1'000'000) {
        return memory_at(started, 60'000, std::move(m), "work");
    }
    void fact(int64_t memory, const std::string& subject, const std::string& value) {
        exec(
            "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) "
            "VALUES (" +
            std::to_string(memory) + ", '" + subject + "', 'role', '" + value + "', 'k', 7, 7)");
    }
    void task(int64_t memory, const std::string& text, const std::string& status = "open",
              const std::string& owner = "") {
        exec("INSERT INTO tasks(memory_id, text, normalized, status, created_at, owner) VALUES (" +
             std::to_string(memory) + ", '" + text + "', 'n', '" + status + "', 9, '" + owner +
             "')");
    }
    int64_t entity(const std::string& kind, const std::string& name,
                   std::initializer_list<int64_t> memories) {
        exec("INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('" +
             kind + "', '" + name + "', '" + name + "', 1, 1)");
        const int64_t id = db().last_insert_rowid();
        for (int64_t m : memories)
            exec("INSERT INTO memory_entities VALUES (" + std::to_string(m) + ", " +
                 std::to_string(id) + ")");
        return id;
    }
    PushPlan build(PushInputs in = {}) {
        in.settings = &settings_;
        if (in.org_id.empty()) in.org_id = "acme";
        auto plan = build_push_items(store(), in);
        EXPECT_TRUE(plan) << plan.error();
        return plan.value_or(PushPlan{});
    }
    static std::vector<std::string> keys(const PushPlan& plan) {
        std::vector<std::string> out;
        for (const Item& item : plan.items)
            out.push_back(item.kind + ":" + std::to_string(item.itemId));
        return out;
    }
    store::Settings settings_ = store::Settings::defaults();
};

TEST_F(PushItems, TheCandidatesInTheirOrderAndForm) {
    testing::MemoryRow m;
    m.title = "Atlas launch";
    m.summary = "Plan the launch";
    m.people = R"(["Ann"])";
    m.created_at = 100;
    const int64_t id = work_memory(m);
    fact(id, "Ann", "lead");
    task(id, "I will send the deck tomorrow", "open", "");
    task(id, "Someone else", "open", "Theirs");
    task(id, "Old idea", "dismissed");
    const int64_t ann = entity("person", "Ann", {id});
    exec("INSERT INTO meetings(activity_id, title, started_at, ended_at, status) VALUES (" +
         std::to_string(activity_of(id)) + ", 'Standup', 5, NULL, 'done')");
    PushInputs in;
    in.display_name = "  ";
    PushPlan plan = build(in);
    EXPECT_EQ(keys(plan), (std::vector<std::string>{
                              "memory:" + std::to_string(id), "fact:1", "task:1", "task:2",
                              "person:" + std::to_string(ann), "meeting_note:1"}));
    EXPECT_EQ(plan.withheld, 1u) << "the dismissed task";
    EXPECT_EQ(plan.memories_read, 1u);
    ASSERT_EQ(plan.items.size(), 6u);
    EXPECT_EQ(
        payload_text(plan.items[0].payload),
        R"({"createdAt":100,"dates":[],"decisions":[],"entities":[{"entityId":)" +
            std::to_string(ann) +
            R"(,"kind":"person","name":"Ann"}],"kind":"email","organisations":[],"people":["Ann"],)"
            R"("pinned":false,"projects":[],"summary":"Plan the launch","title":"Atlas launch"})");
    EXPECT_EQ(plan.items[0].hash, content_hash(plan.items[0].payload));
    EXPECT_EQ(plan.items[1].title, "Ann \u00b7 role \u00b7 lead");
    EXPECT_EQ(plan.items[1].reason, "From a work memory, \"Atlas launch\"");
    EXPECT_EQ(plan.items[2].payload["owner"], "me") << "a commitment with a blank display name";
    EXPECT_TRUE(plan.items[2].payload["dueAt"].is_number());
    EXPECT_EQ(plan.items[3].payload["owner"], "Theirs");
    EXPECT_EQ(plan.items[4].reason, "Named in your work memories");
    EXPECT_TRUE(plan.items[5].payload["endedAt"].is_null());
    EXPECT_EQ(plan.items[0].visibility, "team");
}

// A memory held back as a repeat takes its facts and tasks with it; the entities it names stay.
TEST_F(PushItems, ARepeatedMemoryGoesWithItsFactsAndTasks) {
    testing::MemoryRow first;
    first.title = "Weekly budget review notes";
    const int64_t one = work_memory(first);
    fact(one, "Ann", "lead");
    testing::MemoryRow second;
    second.title = "Notes: weekly budget review";
    const int64_t two = work_memory(second, 3'000'000);
    fact(two, "Bo", "owner");
    task(two, "Send the budget by Friday", "open", "me");
    const int64_t ann = entity("person", "Ann", {two});

    PushPlan plan = build();
    EXPECT_EQ(plan.near_duplicates, 1u);
    EXPECT_EQ(keys(plan), (std::vector<std::string>{"memory:" + std::to_string(one), "fact:1",
                                                    "person:" + std::to_string(ann)}));
}

// The payloads are written straight as text: whatever the texts hold, each must be the exact
// text its JSON value gives, or the server's stored hashes would no longer match.
TEST_F(PushItems, EveryPayloadIsTheTextOfItsValueAndEachRecordKeepsItsOwnMemory) {
    const std::string odd =
        "Quote \" slash \\ tab \t line \n bell \x07 del \x7f caf\u00e9 \u4e2d/\u00b7";
    auto set_odd = [&](const std::string& sql, int64_t id) {
        auto update = db().prepare(sql);
        ASSERT_TRUE(update) << update.error();
        update->bind_all(odd, id);
        ASSERT_TRUE(update->run());
    };
    testing::MemoryRow first;
    first.decisions = R"(["a \"b\"", "c\\d"])";
    const int64_t one = work_memory(first);
    set_odd("UPDATE memories SET title = ?1, summary = ?1 WHERE id = ?2", one);
    fact(one, "Ann", "lead");
    set_odd("UPDATE facts SET value = ?1 WHERE memory_id = ?2", one);
    const int64_t personal = memory_at(2'000'000, 60'000, {}, "personal");
    fact(personal, "Bob", "never sent");
    task(personal, "Never sent either");
    testing::MemoryRow second;
    second.title = "Second memory";
    const int64_t two = work_memory(second, 3'000'000);
    fact(two, "Cy", "owner");
    task(two, "Send the deck by Friday", "open", "me");
    task(one, "placeholder");
    set_odd("UPDATE tasks SET text = ?1 WHERE memory_id = ?2", one);
    set_odd("UPDATE entities SET name = ?1 WHERE id = ?2", entity("org", "Acme", {one, two}));
    exec("INSERT INTO meetings(activity_id, title, started_at, ended_at, status, notes) VALUES (" +
         std::to_string(activity_of(two)) + ", 'm', 5, 6, 'done', 'notes')");
    set_odd("UPDATE meetings SET title = ?1, notes = ?1 WHERE id = ?2", 1);

    PushPlan plan = build();
    std::vector<std::string> kinds;
    std::vector<std::pair<std::string, int64_t>> memory_of;
    for (const Item& item : plan.items) {
        kinds.push_back(item.kind);
        EXPECT_EQ(item.hash, content_hash(item.payload)) << item.kind << " " << item.itemId;
        if (item.kind == "fact" || item.kind == "task")
            memory_of.emplace_back(item.kind, item.payload["memoryId"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"memory", "fact", "task", "memory", "fact", "task",
                                               "organisation", "meeting_note"}));
    EXPECT_EQ(memory_of, (std::vector<std::pair<std::string, int64_t>>{
                             {"fact", one}, {"task", one}, {"fact", two}, {"task", two}}));
    ASSERT_FALSE(plan.items.empty());
    EXPECT_EQ(plan.items[0].payload["title"], odd);
    EXPECT_EQ(plan.items[0].payload["decisions"], (Json{"a \"b\"", "c\\d"}));
}

TEST_F(PushItems, SecretsInAnyTextWithholdTheRecord) {
    const std::string card = "4111 1111 1111 1111";
    testing::MemoryRow in_project;
    in_project.title = "Plain title";
    in_project.projects = R"(["card )" + card + R"("])";
    const int64_t a = work_memory(in_project);
    fact(a, "Ann", "lead");  // held back with its memory
    testing::MemoryRow clean;
    clean.title = "Clean one";
    const int64_t b = work_memory(clean);
    fact(b, "Bob", card);
    const int64_t c = work_memory(clean);
    entity("person", "Card " + card, {c});  // the name is in its memory's payload too
    PushPlan plan = build();
    EXPECT_EQ(keys(plan), (std::vector<std::string>{"memory:" + std::to_string(b)}));
    EXPECT_EQ(plan.withheld, 3u);
}

TEST_F(PushItems, WorkFromBeforeTheJoinStaysEvenWhenItsMemoryIsNewer) {
    testing::MemoryRow m;
    m.created_at = 5'000'000;   // made after the join
    work_memory(m, 1'000'000);  // from work that began before it
    const int64_t later = work_memory({}, 4'000'000);
    PushInputs in;
    in.sync_not_before = 3'000'000;
    PushPlan plan = build(in);
    EXPECT_EQ(keys(plan), (std::vector<std::string>{"memory:" + std::to_string(later)}));
    EXPECT_EQ(plan.before_start, 1u);
}

TEST_F(PushItems, AnUnreadableExcludedListStopsThePush) {
    const int64_t id = work_memory();
    ASSERT_TRUE(store().set_setting("sync_excluded", "[\"memory:" + std::to_string(id) + "\"]"));
    EXPECT_TRUE(build().items.empty());
    for (const char* row : {"not json", "{}", "[1]"}) {
        ASSERT_TRUE(store().set_setting("sync_excluded", row));
        auto plan = build_push_items(store(), PushInputs{});
        ASSERT_FALSE(plan) << row;
        EXPECT_EQ(plan.error(), "the list of items taken back from sharing is not readable");
    }
}

TEST_F(PushItems, ChangesAgainstTheServersStateAndTheLedger) {
    testing::MemoryRow m;
    m.title = "Weekly budget review notes";
    const int64_t id = work_memory(m);
    const std::string hash = build().items.at(0).hash;
    exec("INSERT INTO sync_state VALUES ('memory', " + std::to_string(id) + ", '" + hash +
         "', 1, NULL),"
         " ('memory', 999, 'x', 1, NULL), ('fact', 998, 'x', 1, 5)");
    auto sent = [&](const std::string& visibility, const std::string& org) {
        ASSERT_TRUE(store().record_sync_log({.kind = "memory",
                                             .item_id = id,
                                             .title = m.title,
                                             .visibility = visibility,
                                             .org_id = org,
                                             .server_url = "u",
                                             .synced_at = 1,
                                             .payload_hash = hash,
                                             .reason = "",
                                             .payload = "{}"}));
    };
    sent("team", "acme");
    PushPlan plan = build();
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.unchanged, 1u);
    ASSERT_EQ(plan.deletions.size(), 1u) << "only the live row that is no candidate";
    EXPECT_EQ(plan.deletions[0], (Deletion{"memory", 999}));

    // Narrowing the visibility alone reaches the server.
    exec("UPDATE memories SET visibility = 'private' WHERE id = " + std::to_string(id));
    exec("UPDATE memories SET visibility = 'department' WHERE id = " + std::to_string(id));
    sent("org", "acme");
    EXPECT_EQ(keys(build()), (std::vector<std::string>{"memory:" + std::to_string(id)}));

    // After a join elsewhere (state emptied), the old organisation's ledger is no reference.
    exec("DELETE FROM sync_state");
    PushInputs other;
    other.org_id = "globex";
    EXPECT_EQ(build(other).near_duplicates, 0u);
    // Nor is a memory's own row in the current one's.
    EXPECT_EQ(build().near_duplicates, 0u);
}

// Plans are rebuilt every cycle and reuse what an unchanged record answered before: an edited
// record is tested and hashed again, and an edit taken back answers as the first text did.
TEST_F(PushItems, EachPlanAnswersForTheRecordsAsTheyNowRead) {
    testing::MemoryRow m;
    m.title = "Quarterly roadmap";
    const int64_t id = work_memory(m);
    const std::string first = build().items.at(0).hash;
    auto retitle = [&](const std::string& title) {
        exec("UPDATE memories SET title = '" + title + "' WHERE id = " + std::to_string(id));
    };
    retitle("Card 4111 1111 1111 1111");
    PushPlan secret = build();
    EXPECT_TRUE(secret.items.empty());
    EXPECT_EQ(secret.withheld, 1u);
    retitle("Quarterly roadmap");
    EXPECT_EQ(build().items.at(0).hash, first);
    retitle("Quarterly roadmap, second draft");
    const Item changed = build().items.at(0);
    EXPECT_NE(changed.hash, first);
    EXPECT_EQ(changed.hash, text_hash(payload_text(changed.payload)));

    // What the server holds and no record names goes, in (kind, id) order.
    exec(
        "INSERT INTO sync_state VALUES ('task', 7, 'x', 1, NULL), ('fact', 9, 'x', 1, NULL),"
        " ('memory', 12, 'x', 1, NULL), ('fact', 3, 'x', 1, NULL), ('task', 2, 'x', 1, 5)");
    EXPECT_EQ(build().deletions,
              (std::vector<Deletion>{{"fact", 3}, {"fact", 9}, {"memory", 12}, {"task", 7}}));
}

TEST_F(PushItems, AtMostTwoThousandItemsAndNoneWithEveryFlagOff) {
    exec("BEGIN");
    for (int i = 0; i < 2001; ++i) {
        testing::MemoryRow m;
        m.title = "Distinct " + std::to_string(i) + " alpha" + std::to_string(i) + " beta" +
                  std::to_string(i);
        work_memory(m);
    }
    exec("COMMIT");
    PushPlan plan = build();
    EXPECT_EQ(plan.items_count, 2000u);
    EXPECT_TRUE(plan.deletions.empty());
    PushInputs off;
    off.share_memories = off.share_facts = off.share_tasks = off.share_names = off.share_meetings =
        false;
    EXPECT_TRUE(build(off).items.empty());
}

}  // namespace
}  // namespace kv::sync

namespace kv::sync {
namespace {

// The plain walk: each new memory against every reference in order.
std::set<int64_t> plain_drops(const std::vector<Item>& items, const KnownSet& known,
                              std::vector<TitleSummary> references) {
    std::set<int64_t> dropped;
    for (const Item& item : items) {
        if (item.kind != "memory") continue;
        TitleSummary pair{item.payload["title"].get<std::string>(),
                          item.payload["summary"].get<std::string>(), item.itemId};
        bool repeats = false;
        if (!known.contains({"memory", item.itemId}))
            for (const TitleSummary& r : references)
                if (r.memory_id != item.itemId && near_duplicate(pair, r)) {
                    repeats = true;
                    break;
                }
        if (repeats) {
            dropped.insert(item.itemId);
        } else {
            references.push_back(pair);
        }
    }
    return dropped;
}

TEST(NearDuplicates, TheIndexDropsWhatThePlainWalkDrops) {
    // 1,000 memories over a small vocabulary, so that many share words; some repeat earlier
    // ones with a word changed, some a reference.
    const std::vector<std::string> words{"budget", "review",  "atlas",  "launch", "hiring",
                                         "plan",   "quarter", "design", "notes",  "weekly",
                                         "client", "report",  "sprint", "demo"};
    std::vector<Item> items;
    std::vector<TitleSummary> references;
    uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto text = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += words[next() % words.size()] + " ";
        return out;
    };
    for (int64_t i = 0; i < 300; ++i) references.push_back({text(4), text(6), 5000 + i});
    for (int64_t id = 1; id <= 1000; ++id) {
        std::string title = text(3 + next() % 3), summary = text(next() % 8);
        if (id % 20 == 0 && id > 20) {
            title = items[static_cast<size_t>(next() % items.size())].payload["title"];
        }
        items.push_back(Item{"memory", id, title, "team", 0, "h",
                             Json{{"title", title}, {"summary", summary}}, ""});
    }
    const KnownSet known{{"memory", 3}, {"memory", 40}};
    const std::set<int64_t> expected = plain_drops(items, known, references);
    std::vector<TitleSummary> memories;
    for (const Item& item : items)
        memories.push_back({item.payload["title"].get<std::string>(),
                            item.payload["summary"].get<std::string>(), item.itemId});
    EXPECT_EQ(near_duplicate_memories(memories, known, references), expected);
    EXPECT_GT(expected.size(), 10u) << "the fixture makes repeats";
    EXPECT_LT(expected.size(), 990u);
}

}  // namespace
}  // namespace kv::sync
