// The document index: reading generated text PDFs (pages a second, and our CPU beside
// pdftotext's alone), a walk over 1,000 unchanged files, and the file search over two corpora
// of chunks with 768-value vectors in real encrypted databases (100,000 and 1,000,000 chunks,
// 20 a file): words alone and words with meaning (median and 99th percentile), beside the
// search as it was while its name list joined every chunk to its file (`BM_SearchFilesBefore`,
// fewer repetitions at the large size, where it takes seconds), the word statements run bare, the
// vector list beside one read of the 8-bit rows, and the first build of the file index with
// its memory. Each corpus is written once per run, in one transaction.
//
// KV_FILE_BENCH_CHUNKS sets the larger corpus (default 1,000,000 chunks).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/lock.h"
#include "bench_store.h"
#include "file_corpus.h"
#include "files/document_batch.h"
#include "files/document_text.h"
#include "files/tool_run.h"
#include "files/walk.h"
#include "percentile.h"
#include "random_vectors.h"
#include "store/columns.h"
#include "store/file_index.h"
#include "store/knowledge_records.h"
#include "store/store.h"
#include "store/vector_index.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kDim = kv::bench::kCorpusVectorDim;
constexpr int kChunksPerFile = kv::bench::kCorpusChunksPerFile;
constexpr int kWords = 5'000;
constexpr int kPdfs = 1'000;
constexpr int kPdfPages = 3;

constexpr int kSmallCorpus = 100'000;

