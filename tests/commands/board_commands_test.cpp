// The Map's and the Explore page's commands through the dispatcher, on a store that the memory
// engine filled through the stand-in llama-server: the graph and the board key by key, the
// user's layout, links and notes, the circle, and the Explore figures on an empty and a filled
// database.
#include "commands/board_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/remembered_store.h"
#include "sync/membership.h"

namespace kv::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Json;
using ::testing::StartsWith;

// The keys of an object in the order the answer wrote them (Json sorts them).
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}
nlohmann::ordered_json as_written(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok: ")) << answer;
    return answer.starts_with("ok: ") ? nlohmann::ordered_json::parse(answer.substr(4))
                                      : nlohmann::ordered_json();
}

TEST(BoardKeys, OnlyMAndADecimalIntegerNameAMemory) {
    struct Case {
        const char* key;
        std::optional<int64_t> memory;
    };
    const Case cases[] = {
        {"m:12", 12},
        {"m:+12", 12},
        {"m:-3", -3},
        {"m:007", 7},
        {"m:9223372036854775807", INT64_MAX},
        {"m:-9223372036854775808", INT64_MIN},
        {"m:", std::nullopt},
        {"m:-", std::nullopt},
        {"m:+", std::nullopt},
        {"m:x", std::nullopt},
        {"m:12x", std::nullopt},
        {"m: 12", std::nullopt},
        {"m:+-3", std::nullopt},
        {"m:9223372036854775808", std::nullopt},
        {"M:12", std::nullopt},
        {"e:12", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_of_key(c.key), c.memory) << c.key;
}

class BoardCommands : public testing::RememberedStore {
  protected:
    BoardCommands() {
        sync::membership::remember(std::nullopt);
        remember_both();
    }
    ~BoardCommands() override {
        sync::membership::remember(std::nullopt);
        sync::membership::forget_cache();
    }
    int64_t entity(const std::string& name) {
        return number(fmt::format("SELECT id FROM entities WHERE name = '{}'", name));
    }
};

TEST_F(BoardCommands, TheGraphPairsTheChosenNodesOnly) {
    const Json graph = ok("graph");
    EXPECT_THAT(keys_of(as_written(call("graph"))), ElementsAre("nodes", "edges"));
    EXPECT_THAT(keys_of(as_written(call("graph"))["edges"][0]),
                ElementsAre("source", "target", "weight"));
    const int64_t entities = number("SELECT COUNT(*) FROM entities");
    ASSERT_EQ(graph["nodes"].size(), static_cast<size_t>(entities));
    ASSERT_FALSE(graph["edges"].empty());
    for (const Json& edge : graph["edges"]) {
        EXPECT_LT(edge["source"].get<int64_t>(), edge["target"].get<int64_t>()) << edge;
        EXPECT_EQ(edge["weight"], 1) << edge;  // each pair shares one memory
    }
    // Priya and Ann never share a memory; Ann and the AI pilot do.
    const int64_t ann = entity("Ann Lee"), pilot = entity("AI pilot"), priya = entity("Priya Nair");
    auto linked = [&](const Json& edges, int64_t a, int64_t b) {
        for (const Json& e : edges)
            if (e["source"] == std::min(a, b) && e["target"] == std::max(a, b)) return true;
        return false;
    };
    EXPECT_TRUE(linked(graph["edges"], ann, pilot));
    EXPECT_FALSE(linked(graph["edges"], ann, priya));

    // One node: nothing to pair it with.
    const Json one = ok("graph", {{"maxNodes", 1}});
    EXPECT_EQ(one["nodes"].size(), 1u);
    EXPECT_THAT(one["edges"], IsEmpty());
    EXPECT_EQ(ok("graph", {{"maxNodes", 5000}}), graph);
    EXPECT_THAT(ok("graph", {{"minMentions", 2}})["nodes"], IsEmpty());
    // An entity no memory names shows with a floor of 0 only.
    ASSERT_TRUE(base::lock(state().store)
                    ->db()
                    .exec("INSERT INTO entities(kind, name, normalized, first_seen, last_seen, "
                          "mentions) VALUES ('org', 'Idle', 'idle', 0, 0, 0)"));
    EXPECT_EQ(ok("graph")["nodes"].size(), static_cast<size_t>(entities));
    EXPECT_EQ(ok("graph", {{"minMentions", 0}})["nodes"].size(), static_cast<size_t>(entities + 1));
    EXPECT_THAT(call("graph", {{"maxNodes", -1}}),
                StartsWith("error: invalid args `maxNodes` for command `graph`:"));
}

TEST_F(BoardCommands, TheBoardShowsTheGraphMemoriesLayoutAndPlacedCards) {
    const std::string pilot_key = fmt::format("m:{}", pilot_);
    const std::string signed_key = fmt::format("m:+{}", tender_);
    for (const std::string& key : {pilot_key, std::string("m:"), std::string("m:-"),
                                   std::string("m:x"), std::string("m:99999999999999999999"),
                                   std::string("m:-3"), signed_key, std::string("e:1")})
        ASSERT_EQ(call("set_board_position", {{"key", key}, {"x", 10}, {"y", 20.5}}), "ok: null")
            << key;

    const Json board = ok("board");
    EXPECT_THAT(
        keys_of(as_written(call("board"))),
        ElementsAre("nodes", "edges", "memories", "positions", "links", "notes", "placed", "org"));
    const Json graph = ok("graph");
    EXPECT_EQ(board["nodes"], graph["nodes"]);
    EXPECT_EQ(board["edges"], graph["edges"]);
    ASSERT_EQ(board["memories"].size(), 2u);
    EXPECT_EQ(board["memories"][0]["card"]["id"], pilot_);    // newest first
    EXPECT_EQ(board["memories"][0]["entityIds"].size(), 2u);  // Ann Lee, AI pilot
    ASSERT_EQ(board["positions"].size(), 8u);
    // The cards in the positions' order; m:-3 names no memory, the other keys none at all.
    std::vector<int64_t> expected;
    for (const Json& position : board["positions"]) {
        EXPECT_EQ(position.size(), 3u);
        EXPECT_EQ(position[1], 10.0);
        EXPECT_EQ(position[2], 20.5);
        if (position[0] == pilot_key) expected.push_back(pilot_);
        if (position[0] == signed_key) expected.push_back(tender_);
    }
    std::vector<int64_t> placed;
    for (const Json& card : board["placed"]) placed.push_back(card["id"]);
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(placed.size(), 2u);
    EXPECT_THAT(board["org"], IsEmpty());

    // A placed memory shows even when older than `since`; the recent memories do not.
    const Json later = ok("board", {{"since", now_ + 86'400'000}});
    EXPECT_THAT(later["memories"], IsEmpty());
    EXPECT_EQ(later["placed"].size(), 2u);
    EXPECT_EQ(ok("board", {{"maxMemories", 1}})["memories"].size(), 1u);
}

TEST_F(BoardCommands, TheOrganisationsItemsShowOnlyWithASeat) {
    ASSERT_TRUE(base::lock(state().store)
                    ->db()
                    .exec("INSERT INTO org_memory(id, org_id, kind, title, visibility, created_at, "
                          "updated_at, occurred_at, fetched_at) "
                          "VALUES ('a', 'org1', 'decision', 'Old', 'org', 100, 100, NULL, 1), "
                          "('b', 'org1', 'note', 'New', 'org', 50, 50, 300, 1), ('c', 'org1', "
                          "'task', 'Mid', 'org', 200, 200, NULL, 1)"));
    EXPECT_THAT(ok("board")["org"], IsEmpty());
    sync::membership::remember(store::OrgSeat{.orgId = "org1", .orgName = "Acme"});
    const Json org = ok("board")["org"];
    ASSERT_EQ(org.size(), 3u);
    EXPECT_EQ(org[0]["title"], "New");
    EXPECT_EQ(org[1]["title"], "Mid");
    EXPECT_EQ(org[2]["title"], "Old");
    EXPECT_TRUE(org[2]["occurredAt"].is_null());
}

TEST_F(BoardCommands, PositionsNotesAndTheirArguments) {
    struct Case {
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {{{"key", "n:1"}, {"x", "120"}, {"y", 5}},
         "error: invalid args `x` for command `set_board_position`:"},
        {{{"key", "n:1"}, {"x", "120"}, {"y", "5"}},
         "error: invalid args `x` for command `set_board_position`:"},
        {{{"key", "n:1"}, {"x", 1}, {"y", true}},
         "error: invalid args `y` for command `set_board_position`:"},
        {{{"x", 1}, {"y", 2}},
         "error: invalid args `key` for command `set_board_position`: command set_board_position "
         "missing required key key"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(call("set_board_position", c.args), StartsWith(c.answer)) << c.args;
    EXPECT_EQ(number("SELECT COUNT(*) FROM board_positions"), 0);

    EXPECT_EQ(call("set_board_position", {{"key", "n:1"}, {"x", 120}, {"y", -4.25}}), "ok: null");
    EXPECT_EQ(ok("board")["positions"], Json::array({Json::array({"n:1", 120.0, -4.25})}));
    EXPECT_EQ(call("set_board_position", {{"key", "n:1"}, {"x", 1}, {"y", nullptr}}),
              "ok: null");  // removed
    EXPECT_THAT(ok("board")["positions"], IsEmpty());

    EXPECT_EQ(call("set_board_note", {{"key", "n:2"}, {"text", "  first  "}, {"x", 1}, {"y", 2}}),
              "ok: null");
    const Json first = ok("board")["notes"];
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["text"], "first");
    EXPECT_EQ(call("set_board_note", {{"key", "n:2"}, {"text", " second "}, {"x", 3}, {"y", 4}}),
              "ok: null");
    const Json board = ok("board");
    EXPECT_EQ(
        board["notes"],
        Json::array({{{"key", "n:2"}, {"text", "second"}, {"createdAt", first[0]["createdAt"]}}}));
    EXPECT_EQ(board["positions"], Json::array({Json::array({"n:2", 3.0, 4.0})}));
    EXPECT_THAT(call("set_board_note", {{"key", "n:3"}, {"text", "t"}, {"x", nullptr}, {"y", 1}}),
                StartsWith("error: invalid args `x` for command `set_board_note`:"));
}

TEST_F(BoardCommands, LinksKeepTheirIdAndTimeAndAreRemovedWithTheirNodes) {
    EXPECT_EQ(call("add_board_link", {{"fromKey", "e:1"}, {"toKey", "e:1"}}),
              "error: A node cannot link to itself");
    EXPECT_EQ(number("SELECT COUNT(*) FROM board_links"), 0);
    const Json ab =
        ok("add_board_link", {{"fromKey", "A"}, {"toKey", "a"}, {"label", "  case differs  "}});
    const Json spaced = ok("add_board_link", {{"fromKey", "A"}, {"toKey", " A"}});
    const Json again =
        ok("add_board_link", {{"fromKey", "A"}, {"toKey", "a"}, {"label", "second"}});
    const Json back = ok("add_board_link", {{"fromKey", "a"}, {"toKey", "A"}});
    EXPECT_EQ(again, ab);
    EXPECT_NE(back, ab);
    EXPECT_NE(spaced, ab);
    Json links = ok("board")["links"];
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0]["id"], ab);
    EXPECT_EQ(links[0]["label"], "second");
    EXPECT_EQ(links[1]["label"], "");

    const Json created = links[0]["createdAt"];
    EXPECT_EQ(call("set_board_link_label", {{"id", ab}, {"label", "  relabelled "}}), "ok: null");
    links = ok("board")["links"];
    EXPECT_EQ(links[0], Json({{"id", ab},
                              {"fromKey", "A"},
                              {"toKey", "a"},
                              {"label", "relabelled"},
                              {"createdAt", created}}));
    // A link removed in another window: relabelling it changes nothing and is no error.
    EXPECT_EQ(call("set_board_link_label", {{"id", ab.get<int64_t>() + 100}, {"label", "x"}}),
              "ok: null");
    EXPECT_EQ(ok("board")["links"].size(), 3u);

    EXPECT_EQ(call("remove_board_link", {{"id", spaced}}), "ok: null");
    EXPECT_EQ(call("remove_board_link", {{"id", spaced}}), "ok: null");
    ASSERT_EQ(call("set_board_note", {{"key", "a"}, {"text", "n"}, {"x", 0}, {"y", 0}}),
              "ok: null");
    EXPECT_EQ(call("remove_board_node", {{"key", "a"}}), "ok: null");
    EXPECT_EQ(call("remove_board_node", {{"key", "a"}}), "ok: null");
    const Json board = ok("board");
    EXPECT_THAT(board["links"], IsEmpty());
    EXPECT_THAT(board["notes"], IsEmpty());
    EXPECT_THAT(board["positions"], IsEmpty());
}

