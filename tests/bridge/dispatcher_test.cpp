// The dispatcher and the command table: exact names, the two kinds, the hand-over to the async
// run time, and answers that always come.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_label.h"
#include "bridge/command_caller.h"
#include "bridge/command_table.h"
#include "store/damage.h"
#include "support/log_capture.h"

namespace kv::bridge {
namespace {

using testing::answer_text;
using testing::CommandCaller;

TEST(Dispatcher, NamesMatchExactlyOrAreNotFound) {
    CommandCaller program;
    struct Case {
        std::string name;
        std::string answer;
    };
    const Case cases[] = {
        {"Ask", "error: Command Ask not found"},
        {"ask ", "error: Command ask  not found"},
        {" ask", "error: Command  ask not found"},
        {"ASK", "error: Command ASK not found"},
        {"", "error: Command  not found"},
        {"as", "error: Command as not found"},
        {"quit_ap", "error: Command quit_ap not found"},
        {"quit_app_", "error: Command quit_app_ not found"},
        {std::string("ask\0", 4), std::string("error: Command ask\0 not found", 29)},
        {"remove_quobel_files_xxxxx",
         "error: Command remove_quobel_files_xxxxx not found"},  // 25 bytes
        {"plugin:clipboard|write_text", "error: Command plugin:clipboard|write_text not found"},
        // Found: the shortest and the longest names of the table.
        {"ask",
         "error: state not managed for field `state` on command `ask`. You must call `.manage()` "
         "before using this command"},
        {"set_board_link_label",
         "error: state not managed for field `state` on command `set_board_link_label`. "
         "You must call `.manage()` before using this command"},
        {"open_settings_pane",
         "error: invalid args `pane` for command `open_settings_pane`: command open_settings_pane "
         "missing required key pane"},
    };
    for (const auto& c : cases) EXPECT_EQ(program.call(c.name), c.answer) << c.name;
}

TEST(Dispatcher, TakesOnlyNamesOfTheTableAndLeavesTheOthersUntouched) {
    CommandCaller program;
    bool answered = false;
    shell::CommandCall unknown{"Ask", nlohmann::json::object(), "main",
                               [&](Answer) { answered = true; }};
    EXPECT_FALSE(invoke_dispatch(program.app(), program.runtime(), unknown));
    EXPECT_EQ(unknown.name, "Ask");
    EXPECT_TRUE(unknown.reply);
    EXPECT_FALSE(answered);

    std::promise<Answer> answer;
    shell::CommandCall known{
        "open_settings_pane", {{"pane", "Accessibility"}}, "main", [&](Answer a) {
            answer.set_value(std::move(a));
        }};
    EXPECT_TRUE(invoke_dispatch(program.app(), program.runtime(), known));
    // A synchronous command has answered before the dispatcher returned.
    auto done = answer.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(answer_text(done.get()), "error: unknown settings pane: Accessibility");
}

TEST(Dispatcher, TheTableHoldsEveryNameOnceWithItsKind) {
    auto rows = command_rows();
    ASSERT_EQ(rows.size(), kCommandCount);
    std::set<std::string_view> sync;
    for (const auto& row : rows) {
        EXPECT_GE(row.name.size(), kShortestCommand);
        EXPECT_LE(row.name.size(), kLongestCommand);
        EXPECT_EQ(find_command(row.name), &row) << row.name;
        std::string upper(row.name);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_EQ(find_command(upper), nullptr) << upper;
        EXPECT_EQ(find_command(std::string(row.name) + " "), nullptr) << row.name;
        EXPECT_EQ(find_command(row.name.substr(0, row.name.size() - 1)), nullptr) << row.name;
        if (row.kind == CommandKind::Sync) sync.insert(row.name);
    }
    // The window and notch commands; their picker makes `choose_backup_file` a task.
    const std::set<std::string_view> expected{
        "copy_text",   "dismiss_pill",   "hide_overlay",       "notch_drag",
        "notch_hide",  "notch_reset",    "notch_resize",       "notch_show",
        "notch_snap",  "open_main",      "open_settings_pane", "quit_app",
        "restart_app", "set_fullscreen", "show_overlay",       "show_pill"};
    EXPECT_EQ(sync, expected);
    ASSERT_NE(find_command("choose_backup_file"), nullptr);
    EXPECT_EQ(find_command("choose_backup_file")->kind, CommandKind::Async);
}

TEST(Dispatcher, AnAsynchronousCallReturnsBeforeItsTaskRunsAndIsAnsweredByAWorker) {
    CommandCaller program(1);
    std::latch go(1);
    program.runtime().spawn([&go] { go.wait(); });  // the only worker is busy

    std::promise<std::pair<Answer, std::string>> answer;
    shell::CommandCall call{"engine_status", nlohmann::json::object(), "main", [&](Answer a) {
                                answer.set_value({std::move(a), base::thread_label()});
                            }};
    EXPECT_TRUE(invoke_dispatch(program.app(), program.runtime(), call));
    auto done = answer.get_future();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    go.count_down();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [result, thread] = done.get();
    // No state is registered: the worker's entry refuses the call (the body never runs).
    EXPECT_EQ(answer_text(result),
              "error: state not managed for field `state` on command `engine_status`. You must "
              "call `.manage()` before using this command");
    EXPECT_EQ(thread, "async-worker");
}

TEST(Dispatcher, ALongCommandRunsInItsOwnLaneNeverOnTheWorkers) {
    // The commands that can run for long or wait on another machine, and no other (the
    // mirrored update keeps its own rule: a second installation is refused at once; the
    // pickers stay tasks, as the desktop host shows their dialogs).
    std::set<std::string_view> lanes;
    for (const auto& row : command_rows())
        if (row.kind == CommandKind::Lane) lanes.insert(row.name);
    EXPECT_EQ(lanes, (std::set<std::string_view>{
                         "backup_now", "diagnostics_bundle", "export_to_notion", "import_scans",
                         "join_start", "join_verify", "join_with_token", "org_action",
                         "process_now", "record_screen", "reindex_files", "remove_quobel_files",
                         "restore_backup", "run_connector", "send_labels_now", "sync_notion_now",
                         "sync_now", "test_cloud_engine", "wipe_all"}));

    // The searches have a lane of their own, four at a time.
    std::set<std::string_view> searches;
    for (const auto& row : command_rows())
        if (row.kind == CommandKind::Searches) searches.insert(row.name);
    EXPECT_EQ(searches, (std::set<std::string_view>{"list_memories", "pill_brief", "search"}));

    CommandCaller program(1);
    std::latch go(1);
    program.runtime().spawn([&go] { go.wait(); });  // the only worker is busy
    std::promise<std::pair<Answer, std::string>> searched;
    shell::CommandCall search{"search", {{"query", "anything"}}, "main", [&](Answer a) {
                                  searched.set_value({std::move(a), base::thread_label()});
                              }};
    EXPECT_TRUE(invoke_dispatch(program.app(), program.runtime(), search));
    auto search_done = searched.get_future();
    ASSERT_EQ(search_done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(search_done.get().second, "lane:searches");

    std::promise<std::pair<Answer, std::string>> answer;
    shell::CommandCall call{"join_start",
                            {{"server", "http://example.com"}, {"email", "ann@example.org"}},
                            "main",
                            [&](Answer a) {
                                answer.set_value({std::move(a), base::thread_label()});
                            }};
    EXPECT_TRUE(invoke_dispatch(program.app(), program.runtime(), call));
    auto done = answer.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [result, thread] = done.get();
    EXPECT_EQ(answer_text(result), "error: The organisation server must start with https://");
    EXPECT_EQ(thread, "lane:join_start");
    go.count_down();
}

TEST(Dispatcher, AMemoriesListWithoutAQueryIsNoSearchAndRunsOnTheWorkers) {
    // A search fills the searches' lane for up to its time bound: a list that asks for no
    // search must not wait behind four of them.
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* thread;
    };
    const Case cases[] = {
        {"list_memories", nlohmann::json::object(), "async-worker"},
        {"list_memories", {{"limit", 50}, {"query", nullptr}}, "async-worker"},
        {"list_memories", {{"query", " \t "}}, "async-worker"},
        {"list_memories", {{"query", "invoice"}}, "lane:searches"},
        {"list_memories", {{"query", 5}}, "lane:searches"},  // refused there, as a search
        {"search", {{"query", "invoice"}}, "lane:searches"},
        {"pill_brief", {{"title", "Budget review"}}, "lane:searches"},
    };
    CommandCaller program(1);
    for (const Case& c : cases) {
        std::promise<std::string> ran;
        shell::CommandCall call{c.command, c.args, "main",
                                [&](Answer) { ran.set_value(base::thread_label()); }};
        ASSERT_TRUE(invoke_dispatch(program.app(), program.runtime(), call));
        auto done = ran.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(done.get(), c.thread) << c.command << " " << c.args.dump();
    }
}

TEST(AsyncRuntime, ALaneRunsItsTasksOneAtATimeInOrderBesideTheWorkers) {
    auto runtime = AsyncRuntime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    std::latch worker_busy(1);
    (*runtime)->spawn([&] { worker_busy.wait(); });  // the only worker is held throughout

    std::latch first_may_end(1);
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::vector<int> order;  // written only by the lane's tasks, one at a time
    std::promise<void> all_ran;
    for (int i = 0; i < 3; ++i)
        (*runtime)->spawn_in_lane("import_scans", [&, i] {
            const int now = running.fetch_add(1) + 1;
            most_at_once.store(std::max(most_at_once.load(), now));
            if (i == 0) first_may_end.wait();
            order.push_back(i);
            running.fetch_sub(1);
            if (i == 2) all_ran.set_value();
        });
    // Another lane is not held up by the first one's long task, nor by the busy worker.
    std::promise<std::string> other;
    (*runtime)->spawn_in_lane("restore_backup", [&] { other.set_value(base::thread_label()); });
    auto other_ran = other.get_future();
    ASSERT_EQ(other_ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other_ran.get(), "lane:restore_backup");

    first_may_end.count_down();
    auto ran = all_ran.get_future();
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(most_at_once.load(), 1);
    worker_busy.count_down();
    (*runtime)->shutdown();
}

TEST(AsyncRuntime, AWideLaneRunsUpToItsWidthAtOnceAndTheRestInTurn) {
    auto runtime = AsyncRuntime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    std::latch four_running(4);
    std::latch may_end(1);
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i)
        (*runtime)->spawn_in_lane(
            "searches",
            [&] {
                const int now = running.fetch_add(1) + 1;
                int seen = most_at_once.load();
                while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
                }
                if (done.load() == 0) {
                    four_running.count_down();
                    may_end.wait();
                }
                running.fetch_sub(1);
                done.fetch_add(1);
            },
            4);
    four_running.wait();  // four at once, while the other two wait their turn
    EXPECT_EQ(running.load(), 4);
    may_end.count_down();
    for (int waited = 0; done.load() < 6 && waited < 500; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (*runtime)->shutdown();
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(most_at_once.load(), 4);
}

TEST(AsyncRuntime, ALanesQueuedCallsAreAnsweredAtShutdownAndItsRunningOneIsAwaited) {
    CommandCaller program;
    auto runtime = AsyncRuntime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    std::latch running(1);
    std::latch may_end(1);
    std::atomic<bool> ended{false};
    (*runtime)->spawn_in_lane("restore_backup", [&] {
        running.count_down();
        may_end.wait();
        ended = true;
    });
    running.wait();
    // Queued behind the running one: dropped unrun at shutdown, and still answered.
    std::promise<Answer> answer;
    shell::CommandCall call{"restore_backup",
                            {{"path", "/nowhere.kvbackup"}, {"passphrase", "p"}},
                            "main",
                            [&](Answer a) { answer.set_value(std::move(a)); }};
    EXPECT_TRUE(invoke_dispatch(program.app(), **runtime, call));
    auto done = answer.get_future();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    std::thread stopper([&] { (*runtime)->shutdown(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer_text(done.get()),
              "error: The call restore_backup ended before it was answered");
    EXPECT_FALSE(ended.load()) << "shutdown waits for the running task";
    may_end.count_down();
    stopper.join();
    EXPECT_TRUE(ended.load());
}

TEST(Dispatcher, ACallLeftUnrunAtShutdownIsStillAnswered) {
    CommandCaller program;
    auto runtime = AsyncRuntime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    (*runtime)->shutdown();
    std::promise<Answer> answer;
    shell::CommandCall call{
        "ask", {{"question", "why"}}, "main", [&](Answer a) { answer.set_value(std::move(a)); }};
    EXPECT_TRUE(invoke_dispatch(program.app(), **runtime, call));
    auto done = answer.get_future();
    // The task is dropped as it is handed over, the run time still there; its answer channel
    // answers as it goes.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(answer_text(done.get()), "error: The call ask ended before it was answered");
}

TEST(AsyncRuntime, TasksRunAtTheSameTimeAndAFailingTaskEndsAlone) {
    auto runtime = AsyncRuntime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    std::barrier both(2);
    std::promise<void> first, second;
    (*runtime)->spawn([&] {
        both.arrive_and_wait();
        first.set_value();
    });
    (*runtime)->spawn([&] {
        both.arrive_and_wait();
        second.set_value();
    });
    EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    (*runtime)->spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    (*runtime)->spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A command whose write is refused for lack of space names the full disk every time; the log
// names the command, once, and another writer on the same full file gets a line of its own.
TEST(Dispatcher, ACommandRefusedForLackOfSpaceIsLoggedOnceUnderItsName) {
    CommandCaller program;
    state::AppState& state = program.manage_state();
    store::forget_damage();
    {
        auto store = base::lock(state.store);
        auto pages = store->db().query_int64("PRAGMA page_count").value().value();
        ASSERT_TRUE(store->db().exec(fmt::format("PRAGMA max_page_count = {}", pages)));
    }
    testing::LogCapture log;
    const std::string large(200'000, 'x');  // more than the pages left
    const std::string full =
        fmt::format("error: the disk holding {} is full: free some space; nothing was lost",
                    state.db_path.string());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(program.call("add_note", {{"text", large}}), full) << i;
    {
        const store::WriteKind kind("memory engine");
        auto store = base::lock(state.store);
        EXPECT_FALSE(store->db().exec(
            "CREATE TABLE filler(b BLOB); INSERT INTO filler SELECT randomblob(200000)"));
    }
    EXPECT_EQ(
        log.matching("lack of space"),
        (std::vector<std::string>{
            "store: a write of add_note failed for lack of space: database or disk is full",
            "store: a write of memory engine failed for lack of space: database or disk is full"}));
    store::forget_damage();
}

}  // namespace
}  // namespace kv::bridge