int large_corpus() {
    const char* given = std::getenv("KV_FILE_BENCH_CHUNKS");
    return given ? std::max(kChunksPerFile, std::atoi(given)) : 1'000'000;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

double cpu_seconds(int who) {
    rusage use{};
    ::getrusage(who, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct SearchCorpus {
    kv::bench::BenchStore bench;
    std::mt19937 rng{7};
    kv::bench::WordCorpus corpus_words{kWords, 'e'};
    double build_seconds = 0;
    long build_rss_kib = 0;

    kv::store::Store& store() { return *bench.store; }
    std::string text(int count) { return corpus_words.text(rng, count); }

    explicit SearchCorpus(int chunks) {
        auto& db = store().db();
        // The corpus is the benchmark's own: a page cache large enough for the full-text
        // index's merges while it is written, and no waits for the disk.
        (void)db.exec("PRAGMA cache_size = -1048576");
        (void)db.exec("PRAGMA synchronous = OFF");
        kv::bench::FileCorpusWriter writer{rng, corpus_words};
        auto filled = writer.write(db, chunks);
        if (!filled) throw std::runtime_error(filled.error());
        (void)db.exec("PRAGMA cache_size = -65536");
        (void)db.exec("PRAGMA synchronous = NORMAL");
        const long before = rss_kib();
        const auto started = std::chrono::steady_clock::now();
        (void)store().search_files("warm", kv::bench::unit_vector(rng, kDim), 20);
        build_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        build_rss_kib = rss_kib() - before;
    }
};

// The corpus of `chunks` chunks, written on first use and kept for the run.
SearchCorpus& corpus(int chunks) {
    static std::map<int, std::unique_ptr<SearchCorpus>> made;
    std::unique_ptr<SearchCorpus>& c = made[chunks];
    if (!c) c = std::make_unique<SearchCorpus>(chunks);
    return *c;
}

SearchCorpus& corpus() {
    return corpus(large_corpus());
}

// The search as it ran before: every match of the full-text list ordered by FTS5's bm25, the
// meaning list scanned after the word lists, and the name list read by one statement that
// joins the chunks to their files (the planner scans every chunk for its order). Its figures
// stand beside the search's own in the same run. With `joined_names` false, the name list is
// read as the search reads it now: the reference that the large corpus's hits are compared with.
kv::Result<std::vector<kv::store::FileHit>> search_files_before(
    kv::store::Store& store, std::string_view query,
    const std::optional<std::vector<float>>& query_vector, uint32_t limit,
    bool joined_names = true) {
    using namespace kv::store;
    auto& db = store.db();
    std::unordered_map<int64_t, double> scores;
    const FileQueryWords words = file_query_words(query);
    auto match_chunks = [&](const std::string& expression,
                            int64_t most) -> kv::Result<std::vector<int64_t>> {
        auto* match =
            KV_TRY(db.cached("SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 "
                             "ORDER BY bm25(file_chunks_fts) LIMIT ?2"));
        match->bind_all(expression, most);
        std::vector<int64_t> ids;
        while (KV_TRY(match->step())) ids.push_back(KV_TRY(read_int64(*match, 0)));
        return ids;
    };
    auto joined = [](const std::vector<std::string>& terms, std::string_view separator) {
        std::string out;
        for (size_t i = 0; i < terms.size(); ++i)
            out += (i ? std::string(separator) : std::string()) + terms[i];
        return out;
    };
    if (!words.fts_terms.empty()) {
        const int64_t text_limit = static_cast<int64_t>(limit) * 6;
        std::vector<int64_t> matched =
            KV_TRY(match_chunks(joined(words.fts_terms, " "), text_limit));
        if (matched.empty() && words.fts_terms.size() >= 2)
            matched = KV_TRY(match_chunks(joined(words.fts_terms, " OR "), text_limit));
        std::vector<int64_t> ranked;
        if (!words.name_terms.empty() && !joined_names) {
            auto* select = KV_TRY(
                db.cached(fmt::format("SELECT f.id FROM files f WHERE {} ORDER BY f.mtime DESC",
                                      file_name_clause(words.name_terms.size()))));
            for (size_t i = 0; i < words.name_terms.size(); ++i)
                select->bind(static_cast<int>(i + 1), words.name_terms[i]);
            auto* first =
                KV_TRY(db.cached("SELECT id FROM file_chunks WHERE file_id = ?1 AND ord = 0"));
            while (ranked.size() < static_cast<size_t>(kNameHits) && KV_TRY(select->step())) {
                first->reset();
                first->bind(1, KV_TRY(read_int64(*select, 0)));
                while (ranked.size() < static_cast<size_t>(kNameHits) && KV_TRY(first->step()))
                    ranked.push_back(KV_TRY(read_int64(*first, 0)));
            }
            first->reset();
            select->reset();
        } else if (!words.name_terms.empty()) {
            auto* select = KV_TRY(
                db.cached(fmt::format("SELECT c.id FROM files f JOIN file_chunks c ON c.file_id = "
                                      "f.id AND c.ord = 0 WHERE {} "
                                      "ORDER BY f.mtime DESC LIMIT {}",
                                      file_name_clause(words.name_terms.size()), kNameHits)));
            for (size_t i = 0; i < words.name_terms.size(); ++i)
                select->bind(static_cast<int>(i + 1), words.name_terms[i]);
            while (KV_TRY(select->step())) ranked.push_back(KV_TRY(read_int64(*select, 0)));
        }
        ranked.insert(ranked.end(), matched.begin(), matched.end());
        for (size_t r = 0; r < ranked.size(); ++r)
            scores[ranked[r]] += 1.0 / (kRankOffset + static_cast<double>(r));
    }
    if (query_vector) {
        const auto nearest =
            store.file_index()->top_k(*query_vector, static_cast<size_t>(limit) * 12);
        for (size_t r = 0; r < nearest.size(); ++r) {
            if (nearest[r].second < kFileSimilarityFloor) break;
            scores[nearest[r].first] += 1.0 / (kRankOffset + static_cast<double>(r));
        }
    }
    std::vector<std::pair<int64_t, double>> order(scores.begin(), scores.end());
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    auto* row = KV_TRY(db.cached(
        "SELECT f.id, f.path, f.name, f.ext, f.mtime, f.size, substr(c.text, 1, ?2), f.url, c.id "
        "FROM file_chunks c JOIN files f ON f.id = c.file_id WHERE c.id = ?1"));
    std::vector<FileHit> hits;
    std::unordered_set<int64_t> files_seen;
    for (const auto& [chunk_id, score] : order) {
        if (hits.size() >= limit) break;
        row->reset();
        row->bind_all(chunk_id, static_cast<int64_t>(kSnippetChars));
        if (!KV_TRY(row->step())) continue;
        FileHit hit = KV_TRY(file_hit_from_row(*row));
        if (!files_seen.insert(hit.file_id).second) continue;
        hits.push_back(std::move(hit));
    }
    row->reset();
    return hits;
}

#define KV_PERCENTILES                                                                          \
    Iterations(1)                                                                               \
        ->Repetitions(300)                                                                      \
        ->ReportAggregatesOnly(true)                                                            \
        ->ComputeStatistics(                                                                    \
            "p99", [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); }) \
        ->Unit(benchmark::kMillisecond)

// chunks: the corpus; mode 0: two words alone; 1: two words and a query vector. `same_hits`
// is the share of the questions whose hits (files and chunks, in order) the search before
// gave too, asked untimed beside each one; at the large size the search with every match
// ranked and the name list as now: what ranking only the newest matches of a common word
// changes there.
void BM_SearchFiles(benchmark::State& state) {
    SearchCorpus& c = corpus(static_cast<int>(state.range(0)));
    const bool small = state.range(0) == kSmallCorpus;
    int same = 0, asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string query = c.text(2);
        std::optional<std::vector<float>> vector;
        if (state.range(1) == 1) vector = kv::bench::unit_vector(c.rng, kDim);
        state.ResumeTiming();
        auto hits = c.store().search_files(query, vector, 20);
        state.PauseTiming();
        if (!hits) state.SkipWithError(hits.error().c_str());
        if (hits) {
            auto before = search_files_before(c.store(), query, vector, 20, small);
            ++asked;
            same += before && std::ranges::equal(*before, *hits, [](const auto& a, const auto& b) {
                        return a.file_id == b.file_id && a.chunk_id == b.chunk_id;
                    });
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["same_hits"] = asked ? static_cast<double>(same) / asked : 0.0;
    state.counters["first_build_s"] = c.build_seconds;
    state.counters["first_build_rss_MiB"] = static_cast<double>(c.build_rss_kib) / 1024.0;
}

void corpus_sizes(benchmark::internal::Benchmark* b) {
    for (int64_t chunks : {int64_t{kSmallCorpus}, int64_t{large_corpus()}})
        for (int64_t mode : {0, 1}) b->Args({chunks, mode});
}
BENCHMARK(BM_SearchFiles)->ArgNames({"chunks", "mode"})->Apply(corpus_sizes)->KV_PERCENTILES;

void BM_SearchFilesBefore(benchmark::State& state) {
    SearchCorpus& c = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string query = c.text(2);
        std::optional<std::vector<float>> vector;
        if (state.range(1) == 1) vector = kv::bench::unit_vector(c.rng, kDim);
        state.ResumeTiming();
        auto hits = search_files_before(c.store(), query, vector, 20);
        if (!hits) state.SkipWithError(hits.error().c_str());
        benchmark::DoNotOptimize(hits);
    }
}
void corpus_sizes_before(benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1}) b->Args({kSmallCorpus, mode});
}
BENCHMARK(BM_SearchFilesBefore)
    ->ArgNames({"chunks", "mode"})
    ->Apply(corpus_sizes_before)
    ->KV_PERCENTILES;
