// The document corpus of the file search benchmarks: files of 20 chunks, each chunk 120 words
// of a made-up vocabulary (word_corpus.h) with a 768-value vector, written in transactions of
// 1,000 files each (one transaction of a million chunks would grow the write-ahead log to the
// database's own size, some 5 GB, before its checkpoint copied it all over again). The files are
// named "{word}_{n}.pdf" under /docs/, the n-th file's time n × 1000. The vectors' values are
// spread evenly over -1..1 and scaled to length 1: cheaper to draw than normal values (a million of
// them is the corpus's longest part otherwise), and as good for timing a scan. The same seed gives
// the same corpus.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/vector_index.h"
#include "word_corpus.h"

namespace kv::bench {

inline constexpr int kCorpusChunksPerFile = 20;
inline constexpr int kCorpusChunkWords = 120;
inline constexpr size_t kCorpusVectorDim = 768;

struct FileCorpusWriter {
    std::mt19937& rng;
    WordCorpus& words;
    uint64_t fast = 7;

    // A stored chunk's vector, in `values`.
    std::vector<float>& vector(std::vector<float>& values) {
        float norm = 0;
        for (float& x : values) {
            fast = fast * 6364136223846793005ULL + 1442695040888963407ULL;
            x = static_cast<float>(static_cast<int32_t>(fast >> 32)) / 2147483648.0f;
            norm += x * x;
        }
        const float length = std::sqrt(norm);
        for (float& x : values) x /= length;
        return values;
    }

    // `chunks` chunks (rounded down to whole files); outside a transaction.
    Status write(store::Connection& db, long chunks) {
        const long files = chunks / kCorpusChunksPerFile;
        constexpr long kFilesATransaction = 1'000;
        for (long first = 0; first < files; first += kFilesATransaction)
            KV_TRY(db.transaction([&] {
                return write_files(db, first, std::min(files, first + kFilesATransaction));
            }));
        return ok();
    }

    // Files `first` to `end` (not included).
    Status write_files(store::Connection& db, long first, long end) {
        std::vector<float> values(kCorpusVectorDim);
        auto file =
            KV_TRY(db.prepare("INSERT INTO files(path, name, ext, size, mtime, text_hash, "
                              "indexed_at, chunk_count, status) "
                              "VALUES (?1, ?2, 'pdf', 1000, ?3, '', 0, ?4, 'ok')"));
        auto chunk =
            KV_TRY(db.prepare("INSERT INTO file_chunks(file_id, ord, text) VALUES (?1, ?2, ?3)"));
        auto vec = KV_TRY(db.prepare("INSERT INTO file_vectors(chunk_id, vec) VALUES (?1, ?2)"));
        for (long f = first; f < end; ++f) {
            const std::string name = fmt::format("{}_{}.pdf", words.word(rng), f);
            file.reset();
            file.bind_all("/docs/" + name, name, int64_t{f} * 1000, int64_t{kCorpusChunksPerFile});
            KV_TRY(file.run());
            const int64_t file_id = db.last_insert_rowid();
            for (int c = 0; c < kCorpusChunksPerFile; ++c) {
                chunk.reset();
                chunk.bind_all(file_id, int64_t{c}, words.text(rng, kCorpusChunkWords));
                KV_TRY(chunk.run());
                const auto blob = store::vec_to_blob(vector(values));
                vec.reset();
                vec.bind_all(db.last_insert_rowid(), store::Blob(blob));
                KV_TRY(vec.run());
            }
        }
        return ok();
    }
};

}  // namespace kv::bench