TEST_F(BoardCommands, TheCircleWithoutAWhyAndItsDaysNewestFirst) {
    {
        auto store = base::lock(state().store);
        for (const char* day : {"2026-01-02", "2026-01-01", "2026-01-03"})
            ASSERT_TRUE(store->put_alignment_day(store::AlignmentDay{day, 0.5, 4, 2}));
    }
    for (const char* why : {"", "Seven c"}) {
        base::lock(state().settings)->purposeWhy = why;
        const Json circle = ok("circle");
        EXPECT_THAT(keys_of(as_written(call("circle"))),
                    ElementsAre("why", "how", "projects", "dots", "days"));
        EXPECT_EQ(circle["why"], why);
        ASSERT_EQ(circle["dots"].size(), 2u);
        for (const Json& dot : circle["dots"]) EXPECT_EQ(dot["alignment"], 0) << why;
        EXPECT_EQ(circle["dots"][0]["id"], pilot_);
        EXPECT_EQ(circle["dots"][0]["project"], "AI pilot");
        ASSERT_EQ(circle["days"].size(), 3u);
        EXPECT_EQ(circle["days"][0], Json::array({"2026-01-03", 0.5, 4, 2}));
        EXPECT_EQ(circle["days"][2][0], "2026-01-01");
    }
    // A card's project is named in its own spelling when it matches a project entity in any case.
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->db().exec(fmt::format(
            "UPDATE memories SET projects = '[\"Atlas\",\"atlas\"]' WHERE id = {}", tender_)));
        ASSERT_TRUE(store->db().exec(
            "INSERT INTO entities(kind, name, normalized, first_seen, last_seen, mentions) "
            "VALUES ('project', 'ATLAS', 'atlas', 0, 0, 9)"));
    }
    const Json circle = ok("circle");
    EXPECT_EQ(circle["projects"][0], Json::array({"ATLAS", 9}));
    EXPECT_EQ(circle["dots"][1]["id"], tender_);
    EXPECT_EQ(circle["dots"][1]["project"], "Atlas");
}