// At the large size it takes seconds a question: 40 questions, so that its p99 is its slowest.
BENCHMARK(BM_SearchFilesBefore)
    ->ArgNames({"chunks", "mode"})
    ->Args({large_corpus(), 0})
    ->Args({large_corpus(), 1})
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->Unit(benchmark::kMillisecond);

// The search's word statements alone, as SQL with the same terms and limits.
void BM_WordStatementsBare(benchmark::State& state) {
    SearchCorpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        const auto words = kv::store::file_query_words(c.text(2));
        state.ResumeTiming();
        auto match = c.store().db().cached(
            "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 ORDER BY "
            "bm25(file_chunks_fts) LIMIT ?2");
        if (!match) continue;
        (*match)->bind_all(words.fts_terms[0] + " " + words.fts_terms[1], int64_t{120});
        int rows = 0;
        while ((*match)->step().value_or(false)) ++rows;
        auto name = c.store().db().cached("SELECT f.id FROM files f WHERE " +
                                          kv::store::file_name_clause(words.name_terms.size()) +
                                          " ORDER BY f.mtime DESC");
        if (name && !words.name_terms.empty()) {
            for (size_t i = 0; i < words.name_terms.size(); ++i)
                (*name)->bind(static_cast<int>(i + 1), words.name_terms[i]);
            while (rows < 140 && (*name)->step().value_or(false)) ++rows;
            (*name)->reset();
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_WordStatementsBare)->KV_PERCENTILES;

// The vector list (top 240 of the whole index), and one plain read of every 8-bit row.
void BM_VectorList(benchmark::State& state) {
    SearchCorpus& c = corpus();
    const kv::store::VectorIndex& index = *c.store().file_index();
    for (auto _ : state) {
        state.PauseTiming();
        const auto query = kv::bench::unit_vector(c.rng, kDim);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index.top_k(query, 240));
    }
}
BENCHMARK(BM_VectorList)->KV_PERCENTILES;

void BM_ReadInt8Rows(benchmark::State& state) {
    const kv::store::VectorIndex& index = *corpus().store().file_index();
    // Every byte touched once, eight at a time: what a scan of the rows costs at the least.
    for (auto _ : state) {
        uint64_t mix = 0;
        const size_t words = index.rows.size() / sizeof(uint64_t);
        for (size_t i = 0; i < words; ++i) {
            uint64_t word;
            std::memcpy(&word, index.rows.data() + i * sizeof(uint64_t), sizeof word);
            mix ^= word;
        }
        benchmark::DoNotOptimize(mix);
    }
}
BENCHMARK(BM_ReadInt8Rows)->KV_PERCENTILES;

