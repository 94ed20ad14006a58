// A real encrypted Store in a temporary data folder, with a keyring held in memory, and small
// helpers to look at its rows. The Store sits behind its lock as in the program, so that code
// that takes the lock itself can be tested; the helpers take it for each call (tests run on
// one thread).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lock.h"
#include "platform/memory_keyring.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace kv::testing {

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = store::Store::open(dir_.path(), keyring_);
        ASSERT_TRUE(opened) << opened.error();
        store_ = std::make_unique<base::Guarded<store::Store>>(std::move(*opened));
    }

    store::Store& store() { return *base::lock(*store_); }
    base::Guarded<store::Store>& guarded_store() { return *store_; }

    void exec(const std::string& sql) {
        auto done = store().db().exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    int64_t number(const std::string& sql) {
        auto value = store().db().query_int64(sql);
        EXPECT_TRUE(value) << value.error() << "\n" << sql;
        return value && *value ? **value : -1;
    }

    std::string text(const std::string& sql) {
        auto value = store().db().query_text(sql);
        EXPECT_TRUE(value) << value.error() << "\n" << sql;
        return value && *value ? **value : "<none>";
    }

    // One text per row: the row's values joined with "|", NULL as "NULL".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto statement = store().db().prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return out;
        while (statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i > 0) row += "|";
                row += statement->is_null(i) ? "NULL" : statement->text(i);
            }
            out.push_back(row);
        }
        return out;
    }

    // An activity with the given start and end and no snapshot.
    int64_t activity(const std::string& app, int64_t start, int64_t end,
                     std::optional<std::string> url = {}) {
        auto id = store().insert_activity(app, std::nullopt, "Title", url, start, "personal");
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store().extend_activity(*id, end));
        return *id;
    }

    TempDir dir_;
    platform::MemoryKeyring keyring_;
    std::unique_ptr<base::Guarded<store::Store>> store_;
};

}  // namespace kv::testing
