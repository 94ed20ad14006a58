// The command kit's small pieces on their own: the argument records as the bridge reads them,
// command threads, the dropped-only filter, the three selection rules, the helpers of the
// commands' file names, lists, times, notch and circle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "backup/backup_files.h"
#include "bridge/command_args.h"
#include "commands/argument_records.h"
#include "commands/circle_dots.h"
#include "commands/command_threads.h"
#include "commands/file_names.h"
#include "commands/notch_lookups.h"
#include "commands/settings_rules.h"
#include "engine/ask_turn.h"
#include "engine/long_strings.h"
#include "json/record.h"
#include "store/pill_spot.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "sync/due_entries.h"
#include "sync/offered_orgs.h"

namespace kv::commands {
namespace {

using nlohmann::json;

// What the bridge makes of the member `key` read as T: "ok: {its JSON}" or the sentence.
template <class T>
std::string read_as(const json& payload, std::string_view command, std::string_view key) {
    auto read = bridge::read_argument<T>(payload, command, key);
    return read ? "ok: " + kv::json::to_text(*read) : "error: " + read.error();
}

TEST(ArgumentRecords, TheEditTheHistoryAndAPillSpotAreReadByTheRecordRules) {
    const json six = {"T",           "S",           json::array({"Ana"}),
                      json::array(), json::array(), json::array({"go"})};
    json edit = {{"title", "T"},
                 {"summary", "S"},
                 {"people", {"Ana"}},
                 {"organizations", json::array()},
                 {"projects", json::array()},
                 {"decisions", {"go"}}};
    json extra = edit;
    extra["mood"] = {{"deep", {1, 2}}};
    json no_decisions = edit;
    no_decisions.erase("decisions");
    json no_title_summary = edit;
    no_title_summary.erase("title");
    no_title_summary.erase("summary");
    json people_text = edit;
    people_text["people"] = "Ana";
    json people_number = edit;
    people_number["people"] = {"Ana", 5};
    json null_title = edit;
    null_title["title"] = nullptr;
    const std::string read_edit =
        R"(ok: {"title":"T","summary":"S","people":["Ana"],"organizations":[],"projects":[],"decisions":["go"]})";
    const std::string prefix = "error: invalid args `edit` for command `update_memory`: ";
    struct Case {
        json payload;
        std::string expected;
    };
    const Case edits[] = {
        {{{"edit", edit}}, read_edit},
        {{{"edit", extra}}, read_edit},
        {{{"edit", six}}, read_edit},
        {{{"edit", no_decisions}}, prefix + "missing field `decisions`"},
        {{{"edit", no_title_summary}}, prefix + "missing field `title`"},
        {{{"edit", people_text}}, prefix + "invalid type: string \"Ana\", expected a sequence"},
        {{{"edit", people_number}}, prefix + "invalid type: integer `5`, expected a string"},
        {{{"edit", null_title}}, prefix + "invalid type: null, expected a string"},
        {{{"edit", json::array({"T", "S", json::array(), json::array(), json::array()})}},
         prefix + "invalid length 5, expected struct MemoryEdit with 6 elements"},
        {{{"edit", json::array({"T", "S", json::array(), json::array(), json::array(),
                                json::array(), json::array()})}},
         prefix + "invalid length 7, expected fewer elements in array"},
        {{{"edit", 5}}, prefix + "invalid type: integer `5`, expected struct MemoryEdit"},
        {{{"edit", "T"}}, prefix + "invalid type: string \"T\", expected struct MemoryEdit"},
        {{{"edit", nullptr}}, prefix + "invalid type: null, expected struct MemoryEdit"},
        {json::object(), prefix + "command update_memory missing required key edit"},
    };
    for (const auto& c : edits)
        EXPECT_EQ(read_as<MemoryEdit>(c.payload, "update_memory", "edit"), c.expected) << c.payload;

    using History = std::optional<std::vector<engine::AskTurn>>;
    const std::string history_error = "error: invalid args `history` for command `ask`: ";
    const Case histories[] = {
        {json::object(), "ok: null"},
        {{{"history", nullptr}}, "ok: null"},
        {{{"history", json::array()}}, "ok: []"},
        {{{"history", json::array({json::array({"Q?", "A."})})}},
         R"(ok: [{"question":"Q?","answer":"A."}])"},
        {{{"history", json::array({{{"question", "Q?"}, {"answer", "A."}, {"at", 3}}})}},
         R"(ok: [{"question":"Q?","answer":"A."}])"},
        {{{"history", json::array({{{"question", "Q?"}}})}},
         history_error + "missing field `answer`"},
        {{{"history", "Q?"}}, history_error + "invalid type: string \"Q?\", expected a sequence"},
    };
    for (const auto& c : histories)
        EXPECT_EQ(read_as<History>(c.payload, "ask", "history"), c.expected) << c.payload;

    const Case spots[] = {
        {{{"spot", json::object()}},
         R"(ok: {"display":"","x":0.0,"y":0.0,"anchorX":"left","anchorY":"top"})"},
        {{{"spot", {{"x", 12}}}},
         R"(ok: {"display":"","x":12.0,"y":0.0,"anchorX":"left","anchorY":"top"})"},
        {{{"spot", {"display-DP-1", 3, 4.5}}},
         R"(ok: {"display":"display-DP-1","x":3.0,"y":4.5,"anchorX":"left","anchorY":"top"})"},
        {{{"spot", {{"x", "12"}}}},
         "error: invalid args `spot` for command `t`: invalid type: string \"12\", expected f64"},
        {{{"spot", {{"display", nullptr}}}},
         "error: invalid args `spot` for command `t`: invalid type: null, expected a string"},
    };
    for (const auto& c : spots)
        EXPECT_EQ(read_as<store::PillSpot>(c.payload, "t", "spot"), c.expected);
}

TEST(CommandThreads, AThreadGetsTheStateAndAFailedStartFailsTheCommand) {
    testing::ShellFixture shell;
    ASSERT_EQ(shell.open_error, "");
    std::promise<std::string> ran;
    auto started =
        start_command_thread(shell.app, shell.state, [&](state::App& app, state::AppState& st) {
            ran.set_value(&app == &shell.app && &st == shell.state.get() ? "with both" : "wrong");
        });
    ASSERT_TRUE(started) << started.error();
    auto heard = ran.get_future();
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(heard.get(), "with both");

    ScopedThreadStartFailure no_threads;
    bool body_ran = false;
    auto refused = start_command_thread(shell.app, shell.state,
                                        [&](state::App&, state::AppState&) { body_ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to spawn thread");
    EXPECT_FALSE(body_ran);
}

TEST(CommandThreads, TheDroppedOnlyFilterKeepsWhatTheUserOrTheModelDropped) {
    auto card = [](int64_t id, bool keep, std::optional<std::string> feedback) {
        store::MemoryCard c;
        c.id = id;
        c.keep = keep;
        c.feedback = std::move(feedback);
        return c;
    };
    std::vector<store::MemoryCard> cards = {
        card(1, true, "keep"),        card(2, false, "keep"),  card(3, true, std::nullopt),
        card(4, false, std::nullopt), card(5, true, "ignore"), card(6, false, "ignore"),
        card(7, false, "Ignore")};
    keep_dropped_only(cards);
    std::vector<int64_t> ids;
    for (const auto& c : cards) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 5, 6}));
}

TEST(SelectionRules, TheOutboxPushesAtMostFortyDueEntriesInListOrder) {
    auto outbox = [](int n, int64_t next_at) {
        std::vector<store::OutboxEntry> entries(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            entries[static_cast<size_t>(i)].item_id = i;
            entries[static_cast<size_t>(i)].op = i % 2 ? "delete" : "upsert";
            entries[static_cast<size_t>(i)].next_at = next_at;
        }
        return entries;
    };
    auto ids = [](const std::vector<store::OutboxEntry>& entries) {
        std::vector<int64_t> out;
        for (const auto& e : entries) out.push_back(e.item_id);
        return out;
    };
    std::vector<int64_t> first_forty(40);
    for (int i = 0; i < 40; ++i) first_forty[static_cast<size_t>(i)] = i;
    EXPECT_EQ(ids(sync::due_entries(outbox(100, 1000), false, 1000)), first_forty);
    EXPECT_EQ(ids(sync::due_entries(outbox(100, 5000), true, 1000)), first_forty);
    EXPECT_TRUE(sync::due_entries(outbox(100, 1001), false, 1000).empty());
    EXPECT_TRUE(sync::due_entries({}, true, 1000).empty());
    // Later entries are due: they are taken in order past the ones that are not.
    auto mixed = outbox(6, 2000);
    mixed[1].next_at = mixed[4].next_at = 999;
    EXPECT_EQ(ids(sync::due_entries(mixed, false, 1000)), (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(sync::due_entries(mixed, false, 1000)[1].op, "upsert");
}

TEST(SelectionRules, OnlyLongStringsOfTheLiveHelpListsCount) {
    json answer =
        json::parse(R"({"decisions": ["Ship it", "ok", "äöü", "äöüß", "  a ", 5, null, true,
                                                 ["nested list"], {"text": "an object"}, "Ship it"],
                                  "topics": "not a list", "dates": {"a": "b"}, "commitments": null})");
    EXPECT_EQ(engine::long_strings(answer, "decisions"),
              (std::vector<std::string>{"Ship it", "äöüß", "  a ", "Ship it"}));
    for (const char* key : {"topics", "dates", "commitments", "questions_for_me"})
        EXPECT_TRUE(engine::long_strings(answer, key).empty()) << key;
    EXPECT_TRUE(engine::long_strings(json::array({"four"}), "decisions").empty());
}

TEST(SelectionRules, BackupFilesAreTheEntriesEndingInTheExactExtension) {
    testing::TempDir dir;
    for (const char* name : {"2025-03-07-0900.kvault", "old.KVAULT", ".kvault", "b.kvault.bak",
                             "notes.txt", "..kvault"})
        std::ofstream(dir / name) << "KVLT1";
    std::filesystem::create_directory(dir / "folder.kvault");
    std::vector<std::string> names;
    for (const auto& path : backup::backup_files(dir.path())) {
        EXPECT_EQ(path.parent_path(), dir.path());
        names.push_back(path.filename().string());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"..kvault", "2025-03-07-0900.kvault", "folder.kvault"}));
    EXPECT_TRUE(backup::backup_files(dir / "missing").empty());
}