// 1,000 unchanged files: the walk and the store's check of each.
void BM_WalkUnchanged(benchmark::State& state) {
    kv::bench::BenchStore bench;
    const fs::path root = bench.dir.path() / "docs";
    for (int i = 0; i < 1'000; ++i) {
        const fs::path file = root / fmt::format("d{}", i / 50) / fmt::format("note-{}.md", i);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "A note of the benchmark: " << i;
    }
    for (const auto& c : kv::files::list_candidates({root.string()}))
        (void)bench.store->add_document_file(c.path, static_cast<int64_t>(c.size), c.mtime, {}, 1);
    for (auto _ : state) {
        auto candidates = kv::files::list_candidates({root.string()});
        int unchanged = 0;
        for (const auto& c : candidates)
            unchanged += bench.store->file_unchanged(c.path, static_cast<int64_t>(c.size), c.mtime)
                             .value_or(false);
        if (unchanged != 1'000) state.SkipWithError("files not unchanged");
    }
}
BENCHMARK(BM_WalkUnchanged)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// 1,000 text PDFs of three pages: pdftotext alone (mode 0); read, chunked and stored by the
// bulk run, in batches (mode 1); the texts read beforehand, and only chunked and stored in
// batches (mode 2): where our own time goes; read, chunked and stored each in a transaction
// of its own (mode 3), as the idle step stores its one file.
void BM_ImportTextPdfs(benchmark::State& state) {
    kv::bench::BenchStore bench;
    const fs::path source = bench.dir.path() / "report.ms";
    {
        std::ofstream out(source);
        for (int page = 0; page < kPdfPages; ++page) {
            out << ".LP\nPage " << page + 1
                << " of the yearly report, with enough words to fill a page of text.\n";
            for (int line = 0; line < 40; ++line)
                out << "The results of quarter " << line << " were steady and good.\n";
            out << ".bp\n";
        }
    }
    auto pdf =
        kv::files::run_tool({"groff", "-Tpdf", "-ms", source.string()}, std::chrono::seconds(60));
    if (!pdf || pdf->exit_code != 0) {
        state.SkipWithError("groff -Tpdf failed");
        return;
    }
    std::vector<fs::path> pdfs;
    std::vector<kv::files::Candidate> candidates;
    for (int i = 0; i < kPdfs; ++i) {
        pdfs.push_back(bench.dir.path() / fmt::format("report-{}.pdf", i));
        std::ofstream(pdfs.back(), std::ios::binary) << pdf->out;
        candidates.push_back({pdfs.back().string(), pdf->out.size(), 1});
    }
    kv::base::Guarded<kv::store::Store> store(std::move(*bench.store));
    const kv::files::Readers readers{std::nullopt, std::nullopt, "pdftotext"};
    const kv::files::BatchLimits limits{};
    const int64_t mode = state.range(0);
    std::vector<std::string> texts;
    if (mode == 2)
        for (const auto& path : pdfs)
            texts.push_back(kv::files::extract_text(path, readers).value_or(""));
    double cpu = 0, own = 0;
    for (auto _ : state) {
        const double own_before = cpu_seconds(RUSAGE_SELF);
        const double before = own_before + cpu_seconds(RUSAGE_CHILDREN);
        if (mode == 1) {
            auto run = kv::files::index_documents(store, candidates, readers, 1, limits);
            if (!run || run->stored != pdfs.size())
                state.SkipWithError("the bulk run did not store every document");
        } else if (mode == 2) {
            kv::files::DocumentBatch batch(
                [&](std::span<const kv::store::DocumentWrite> documents) -> kv::Status {
                    KV_TRY(kv::store::add_document_files(*kv::base::lock(store), documents));
                    return kv::ok();
                },
                limits);
            for (size_t i = 0; i < pdfs.size(); ++i)
                (void)batch.add({pdfs[i].string(), 1, 1, kv::files::chunk_text(texts[i]), 1});
            (void)batch.flush();
        } else {
            for (const fs::path& path : pdfs) {
                if (mode == 3) {
                    auto text = kv::files::extract_text(path, readers);
                    auto chunks = text ? kv::files::chunk_text(*text) : std::vector<std::string>{};
                    (void)kv::base::lock(store)->add_document_file(path.string(), 1, 1, chunks, 1);
                } else {
                    (void)kv::files::run_tool({"pdftotext", "-enc", "UTF-8", path.string(), "-"},
                                              std::chrono::seconds(60));
                }
            }
        }
        cpu += cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - before;
        own += cpu_seconds(RUSAGE_SELF) - own_before;
    }
    state.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(kPdfs * kPdfPages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    // Our own process's share (starting the tools, reading their output, cleaning, storing).
    state.counters["own_cpu_s"] = own / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImportTextPdfs)
    ->ArgName("mode")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
