// Source assembly on a real encrypted store: the numbered blocks the model is shown, byte for
// byte, and the sources the answer may cite.
#include "engine/ask_sources.h"

#include <gtest/gtest.h>

#include "engine/ask_fixture.h"
#include "engine/ask_pipeline.h"
#include "engine/search_words.h"
#include "support/log_capture.h"

// Rows name only the columns a case is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv::engine {
namespace {

using testing::AskFact;
using testing::AskMemory;
using testing::local_instant;

class AskSources : public ::testing::Test {
  protected:
    SourceInputs inputs(std::string_view question, AnswerKind kind, bool large = false) {
        words_ = retrieval_query(question);
        SourceInputs in;
        in.question = question;
        in.kind = kind;
        in.search_words = words_;
        in.budgets = ask_budgets(kind, large);
        in.cards = cards_;
        in.org_items = world_.org_items;
        in.org_name = org_name_;
        in.files = world_.files;
        return in;
    }
    AskSourceText assemble(std::string_view question, AnswerKind kind, bool large = false) {
        return assemble_sources(world_.state(), world_.env, inputs(question, kind, large));
    }
    static std::vector<uint64_t> numbers(const AskSourceText& out) {
        std::vector<uint64_t> n;
        for (const auto& s : out.sources) n.push_back(s.n);
        return n;
    }

