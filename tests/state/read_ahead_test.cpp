// A read made ahead of a write on a real encrypted file: it runs on the read connection with
// the Store lock free, sees what the writer last committed (also when an earlier read left a
// statement stepping there), and is told not current when a write came in between.
#include "state/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/memory_keyring.h"
#include "store/settings.h"
#include "support/temp_dir.h"

namespace kv::state {
namespace {

class ReadAheadTest : public ::testing::Test {
  protected:
    ReadAheadTest() {
        auto store = store::Store::open(dir_.path(), keyring_);
        EXPECT_TRUE(store) << store.error();
        state_ = std::make_unique<AppState>(dir_ / "memory.db", std::nullopt, std::move(*store),
                                            store::Settings::defaults());
        write("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
        write("INSERT INTO notes(text) VALUES ('first')");
    }
    void write(const std::string& sql) {
        auto done = base::lock(state_->store)->db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // The notes counted on the connection the read is given, and whether that is the reader.
    static Result<int64_t> count_notes(store::Store& store) {
        auto n = store.db().query_int64("SELECT COUNT(*) FROM notes");
        if (!n) return fail(n.error());
        return n->value_or(-1);
    }

    // Runs `hold` on a thread of its own with a read that keeps its connection until a command's
    // read beside it has answered (or ten seconds, so that a read that does wait ends the test
    // instead of hanging it); once that read has begun, `meanwhile`, then the command's read,
    // whose notes it gives. `waited` is the failure when the command's read waited for it.
    template <class Hold, class Meanwhile>
    Result<int64_t> read_beside(Hold&& hold, Meanwhile&& meanwhile, const char* waited) {
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> held_done{false};
        std::thread holder([&] {
            hold([&](store::Store& store) {
                started.set_value();
                released.wait_for(std::chrono::seconds(10));
                return count_notes(store);
            });
            held_done = true;
        });
        started.get_future().wait();
        meanwhile();
        auto listed = read_store(*state_, count_notes);
        EXPECT_FALSE(held_done.load()) << waited;
        release.set_value();
        holder.join();
        return listed;
    }

    testing::TempDir dir_;
    platform::MemoryKeyring keyring_;
    std::unique_ptr<AppState> state_;
};

TEST_F(ReadAheadTest, ReadsOnTheReadConnectionWithTheStoreLockFree) {
    bool on_reader = false, lock_free = false;
    auto ahead = read_ahead(*state_, [&](store::Store& store) {
        on_reader = store.read_only();
        lock_free = base::lock(state_->store)
                        ->db()
                        .exec("SELECT 1")
                        .has_value();  // would wait forever if held
        return count_notes(store);
    });
    EXPECT_TRUE(on_reader);
    EXPECT_TRUE(lock_free);
    EXPECT_TRUE(ahead.current);
    ASSERT_TRUE(ahead.read);
    EXPECT_EQ(*ahead.read, 1);
    EXPECT_FALSE(ahead.store->read_only()) << "the writer's lock is what comes back";
}

TEST_F(ReadAheadTest, AWriteInBetweenMakesTheReadNotCurrent) {
    struct Case {
        const char* name;
        const char* sql;  // written while the read runs; empty: nothing
        bool current;
    };
    const Case cases[] = {
        {"nothing written", "", true},
        {"a row added", "INSERT INTO notes(text) VALUES ('during')", false},
        {"a row changed", "UPDATE notes SET text = 'changed' WHERE id = 1", false},
        {"a row deleted", "DELETE FROM notes WHERE text = 'during'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ahead = read_ahead(*state_, [&](store::Store& store) {
            auto n = count_notes(store);
            if (*c.sql) {
                EXPECT_TRUE(base::lock(state_->store)->db().exec(c.sql));
            }
            return n;
        });
        EXPECT_EQ(ahead.current, c.current);
    }
}

// With the tables watched, a read that is not current only because the writer wrote gives
// the rows written meanwhile; a commit by another connection gives none (nothing says which
// rows it wrote).
TEST_F(ReadAheadTest, TheWatchedRowsWrittenMeanwhileComeBackWithTheRead) {
    write("CREATE TABLE others(id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
    auto second = store::Store::open(dir_.path(), keyring_);
    ASSERT_TRUE(second) << second.error();
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool current;
        std::optional<std::vector<int64_t>> notes;  // the rows of "notes" given back
    };
    const Case cases[] = {
        {"nothing written", [] {}, true, std::nullopt},
        {"a row added and one changed",
         [&] {
             write("INSERT INTO notes(id, text) VALUES (7, 'during')");
             write("UPDATE notes SET text = 'changed' WHERE id = 1");
             write("INSERT INTO others(text) VALUES ('not watched')");
         },
         false, std::vector<int64_t>{7, 1}},
        {"a row deleted", [&] { write("DELETE FROM notes WHERE id = 7"); }, false,
         std::vector<int64_t>{}},
        {"another connection wrote",
         [&] { ASSERT_TRUE(second->db().exec("INSERT INTO notes(text) VALUES ('elsewhere')")); },
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ahead = read_ahead(*state_, {"notes"}, [&](store::Store& store) {
            auto n = count_notes(store);
            c.meanwhile();
            return n;
        });
        EXPECT_EQ(ahead.current, c.current);
        ASSERT_EQ(ahead.written.has_value(), c.notes.has_value());
        if (!c.notes) continue;
        const auto notes = ahead.written->find("notes");
        EXPECT_EQ(notes == ahead.written->end() ? std::vector<int64_t>{} : notes->second, *c.notes);
        EXPECT_FALSE(ahead.written->contains("others"));
    }
}

TEST_F(ReadAheadTest, AStatementLeftSteppingOnTheReaderDoesNotKeepItOnAnOlderState) {
    write("INSERT INTO notes(text) VALUES ('second')");
    {
        // An earlier read stopped after its first row and left its cached statement there.
        auto reader = base::lock(*base::lock(state_->store)->ahead_reader());
        auto left = reader->db().cached("SELECT text FROM notes ORDER BY id");
        ASSERT_TRUE(left) << left.error();
        ASSERT_TRUE((*left)->step().value_or(false));
    }
    write("INSERT INTO notes(text) VALUES ('third')");
    auto ahead = read_ahead(*state_, count_notes);
    EXPECT_TRUE(ahead.current);
    ASSERT_TRUE(ahead.read);
    EXPECT_EQ(*ahead.read, 3) << "the read saw what the writer committed last";
}

// A read ahead of a write can take seconds (forget_term's finds over every table): the reads of
// the commands, on the read connection, go on meanwhile instead of queueing behind it.
TEST_F(ReadAheadTest, ACommandsReadDoesNotWaitForAReadAhead) {
    auto listed = read_beside([&](auto&& held) { EXPECT_TRUE(read_ahead(*state_, held).read); },
                              [] {}, "the command's read waited for the read ahead");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, 1);
}

// Two commands' reads at once: the second does not wait for the first, which holds the read
// connection (a Board of 100,000 memories takes seconds), but reads on the other connection.
TEST_F(ReadAheadTest, AReadDoesNotQueueBehindALongReadOnTheReadConnection) {
    auto listed = read_beside([&](auto&& held) { EXPECT_TRUE(read_store(*state_, held)); },
                              [&] { write("INSERT INTO notes(text) VALUES ('second')"); },
                              "the short read waited for the long one");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, 2) << "the other connection sees what the writer committed";
}

}  // namespace
}  // namespace kv::state