TEST_F(BoardCommands, ExploreAndInsightsOnAFilledDatabase) {
    const Json figures = ok("explore");
    EXPECT_THAT(
        keys_of(as_written(call("explore"))),
        ElementsAre("byCategory", "topPlaces", "memoriesPerDay", "minutesPerDay", "byKind",
                    "topPeople", "topOrgs", "topProjects", "facts", "conflicts", "tasksOpen",
                    "tasksDone", "files", "meetings", "memories", "kept", "pinned", "edited"));
    EXPECT_EQ(figures["memories"], 2);
    ASSERT_FALSE(figures["topPlaces"].empty());
    EXPECT_EQ(figures["topPlaces"][0].size(), 3u);  // place, category, minutes
    EXPECT_TRUE(ok("insights").is_array());
}

// The map and Explore read on the read connection: a write left open on the Store's own
// connection (and the Store lock let go meanwhile) neither holds them up nor shows in them.
TEST_F(BoardCommands, TheMapAndExploreReadTheCommittedStateBesideAnOpenWrite) {
    const int64_t entities = number("SELECT COUNT(*) FROM entities");
    {
        auto store = base::lock(state().store);
        ASSERT_TRUE(store->db().exec("BEGIN IMMEDIATE; DELETE FROM memories"));
        ASSERT_EQ(store->db().query_int64("SELECT COUNT(*) FROM memories")->value_or(-1), 0);
    }
    const Json board = ok("board");
    const Json graph = ok("graph");
    const Json figures = ok("explore");
    const Json insights = ok("insights");
    ASSERT_TRUE(base::lock(state().store)->db().exec("ROLLBACK"));
    EXPECT_EQ(board["memories"].size(), 2u);
    EXPECT_EQ(graph["nodes"].size(), static_cast<size_t>(entities));
    EXPECT_FALSE(graph["edges"].empty());
    EXPECT_EQ(figures["memories"], 2);
    EXPECT_TRUE(insights.is_array());
    EXPECT_EQ(number("SELECT COUNT(*) FROM memories"), 2);
}

class EmptyDatabase : public testing::RememberedStore {};

TEST_F(EmptyDatabase, TheMapAndExploreOfNothing) {
    EXPECT_EQ(ok("graph"), Json({{"nodes", Json::array()}, {"edges", Json::array()}}));
    const Json board = ok("board");
    for (const char* key :
         {"nodes", "edges", "memories", "positions", "links", "notes", "placed", "org"})
        EXPECT_THAT(board[key], IsEmpty()) << key;
    const Json figures = ok("explore");
    for (const auto& [key, value] : figures.items()) {
        if (value.is_array())
            EXPECT_THAT(value, IsEmpty()) << key;
        else
            EXPECT_EQ(value, 0) << key;
    }
    EXPECT_THAT(ok("insights"), IsEmpty());
    EXPECT_THAT(ok("circle")["dots"], IsEmpty());
}

}  // namespace
}  // namespace kv::commands
