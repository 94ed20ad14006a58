#include "engine/embeddings_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "engine/bundled_runtime.h"
#include "engine/embedding_stand_in.h"
#include "engine/idle_unload.h"
#include "engine/model_catalogue.h"
#include "runtime/server.h"
#include "runtime/stand_ins.h"
#include "store/knowledge_records.h"
#include "support/child.h"

namespace kv::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stand-in embedding server, and memories written straight into the store.
class EmbeddingsJob : public testing::EmbeddingStandIn {
  protected:
    int64_t add_memory(int n) {
        auto store = base::lock(state().store);
        auto& db = store->db();
        auto activity = db.prepare(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) "
            "VALUES ('Mail', ?1, 1000, 2000, 'personal')");
        EXPECT_TRUE(activity);
        activity->bind_all(fmt::format("Inbox {}", n));
        EXPECT_TRUE(activity->run());
        const int64_t activity_id = db.last_insert_rowid();
        auto memory = db.prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
            "organizations, dates, numbers, projects, decisions, keep, confidence, dropped, model, "
            "group_key) VALUES (?1, 5, 'email', ?2, 'A summary', '[]', '[]', '[]', '[]', '[]', "
            "'[]', 1, 0.9, 0, 'qwen', ?3)");
        EXPECT_TRUE(memory);
        memory->bind_all(activity_id, fmt::format("Memory {}", n), fmt::format("mail|{}", n));
        EXPECT_TRUE(memory->run());
        return db.last_insert_rowid();
    }

    std::vector<std::string> vector_rows() {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto rows = store->db().prepare(
            "SELECT memory_id, model, length(vec) FROM memory_vectors ORDER BY memory_id");
        EXPECT_TRUE(rows);
        while (rows->step().value_or(false))
            out.push_back(fmt::format("{}|{}|{}", rows->int64(0), rows->text(1), rows->int64(2)));
        return out;
    }
};

std::vector<std::string> rows_for(int64_t first, int64_t last) {
    std::vector<std::string> out;
    for (int64_t id = first; id <= last; ++id)
        out.push_back(fmt::format("{}|{}|{}", id, kEmbeddingModel, 768 * 4));
    return out;
}

TEST_F(EmbeddingsJob, TwentyMemoriesAreEmbeddedAsSixteenNewestThenFour) {
    std::vector<int64_t> ids;
    for (int n = 1; n <= 20; ++n) ids.push_back(add_memory(n));

    auto first = index_memories(state(), 16);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 16u);
    EXPECT_EQ(vector_rows(), rows_for(ids[4], ids[19]));
    EXPECT_TRUE(last_model_use().has_value());
    auto requests = llama_.requests_to("/v1/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    const auto& input = requests[0]["body"]["input"];
    ASSERT_EQ(input.size(), 16u);
    EXPECT_TRUE(input[0].get<std::string>().starts_with("search_document: Memory 20\nA summary\n"))
        << input[0];

    auto second = index_memories(state(), 16);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 4u);
    EXPECT_EQ(vector_rows(), rows_for(ids[0], ids[19]));
    EXPECT_EQ(llama_.requests_to("/v1/embeddings").size(), 2u);

    auto third = index_memories(state(), 16);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, 0u);
    EXPECT_EQ(llama_.requests_to("/v1/embeddings").size(), 2u);
}

TEST_F(EmbeddingsJob, ABatchWhoseTextsAllChangedMeanwhileAnswersTheMemoriesFoundAndStoresNone) {
    const std::vector<int64_t> ids = {add_memory(1), add_memory(2), add_memory(3)};
    llama_.configure({{"embedding_delay_ms", 2'000}});
    auto run = std::async(std::launch::async, [&] { return index_memories(state(), 16); });
    ASSERT_TRUE(
        testing::eventually([&] { return llama_.requests_to("/v1/embeddings").size() == 1; }, 10s));
    ASSERT_TRUE(base::lock(state().store)->db().exec("UPDATE memories SET title = 'Edited'"));
    auto done = run.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, 3u) << "the loop ends its pass on work found, not on vectors stored";
    EXPECT_TRUE(vector_rows().empty()) << "a vector of the old text is not stored";

    llama_.configure({{"embedding_delay_ms", 0}});
    auto again = index_memories(state(), 16);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 3u);
    EXPECT_EQ(vector_rows(), rows_for(ids[0], ids[2]));
}

TEST_F(EmbeddingsJob, NothingToDoStartsNoServerAndLeavesTheClockAlone) {
    const auto before = last_model_use();
    auto none = index_memories(state(), 16);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(base::lock(runtime::embed_slot())->has_value());
    EXPECT_EQ(last_model_use(), before);
    EXPECT_TRUE(llama_.requests().empty());
}

TEST_F(EmbeddingsJob, AServerThatCannotStartStoresNothing) {
    llama_.configure({{"exit_code", 3}});
    add_memory(1);
    auto failed = index_memories(state(), 4);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(vector_rows().empty());
}

TEST_F(EmbeddingsJob, OrganisationRecordsComeOnceNoMemoryLacksAVectorAndAreFoundByMeaning) {
    auto axis = [](size_t i) {
        std::vector<float> v(768, 0.0f);
        v[i] = 1.0f;
        return v;
    };
    llama_.configure({{"vectors",
                       {{{"contains", "Harbour"}, {"vector", axis(0)}},
                        {{"contains", "budget"}, {"vector", axis(1)}}}}});
    add_memory(1);
    {
        auto store = base::lock(state().store);
        for (auto [id, title] :
             {std::pair{"r1", "Harbour lease"}, std::pair{"r2", "Quarterly budget"}}) {
            store::OrgMemory r;
            r.id = id;
            r.org_id = "acme";
            r.kind = "memory";
            r.title = title;
            r.visibility = "org";
            ASSERT_TRUE(store->upsert_org_memory(r, 1));
        }
    }
    auto memories = index_memories(state(), 16);
    ASSERT_TRUE(memories) << memories.error();
    EXPECT_EQ(*memories, 1u) << "the memory first";
    auto org = index_memories(state(), 16);
    ASSERT_TRUE(org) << org.error();
    EXPECT_EQ(*org, 2u);
    const auto input = llama_.requests_to("/v1/embeddings").back()["body"]["input"];
    EXPECT_EQ(input.size(), 2u);
    auto none = index_memories(state(), 16);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);

    const std::vector<float> query = axis(0);
    auto found = base::lock(state().store)->search_org_memory("", std::span<const float>(query), 4);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u) << "the other record is at a right angle";
    EXPECT_EQ((*found)[0].id, "r1");
}