    testing::AskWorld world_;
    std::vector<store::MemoryCard> cards_;
    std::string org_name_{kNoOrganisationName};
    std::string words_;
};

TEST_F(AskSources, FiveMemoriesThreeAtLengthTheirFactsAndTheFactsBlock) {
    const int64_t today = local_instant("2025-03-07 09:30");
    const int64_t yesterday = local_instant("2025-03-06 16:00");
    const int64_t monday = local_instant("2025-03-03 11:15");
    const int64_t old = local_instant("2025-01-20 10:00");
    AskMemory first{.app = "Mail",
                    .title = "Acme invoice",
                    .summary = "Acme sent invoice 17.",
                    .started_at = today,
                    .people = R"(["Ann Lee"])",
                    .organizations = R"(["Acme"])",
                    .numbers = R"(["1,200 EUR"])",
                    .url = "https://mail.example/17",
                    .screen = "Invoice 17\nTotal 1,200 EUR"};
    const int64_t m1 = world_.memory(first);
    const int64_t m2 = world_.memory({.app = "Slack",
                                      .title = "Budget chat",
                                      .summary = "Talked budget.",
                                      .started_at = yesterday});
    const int64_t m3 = world_.memory(
        {.app = "Docs", .title = "Plan", .summary = "The plan.", .started_at = monday});
    const int64_t m4 = world_.memory({.app = "Mail",
                                      .title = "Old order",
                                      .summary = std::string(230, 's'),
                                      .started_at = old,
                                      .dates = R"(["2025-01-20"])"});
    const int64_t m5 = world_.memory(
        {.app = "Mail", .title = "Receipt", .summary = "A receipt.", .started_at = old});
    for (int64_t id : {m1, m2, m3, m4, m5}) cards_.push_back(world_.card(id));
    // Six facts of the first memory: four reach its facts line.
    for (int i = 1; i <= 6; ++i)
        world_.fact(m1, {.subject = "Acme",
                         .attribute = "line " + std::to_string(i),
                         .value = std::to_string(i),
                         .as_of = today});
    world_.fact(m4, {.subject = "Order", .attribute = "status", .value = "sent", .as_of = old});

    const AskSourceText out = assemble("what about the budget plan", AnswerKind::List);
    EXPECT_EQ(out.now, world_.now);
    EXPECT_EQ(out.text,
              "[1] today 09:30 · Mail · https://mail.example/17\nTitle: Acme invoice\nSummary: "
              "Acme sent invoice 17.\n"
              "People: Ann Lee · Organizations: Acme · Projects:  · Dates:  · Numbers: 1,200 EUR\n"
              "Facts: Acme line 1: 1; Acme line 2: 2; Acme line 3: 3; Acme line 4: 4\n"
              "Excerpt: Invoice 17 Total 1,200 EUR\n\n"
              "[2] yesterday 16:00 · Slack · \nTitle: Budget chat\nSummary: Talked budget.\n"
              "People:  · Organizations:  · Projects:  · Dates:  · Numbers: \nExcerpt: \n\n"
              "[3] Mon 3 Mar 2025 11:15 · Docs · \nTitle: Plan\nSummary: The plan.\n"
              "People:  · Organizations:  · Projects:  · Dates:  · Numbers: \nExcerpt: \n\n"
              "[4] 20 Jan 2025 · Mail · Old order — " +
                  std::string(220, 's') +
                  " (2025-01-20 ) · Order status: sent\n"
                  "[5] 20 Jan 2025 · Mail · Receipt — A receipt.\n"
                  "\n");
    EXPECT_EQ(numbers(out), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(out.sources[3].card->id, m4);
    EXPECT_TRUE(out.pinned.empty());

    // Three memories and the same count: no empty line after them.
    cards_.resize(3);
    EXPECT_TRUE(
        assemble("what about the budget plan", AnswerKind::List).text.ends_with("Excerpt: \n\n"));
}

TEST_F(AskSources, FactLinesCiteTheirMemoryAddItOrGiveZero) {
    const int64_t shown = world_.memory({.title = "Shown", .started_at = world_.now - 3'600'000});
    const int64_t hidden = world_.memory({.title = "Hidden", .started_at = world_.now - 7'200'000});
    const int64_t lost = world_.memory({.title = "Lost", .started_at = world_.now - 7'200'000});
    const int64_t ignored =
        world_.memory({.title = "Ignored", .started_at = world_.now, .feedback = "ignore"});
    cards_.push_back(world_.card(shown));
    const int64_t day = local_instant("2025-02-14 12:00");
    world_.fact(shown, {.subject = "Acme",
                        .attribute = "renewal price",
                        .value = "90 EUR",
                        .as_of = day,
                        .owner = "theirs",
                        .stance = "proposed"});
    world_.fact(shown, {.subject = "Acme",
                        .attribute = "renewal price",
                        .value = "80 EUR",
                        .as_of = day - 86'400'000,
                        .owner = "mine",
                        .origin = "user"});
    world_.fact(hidden, {.subject = "Acme",
                         .attribute = "renewal owner",
                         .value = "Ann",
                         .as_of = day,
                         .owner = "unknown",
                         .stance = "asked"});
    world_.fact(lost,
                {.subject = "Acme", .attribute = "renewal desk", .value = "B2", .as_of = day});
    world_.fact(ignored,
                {.subject = "Acme", .attribute = "renewal secret", .value = "never", .as_of = day});
    // A memory whose activity is gone can no longer be read as a card.
    world_.exec("PRAGMA foreign_keys = OFF");
    world_.exec(fmt::format(
        "DELETE FROM activities WHERE id = (SELECT activity_id FROM memories WHERE id = {})",
        lost));
    world_.exec("PRAGMA foreign_keys = ON");

    const AskSourceText out = assemble("acme renewal", AnswerKind::Specific);
    const size_t facts_at = out.text.find("FACTS (");
    const size_t direct_at = out.text.find("FACTS THAT ANSWER");
    ASSERT_NE(direct_at, std::string::npos) << out.text;
    // In the fact search's order.
    EXPECT_EQ(out.text.substr(facts_at, direct_at - facts_at),
              "FACTS (exact values from the memories; when two disagree, prefer the newest and "
              "mention the older one "
              "with its date; \"yours\" means the user's own, \"someone else's\" means seen but "
              "not theirs; "
              "\"proposed\" is not \"agreed\"):\n"
              "- Acme — renewal owner: Ann (as of 2025-02-14 · asked, [2])\n"
              "- Acme — renewal desk: B2 (as of 2025-02-14 · stated, [0])\n"
              "- Acme — renewal secret: never (as of 2025-02-14 · stated, [3])\n"
              "- Acme — renewal price: 90 EUR (as of 2025-02-14 · someone else's, proposed, [1])\n"
              "  · disagrees with: 80 EUR (as of 2025-02-13, from \"Shown\")\n"
              "- Acme — renewal price: 80 EUR (as of 2025-02-13 · yours, [1], confirmed by you)\n"
              "  · disagrees with: 90 EUR (as of 2025-02-14, from \"Shown\")\n"
              "\n");
    // The direct lines find the memory added for its fact without adding another.
    EXPECT_NE(
        out.text.find(
            "- Acme — renewal owner: Ann (as of 2025-02-14) [2]\n- Acme — renewal desk: B2 (as of "
            "2025-02-14) [0]\n"),
        std::string::npos);
    ASSERT_EQ(numbers(out), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(out.sources[1].card->id, hidden);  // added for its fact, with no block of its own
    // The fact search finds the facts of a memory marked "ignore" too.
    EXPECT_EQ(out.sources[2].card->id, ignored);
}

TEST_F(AskSources, OwnerLabels) {
    struct Case {
        const char* owner;
        const char* stance;
        const char* label;
    };
    const Case cases[] = {
        {"theirs", "stated", " · someone else's"},
        {"mine", "stated", " · yours"},
        {"theirs", "proposed", " · someone else's, proposed"},
        {"mine", "agreed", " · yours, agreed"},
        {"unknown", "asked", " · asked"},
        {"unknown", "stated", " · stated"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(owner_label(c.owner, c.stance), c.label) << c.owner << " " << c.stance;
}

TEST_F(AskSources, DirectFactsCountTheirDistinctKeywords) {
    struct Case {
        const char* subject;
        const char* attribute;
        bool direct;
    };
    const Case cases[] = {
        {"acme", "acme", false},               // one keyword, said twice
        {"Invoice", "invoices owner", false},  // one of two: the asked word twice
        {"Acme", "invoice date date", true},   // two of three: the other word twice
        {"Acme", "invoice", true},             // two of two
        {"Acme", "invoice total", true},       // two of three
        {"Acme", "invoice total vat", false},  // two of four
        {"Acme", "rent", false},               // one of two
        {"invoices", "", false},               // a single keyword never is
    };
    for (const auto& c : cases)
        EXPECT_EQ(answers_directly(c.subject, c.attribute, "what is the acme invoice?"), c.direct)
            << c.subject << " / " << c.attribute;
}

TEST_F(AskSources, FourteenFactsFromTheTwoSearchesGiveTwelveLines) {
    const int64_t m = world_.memory({.title = "Zoo", .started_at = world_.now - 3'600'000});
    cards_.push_back(world_.card(m));
    for (int i = 0; i < 7; ++i) {
        world_.fact(m, {.subject = "zebra",
                        .attribute = fmt::format("stripe {}", i),
                        .value = "x",
                        .as_of = world_.now});
        world_.fact(m, {.subject = "okapi",
                        .attribute = fmt::format("spot {}", i),
                        .value = "y",
                        .as_of = world_.now});
    }
    // The search words of a follow-up name other things than the question itself.
    SourceInputs in;
    in.question = "zebra";
    in.search_words = "okapi";
    in.budgets = ask_budgets(AnswerKind::Specific, false);
    in.cards = cards_;
    const AskSourceText out = assemble_sources(world_.state(), world_.env, in);
    const std::string facts = out.text.substr(out.text.find("FACTS ("));
    size_t zebras = 0, okapis = 0;
    for (size_t at = facts.find("\n- "); at != std::string::npos; at = facts.find("\n- ", at + 1)) {
        zebras += facts.compare(at + 3, 5, "zebra") == 0;
        okapis += facts.compare(at + 3, 5, "okapi") == 0;
    }
    EXPECT_EQ(zebras, 7u) << out.text;  // the question's search first
    EXPECT_EQ(okapis, 5u) << out.text;
}

TEST_F(AskSources, FactsThatAnswerOutrightArePinned) {
    const int64_t m =
        world_.memory({.title = "Acme account", .started_at = world_.now - 3'600'000});
    cards_.push_back(world_.card(m));
    world_.fact(m, {.subject = "Acme",
                    .attribute = "yearly spend",
                    .value = "12,000 EUR",
                    .as_of = world_.now});
    world_.fact(
        m,
        {.subject = "acme", .attribute = "cost", .value = "billed per seat", .as_of = world_.now});
    world_.fact(
        m,
        {.subject = "Acme", .attribute = "yearly plan", .value = "none yet", .as_of = world_.now});

    testing::LogCapture logs;
    const AskSourceText out = assemble("how much did acme cost last year", AnswerKind::Specific);
    EXPECT_EQ(out.stated_lines,
              (std::vector<std::string>{"acme — cost: billed per seat (as of 2025-03-07) [1]",
                                        "Acme — yearly spend: 12,000 EUR (as of 2025-03-07) [1]"}));
    EXPECT_EQ(
        out.pinned,
        "FACTS THAT ANSWER THE QUESTION DIRECTLY (lead with these, exactly as written):\n"
        "- acme — cost: billed per seat (as of 2025-03-07) [1]\n\n"
        "THE ANSWER TO THE AMOUNT ASKED IS THIS STATED TOTAL (say it first, in one sentence, with "
        "its date and "
        "citation; single invoices and orders below are parts of it and come after, if at all):\n"
        "- Acme — yearly spend: 12,000 EUR (as of 2025-03-07) [1]\n\n");
    EXPECT_TRUE(out.text.ends_with(out.pinned));
    EXPECT_EQ(logs.matching("ask: "),
              (std::vector<std::string>{"ask: 1 direct facts", "ask: 1 stated totals"}));

    // Yesterday is no span for a total; last year without an amount asks for none.
    EXPECT_TRUE(assemble("how much did acme cost yesterday", AnswerKind::Specific)
                    .pinned.find("STATED TOTAL") == std::string::npos);
    EXPECT_TRUE(
        assemble("acme spend last year", AnswerKind::Specific).pinned.find("STATED TOTAL") ==
        std::string::npos);
}

TEST_F(AskSources, OrganisationRecordsEntitiesTasksAndDocumentsInTheirOrder) {
    const int64_t m =
        world_.memory({.title = "Kickoff with Ann", .started_at = world_.now - 3'600'000});
    cards_.push_back(world_.card(m));
    const int64_t ann = world_.entity("person", "Ann Lee", 3);
    const int64_t bob = world_.entity("person", "Bob Stone", 1);
    world_.link(m, ann);
    world_.link(m, bob);
    world_.task(m, "Send Ann the kickoff notes");
    org_name_ = "Northwind";
    store::OrgMemory withAuthor{.id = "o1",
                                .title = "Q1 goals",
                                .summary = "Goals for Q1.",
                                .content = "Line one\nline two",
                                .author_name = "Kim",
                                .created_at = world_.now};
    store::OrgMemory undated{.id = "o2", .title = "Handbook", .content = std::string(1000, 'h')};
    store::OrgMemory later{
        .id = "o3", .title = "Later", .content = std::string(400, 'l'), .occurred_at = 1};
    world_.org_items = {withAuthor, undated, later};
    world_.files = {store::FileHit{.file_id = 1,
                                   .path = "/home/u/plan.pdf",
                                   .name = "plan.pdf",
                                   .ext = "pdf",
                                   .mtime = world_.now - 86'400'000,
                                   .chunk_id = 44}};

    const AskSourceText out = assemble("what do I owe Ann Lee and Bob Stone", AnswerKind::Owed);
    EXPECT_NE(
        out.text.find("[2] From Northwind, by Kim, today 14:05: Q1 goals\nSummary: Goals for Q1.\n"
                      "Detail: Line one line two\n\n"
                      "[3] From Northwind, by a colleague, undated: Handbook\nDetail: " +
                      std::string(900, 'h') +
                      "\n\n[4] From Northwind, by a colleague, 1 Jan 1970: Later\nDetail: " +
                      std::string(300, 'l') + "\n\n"),
        std::string::npos)
        << out.text;
    // Ann (three mentions) is a source; Bob (one) is not, but his open tasks still count.
    EXPECT_NE(out.text.find("[5] Person: Ann Lee · mentioned 3 times"), std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("[6] Open task: Send Ann the kickoff notes (from \"Kickoff with Ann\", "
                            "today 13:05)\n\n"),
              std::string::npos)
        << out.text;
    ASSERT_EQ(numbers(out), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(out.sources[1].org && out.sources[4].entity && out.sources[5].task);
    EXPECT_EQ(out.question_entities.size(), 2u);
    EXPECT_EQ(out.text.find("Document on"), std::string::npos)
        << "an owed question without file or document";

    // "profile" holds "file": the documents come back.
    const AskSourceText with_files = assemble("what do I owe for the profile", AnswerKind::Owed);
    EXPECT_NE(with_files.text.find(
                  "Document on this computer: plan.pdf · /home/u/plan.pdf · modified yesterday "
                  "14:05\nExcerpt: chunk 44 text, 600 characters at most second line\n\n"),
              std::string::npos)
        << with_files.text;
    EXPECT_TRUE(with_files.sources.back().file);
}

// The facts, entities and tasks read ahead on a read connection while retrieval runs give the
// sources, byte for byte, that the assembly's own reads give; with both read connections busy
// the reads are not made ahead and the assembly makes them.
TEST_F(AskSources, ReadsMadeAheadGiveTheSameSourcesAndBusyReadersLeaveThemToTheAssembly) {
    const int64_t m = world_.memory({.title = "Invoice from Ann", .started_at = world_.now - 1});
    cards_.push_back(world_.card(m));
    const int64_t other = world_.memory({.title = "Budget call", .started_at = world_.now - 2});
    world_.fact(other, {.subject = "Ann Lee", .attribute = "invoice total", .value = "340 EUR"});
    world_.fact(m, {.subject = "Ann Lee", .attribute = "invoice due", .value = "Friday"});
    const int64_t ann = world_.entity("person", "Ann Lee", 3);
    world_.link(m, ann);
    world_.task(m, "Pay the invoice of Ann Lee");
    const std::string question = "what do I owe Ann Lee for the invoice";
    const AskSourceText plain = assemble(question, AnswerKind::Owed);
    ASSERT_NE(plain.text.find("340 EUR"), std::string::npos) << plain.text;
    ASSERT_NE(plain.text.find("Person: Ann Lee"), std::string::npos) << plain.text;
    ASSERT_NE(plain.text.find("Open task: Pay the invoice"), std::string::npos) << plain.text;

    auto same = [&](const AskSourceText& out) {
        EXPECT_EQ(out.text, plain.text);
        EXPECT_EQ(out.pinned, plain.pinned);
        EXPECT_EQ(out.stated_lines, plain.stated_lines);
        EXPECT_EQ(numbers(out), numbers(plain));
        EXPECT_EQ(out.question_entities.size(), plain.question_entities.size());
    };
    std::shared_ptr<base::Guarded<store::Store>> reader, ahead;
    {
        auto store = base::lock(world_.state().store);
        reader = store->reader();
        ahead = store->ahead_reader();
    }
    ASSERT_TRUE(reader && ahead);
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "both read connections busy" : "read connections free");
        std::optional<base::Guard<store::Store>> held;
        if (busy) held.emplace(base::lock(*reader));
        const std::optional<base::Guard<store::Store>> held_ahead =
            busy ? base::try_lock(*ahead) : std::nullopt;
        SourceInputs in = inputs(question, AnswerKind::Owed);
        auto probe = read_sources_ahead(world_.state(), in);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->take().has_value(), !busy) << "read on a free read connection";
        in.ahead = read_sources_ahead(world_.state(), in);
        same(assemble_sources(world_.state(), world_.env, in));
    }
}

}  // namespace
}  // namespace kv::engine