TEST(CommandHelpers, FileNames) {
    struct Case {
        std::string name, picture, note;
    };
    const Case cases[] = {
        {"?!/:", "----.png", "Kovalune.md"},
        {"Café 東京 x² a_b", "Café 東京 x² a-b.png", "Café 東京 x² a_b.md"},
        {"  Plan\tfür  Q3  ", "Plan-für  Q3.png", "Plan für Q3.md"},
        {"", ".png", "Kovalune.md"},
        {std::string(100, 'a'), std::string(100, 'a') + ".png", std::string(80, 'a') + ".md"},
        // The 80th character of the joined name is a space: the cut keeps it.
        {std::string(79, 'b') + " c", std::string(79, 'b') + " c.png",
         std::string(79, 'b') + " .md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picture_file_name(c.name), c.picture) << c.name;
        EXPECT_EQ(note_file_name(c.name), c.note) << c.name;
    }
    EXPECT_EQ(safe_file_name("a/b\\c\nd"), "a-b-c-d");
    EXPECT_EQ(recording_file_name(" walk "), "walk.mov");
    EXPECT_EQ(markdown_file_name("a.b,c"), "a b c");
}

TEST(CommandHelpers, ListsSpotsAndTimesOfDay) {
    EXPECT_EQ(clean_list({" Slack ", "slack", "", "   ", "Mail", "MAIL", "Ärger", "ärger"}),
              (std::vector<std::string>{"Slack", "Mail", "Ärger", "ärger"}));
    std::vector<std::string> ways = {"one",  "One ", "two",   "three", "four",
                                     "five", "six",  "seven", "eight", std::string(200, 'x')};
    auto clipped = clip_list_entries(clean_list(ways));
    EXPECT_EQ(clipped,
              (std::vector<std::string>{"one", "two", "three", "four", "five", "six", "seven"}));
    EXPECT_EQ(clip_list_entries({std::string(150, 'y') + "ééééééééééééé"})[0],
              std::string(150, 'y') + "éééééééééé");

    std::vector<store::PillSpot> spots;
    for (int i = 0; i < 10; ++i) {
        store::PillSpot spot;
        spot.display = "display-" + std::to_string(i);
        spots.push_back(spot);
    }
    spots.insert(spots.begin() + 1, store::PillSpot{});
    auto kept = take_nonempty(spots);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept[1].display, "display-1");
    EXPECT_EQ(kept[7].display, "display-7");
    EXPECT_TRUE(take_nonempty({store::PillSpot{}, store::PillSpot{}}).empty());

    struct Time {
        std::string_view text, cleaned;
    };
    const Time times[] = {
        {" 7:5 ", "07:05"},   {"+7:+5", "07:05"},    {"07:00", "07:00"}, {"23:59", "23:59"},
        {"07:00:00", ""},     {"24:00", ""},         {"12:60", ""},      {"7", ""},
        {":5", ""},           {"+:5", ""},           {"-1:05", ""},      {"7 :5", ""},
        {"4294967296:0", ""}, {"007:0005", "07:05"}, {"", ""},
    };
    for (const auto& t : times) EXPECT_EQ(clean_time_of_day(t.text), t.cleaned) << t.text;
}