// Three organisation records, newest updated first r1, r2, r3.
class OrgVectors : public EmbeddingsJob {
  protected:
    void SetUp() override {
        auto store = base::lock(state().store);
        int64_t updated = 3;
        for (const char* id : {"r1", "r2", "r3"}) {
            store::OrgMemory r;
            r.id = id;
            r.org_id = "acme";
            r.kind = "memory";
            r.title = std::string("Record ") + id;
            r.visibility = "org";
            r.created_at = 1;
            r.updated_at = updated--;
            ASSERT_TRUE(store->upsert_org_memory(r, 1));
        }
    }
    std::vector<std::string> embedded() {
        std::vector<std::string> out;
        auto store = base::lock(state().store);
        auto rows = store->db().prepare(
            "SELECT m.id FROM org_memory_vectors v JOIN org_memory m ON m.rid = v.rid ORDER BY "
            "m.id");
        EXPECT_TRUE(rows);
        while (rows && rows->step().value_or(false)) out.push_back(rows->text(0));
        return out;
    }
};

TEST_F(OrgVectors, TheFirstVectorThatCannotBeStoredEndsTheRunWithItsError) {
    // The Store refuses r2's vector (as a full disk or a damaged page would).
    ASSERT_TRUE(base::lock(state().store)
                    ->db()
                    .exec("CREATE TEMP TRIGGER refuse_r2 BEFORE INSERT ON org_memory_vectors "
                          "WHEN NEW.rid = (SELECT rid FROM org_memory WHERE id = 'r2') "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    auto run = index_memories(state(), 16);
    ASSERT_FALSE(run) << "stored " << *run;
    EXPECT_NE(run.error().find("database or disk is full"), std::string::npos) << run.error();
    EXPECT_EQ(embedded(), std::vector<std::string>{"r1"}) << "the vector stored before it stays";

    ASSERT_TRUE(base::lock(state().store)->db().exec("DROP TRIGGER refuse_r2"));
    auto next = index_memories(state(), 16);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, 2u);
    EXPECT_EQ(embedded(), (std::vector<std::string>{"r1", "r2", "r3"}));
}

TEST_F(OrgVectors, ARecordPrunedWhileTheRequestRunsIsSkipped) {
    llama_.configure({{"embedding_delay_ms", 2'000}});
    auto run = std::async(std::launch::async, [&] { return index_memories(state(), 16); });
    ASSERT_TRUE(
        testing::eventually([&] { return llama_.requests_to("/v1/embeddings").size() == 1; }, 10s));
    const std::vector<std::string> kept = {"r1", "r3"};
    ASSERT_TRUE(base::lock(state().store)->prune_org_memory(kept));
    auto done = run.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(embedded(), kept);
}

TEST_F(EmbeddingsJob, AnOrganisationRecordIsEmbeddedAsADocumentOfItsFirstTwoThousandCharacters) {
    std::vector<float> document(768, 0.0f);
    document[5] = 1.0f;
    // Only the text as a document gets this vector; any other text gets one of its own.
    llama_.configure(
        {{"vectors", {{{"contains", "search_document: Harbour lease. "}, {"vector", document}}}}});
    std::string summary;
    for (int i = 0; i < 700; ++i) summary += "\xc3\xa9";  // "é": two bytes, one character
    {
        auto store = base::lock(state().store);
        store::OrgMemory r;
        r.id = "r1";
        r.org_id = "acme";
        r.kind = "memory";
        r.title = "Harbour lease";
        r.summary = summary;
        r.content = std::string(1'600, 'c');
        r.visibility = "org";
        ASSERT_TRUE(store->upsert_org_memory(r, 1));
    }
    auto run = index_memories(state(), 4);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(*run, 1u);

    // The store's text is the title, ". ", the summary, a space and 1,500 characters of the
    // content: 2,216 characters, of which the first 2,000 are embedded.
    const std::string expected =
        "search_document: Harbour lease. " + summary + " " + std::string(2'000 - 15 - 700 - 1, 'c');
    const auto requests = llama_.requests_to("/v1/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0]["body"]["input"].size(), 1u);
    EXPECT_EQ(requests[0]["body"]["input"][0].get<std::string>(), expected);

    auto store = base::lock(state().store);
    auto row = store->db().prepare("SELECT model, vec FROM org_memory_vectors");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->step().value_or(false));
    EXPECT_EQ(row->text(0), kEmbeddingModel);
    const std::vector<uint8_t> blob = row->blob(1);
    ASSERT_EQ(blob.size(), document.size() * sizeof(float));
    std::vector<float> stored(document.size());
    std::memcpy(stored.data(), blob.data(), blob.size());
    EXPECT_EQ(stored, document) << "the stored vector is the embedding of the document text";
}

}  // namespace
}  // namespace kv::engine
