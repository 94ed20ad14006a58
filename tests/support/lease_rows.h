// Rows that the forgetting tests write straight into a database's file, as an older version or
// an import leaves them: activities with a snapshot of forty corpus words each, a memory and a
// fact for every second one, one row in ten naming the word to be forgotten and the others
// "nobody". The corpus words are lower case and none begins with "z" or "q", so that a word
// that does (the tests' "Zorbalina") stands on an index page in full.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

// Forty corpus words, a different run for each i.
inline std::string lease_words_for(int i) {
    static const std::vector<std::string> words = {
        "budget", "review", "meeting", "launch", "customer", "report", "invoice",
        "design", "draft",  "ticket",  "deploy", "status",   "call",   "plan"};
    std::string out;
    for (int w = 0; w < 40; ++w) out += words[(i * 7 + w * 3) % words.size()] + " ";
    return out;
}

// One transaction ("BEGIN; ... COMMIT;") of the rows with ids from + 1 to from + count; the
// rows whose index i is a multiple of ten name `word`.
inline std::string lease_rows_sql(int from, int count, std::string_view word) {
    std::string sql = "BEGIN;";
    for (int i = from; i < from + count; ++i) {
        const std::string named = i % 10 == 0 ? std::string(word) : "nobody";
        sql += fmt::format(
            "INSERT INTO activities(id, app_name, window_title, started_at, ended_at, "
            "scope) VALUES ({0}, 'Editor', 'Notes with {1} {0}', {0}, {0}, 'work');"
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES "
            "({0}, {0}, '{2} {1} signed the lease {2}', 'h{0}');",
            i + 1, named, lease_words_for(i));
        if (i % 2 == 0)
            sql += fmt::format(
                "INSERT INTO memories(id, activity_id, created_at, kind, title, summary, "
                "people, organizations, dates, numbers, projects, decisions, keep, "
                "confidence, dropped, model, group_key) VALUES ({0}, {0}, {0}, 'note', "
                "'Lease with {1}', '{1} signed the lease; {2}', '[\"{1}\"]', '[]', '[]', "
                "'[]', '[]', '[]', 1, 0.9, 0, 'm', 'g{0}');"
                "INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, "
                "created_at) VALUES ({0}, '{1}', 'signed', 'the lease', 'k{0}', {0}, {0});",
                i + 1, named, lease_words_for(i + 1));
    }
    return sql + "COMMIT;";
}

}  // namespace kv::testing