TEST(CommandHelpers, TheNotchsLookupsAndTheCirclesDots) {
    constexpr int64_t now = 10'000'000;
    auto card = [](int64_t id, int64_t started, std::string app, std::optional<std::string> url,
                   std::vector<std::string> projects = {}) {
        store::MemoryCard c;
        c.id = id;
        c.activity_id = id * 10;
        c.title = "t" + std::to_string(id);
        c.kind = "chat";
        c.started_at = started;
        c.app_name = std::move(app);
        c.url = std::move(url);
        c.projects = std::move(projects);
        return c;
    };
    const auto hour_ago = now - 3'600'000;
    std::vector<store::MemoryCard> cards = {card(1, hour_ago, "Mail", std::nullopt),
                                            card(2, hour_ago - 1, "mail", std::nullopt),
                                            card(3, hour_ago - 1, "Mail", std::nullopt)};
    auto found = find_stale_match(cards, now, "Mail", std::nullopt);
    EXPECT_EQ(found ? found->id : 0, 3);
    std::vector<store::MemoryCard> by_url = {card(4, 0, "Firefox", "https://a.example/"),
                                             card(5, 0, "Chromium", "https://a.example/")};
    found = find_stale_match(by_url, now, "Chromium", "https://b.example/");
    EXPECT_EQ(found ? found->id : 0, 5);
    found = find_stale_match(by_url, now, "Vivaldi", "https://a.example/");
    EXPECT_EQ(found ? found->id : 0, 4);
    EXPECT_FALSE(find_stale_match(by_url, now, "Vivaldi", std::nullopt));

    std::vector<store::MemoryCard> circle = {
        card(6, 1, "Mail", std::nullopt, {"Hermes", "apollo", "Apollo"}),
        card(7, 2, "Mail", std::nullopt)};
    auto dots = circle_dots(circle, {"Apollo", "Zeus"}, {{6, 0.5}});
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_EQ(dots[0], (CircleDot{6, 60, "t6", "chat", 1, 0.5, "apollo"}));
    EXPECT_EQ(dots[1], (CircleDot{7, 70, "t7", "chat", 2, 0.0, std::nullopt}));

    auto person = [](int64_t id, std::string name) {
        store::Entity e;
        e.id = id;
        e.kind = "person";
        e.name = std::move(name);
        return e;
    };
    std::vector<store::Entity> people = {person(1, "Ana Lima"), person(2, "ÉMILE"),
                                         person(3, "ana lima")};
    auto named = find_by_name_nocase(people, "ana LIMA");
    EXPECT_EQ(named ? named->id : 0, 1);
    EXPECT_FALSE(find_by_name_nocase(people, "émile"));  // only A to Z fold
    EXPECT_FALSE(find_by_name_nocase(people, "Ana Lima "));
    store::Task long_task, short_task;
    long_task.text = std::string(140, 'x') + "ééééééééééé";
    short_task.text = "Send Ana the deck";
    EXPECT_EQ(clip_task_texts({long_task, short_task}),
              (std::vector<std::string>{std::string(100, 'x'), "Send Ana the deck"}));
    long_task.text = std::string(95, 'y') + "ééééééééé";
    EXPECT_EQ(clip_task_texts({long_task})[0], std::string(95, 'y') + "ééééé");

    EXPECT_EQ(kv::json::to_text(
                  std::vector<sync::membership::OfferedOrg>{{"o1", "Acme"}, {"o2", "Beta \"B\""}}),
              R"([{"id":"o1","name":"Acme"},{"id":"o2","name":"Beta \"B\""}])");
}

}  // namespace
}  // namespace kv::commands
