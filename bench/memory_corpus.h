// The memories of the search benchmarks: words drawn from a fixed distribution (a few common
// words, a long tail), and 100,000 memories written with their activities, people and vectors
// into a real encrypted database, one every ten minutes from November 2023 on.
#pragma once

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "base/result.h"
#include "random_vectors.h"
#include "store/db.h"
#include "store/memory_search.h"
#include "store/vector_index.h"

namespace kv::bench {

inline constexpr int kCorpusMemories = 100'000;
inline constexpr size_t kCorpusDim = 768;
inline constexpr int kCorpusWords = 5'000;
inline constexpr int64_t kCorpusStart = 1'700'000'000'000;
inline constexpr int64_t kCorpusStep = 600'000;

struct CorpusWords {
    std::vector<std::string> words;
    std::mt19937 rng{11};
    // Word i is drawn with weight 1 / (i + 10).
    std::discrete_distribution<int> pick;

    CorpusWords() {
        std::vector<double> weights;
        for (int i = 0; i < kCorpusWords; ++i) weights.push_back(1.0 / (i + 10));
        pick = std::discrete_distribution<int>(weights.begin(), weights.end());
        for (int i = 0; i < kCorpusWords; ++i) {
            std::string word;
            for (int n = i + 1; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
            words.push_back(word + "o");
        }
    }
    const std::string& word() { return words[static_cast<size_t>(pick(rng))]; }
    std::string text(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += word();
        }
        return out;
    }
    std::vector<float> unit_vector() { return kv::bench::unit_vector(rng, kCorpusDim); }
};

// Writes the memories in one transaction (inside the caller's, when one is open).
inline Status write_corpus_memories(store::Connection& db, CorpusWords& c) {
    auto activity =
        KV_TRY(db.prepare("INSERT INTO activities(app_name, window_title, started_at, ended_at, "
                          "scope) VALUES (?1, ?2, ?3, ?4, 'work')"));
    auto memory = KV_TRY(
        db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
                   "keep, confidence, model, "
                   "group_key) VALUES (?1, ?2, 'document', ?3, ?4, ?5, ?6, 0.8, 'qwen', ?7)"));
    auto vector = KV_TRY(
        db.prepare("INSERT INTO memory_vectors(memory_id, model, vec) VALUES (?1, 'nomic', ?2)"));
    for (int i = 0; i < kCorpusMemories; ++i) {
        const int64_t start = kCorpusStart + int64_t{i} * kCorpusStep;
        const std::string title = c.text(5);
        activity.reset();
        activity.bind_all("Editor", title, start, start + 300'000);
        KV_TRY(activity.run());
        memory.reset();
        memory.bind_all(db.last_insert_rowid(), start, title, c.text(30),
                        fmt::format("[\"{}\"]", c.word()), i % 5 != 0,
                        fmt::format("editor|{}", i % 20'000));
        KV_TRY(memory.run());
        const std::vector<uint8_t> blob = store::vec_to_blob(c.unit_vector());
        vector.reset();
        vector.bind_all(db.last_insert_rowid(), store::Blob(blob));
        KV_TRY(vector.run());
    }
    return ok();
}

}  // namespace kv::bench
