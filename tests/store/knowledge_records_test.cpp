// The JSON forms of the knowledge records (Fact, FactRef, Task, Entity, FileHit and the entity
// graph): written with every key in field order, read back to the same record, and refused
// with the reader's sentences.
#include "store/knowledge_records.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "store/entity_graph.h"
#include "store/facts.h"

namespace kv::store {
namespace {

template <class T>
std::string error_of(std::string_view text) {
    auto read = json::from_text<T>(text);
    return read ? "ok" : read.error();
}

template <class T>
void expect_round_trip(const T& record, const std::string& text) {
    EXPECT_EQ(json::to_text(record), text);
    auto read = json::from_text<T>(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
}

Fact sample_fact() {
    return Fact{7,           3,
                "Q3 budget", "due date",
                "12 March",  1'700'000'000'000,
                "user",      "mine",
                "agreed",    {FactRef{9, 4, "14 March", 1'700'000'100'000, "Budget mail", 2}}};
}

TEST(KnowledgeRecordsJson, RecordsRoundTripInKeyOrder) {
    expect_round_trip(
        sample_fact(),
        R"({"id":7,"memoryId":3,"subject":"Q3 budget","attribute":"due date","value":"12 March",)"
        R"("asOf":1700000000000,"origin":"user","owner":"mine","stance":"agreed","conflicts":)"
        R"([{"factId":9,"memoryId":4,"value":"14 March","asOf":1700000100000,"title":"Budget mail",)"
        R"("activityId":2}]})");
    expect_round_trip(
        Task{1, 2, "Send the budget", "done", 10, "Budget", "Mail", 5, 6, "quobel", "Sent it", 8},
        R"({"id":1,"memoryId":2,"text":"Send the budget","status":"done","createdAt":10,)"
        R"("title":"Budget","appName":"Mail","startedAt":5,"activityId":6,"closedBy":"quobel",)"
        R"("evidence":"Sent it","evidenceMemoryId":8})");
    expect_round_trip(
        Task{1, 2, "Send", "open", 10, "Budget", "Mail", 5, 6, {}, {}, {}},
        R"({"id":1,"memoryId":2,"text":"Send","status":"open","createdAt":10,"title":"Budget",)"
        R"("appName":"Mail","startedAt":5,"activityId":6,"closedBy":null,"evidence":null,)"
        R"("evidenceMemoryId":null})");
    expect_round_trip(
        Entity{4, "person", "Anna Berg", 12, 100, 200},
        R"({"id":4,"kind":"person","name":"Anna Berg","mentions":12,"firstSeen":100,"lastSeen":200})");
    expect_round_trip(
        FileHit{3, "/home/u/a.pdf", "a.pdf", "pdf", 99, 1024, "Quarterly", 17, ""},
        R"({"fileId":3,"path":"/home/u/a.pdf","name":"a.pdf","ext":"pdf","mtime":99,"size":1024,)"
        R"("snippet":"Quarterly","chunkId":17,"url":""})");
    expect_round_trip(
        EntityGraph{{Entity{1, "org", "Acme", 3, 1, 2}}, {GraphEdge{1, 2, 3}}},
        R"({"nodes":[{"id":1,"kind":"org","name":"Acme","mentions":3,"firstSeen":1,"lastSeen":2}],)"
        R"("edges":[{"source":1,"target":2,"weight":3}]})");
}

TEST(KnowledgeRecordsJson, ArraysAndLeftOutKeysAsTheRecordsAllow) {
    // A task's closing keys may be missing or null in an object; the other nine may not.
    auto task = json::from_text<Task>(
        R"({"id":1,"memoryId":2,"text":"t","status":"open","createdAt":3,"title":"x","appName":"Mail",)"
        R"("startedAt":4,"activityId":5,"evidence":null})");
    ASSERT_TRUE(task) << task.error();
    EXPECT_FALSE(task->closed_by || task->evidence || task->evidence_memory_id);

    auto entity = json::from_text<Entity>(R"([4, "org", "Acme", 2, 10, 20])");
    ASSERT_TRUE(entity) << entity.error();
    EXPECT_EQ(*entity, (Entity{4, "org", "Acme", 2, 10, 20}));

    auto fact = json::from_text<Fact>(
        R"({"id":1,"memoryId":2,"subject":"s","attribute":"a","value":"v",)"
        R"("asOf":3,"origin":"model","owner":"unknown","stance":"stated","conflicts":[],)"
        R"("status":"active"})");  // an unknown key is passed over
    ASSERT_TRUE(fact) << fact.error();
    EXPECT_TRUE(fact->conflicts.empty());
}

TEST(KnowledgeRecordsJson, RefusalsNameTheFieldOrTheRecord) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {error_of<Fact>,
         R"({"id":1,"memoryId":2,"subject":"s","attribute":"a","value":"v","asOf":3,"origin":"m","owner":"o",)"
         R"("stance":"s"})",
         "missing field `conflicts` at line 1 column 110"},
        {error_of<Fact>, R"([1, 2, "s", "a", "v", 3, "m", "o", "s"])",
         "invalid length 9, expected struct Fact with 10 elements at line 1 column 38"},
        {error_of<FactRef>, R"({"factId":1,"factId":2})",
         "duplicate field `factId` at line 1 column 20"},
        {error_of<FactRef>, R"([1, 2, "v", 3, "t"])",
         "invalid length 5, expected struct FactRef with 6 elements at line 1 column 18"},
        {error_of<FactRef>,
         R"({"factId":"1","memoryId":2,"value":"v","asOf":3,"title":"t","activityId":4})",
         "invalid type: string \"1\", expected i64 at line 1 column 13"},
        {error_of<FactRef>,
         R"({"factId":1.0,"memoryId":2,"value":"v","asOf":3,"title":"t","activityId":4})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 13"},
        {error_of<Task>, R"([1, 2, "t", "open", 3, "x", "Mail", 4, 5, null, null])",
         "invalid length 11, expected struct Task with 12 elements at line 1 column 52"},
        {error_of<Task>,
         R"({"id":1,"memoryId":2,"text":"t","status":"open","createdAt":3,"title":"x","startedAt":4,"activityId":5})",
         "missing field `appName` at line 1 column 103"},
        {error_of<Task>, R"({"id":1,"memoryId":2,"text":null})",
         "invalid type: null, expected a string at line 1 column 32"},
        {error_of<Entity>, R"({"id":1,"kind":"org","name":"Acme","mentions":2,"firstSeen":1})",
         "missing field `lastSeen` at line 1 column 62"},
        {error_of<FileHit>, R"([1, "/a", "a", "", 2, 3, "s", 4])",
         "invalid length 8, expected struct FileHit with 9 elements at line 1 column 31"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace kv::store
