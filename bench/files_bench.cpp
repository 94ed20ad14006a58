// The document index: reading generated text PDFs (pages a second, and our CPU beside
// pdftotext's alone), a walk over 1,000 unchanged files, and the file search over a corpus of
// chunks with 768-value vectors in a real encrypted database: words alone and words with
// meaning (median and 99th percentile), the word statements run bare, the vector list beside
// one read of the 8-bit rows, and the first build of the file index with its memory.
//
// KV_FILE_BENCH_CHUNKS sets the corpus (default 1,000,000 chunks, 20 a file).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_store.h"
#include "base/lock.h"
#include "files/document_batch.h"
#include "files/document_text.h"
#include "files/tool_run.h"
#include "files/walk.h"
#include "percentile.h"
#include "random_vectors.h"
#include "word_corpus.h"
#include "store/file_index.h"
#include "store/knowledge_records.h"
#include "store/vector_index.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kDim = 768;
constexpr int kChunksPerFile = 20;
constexpr int kWords = 5'000;
constexpr int kPdfs = 1'000;
constexpr int kPdfPages = 3;

int corpus_chunks() {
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

    SearchCorpus() {
        const int files = corpus_chunks() / kChunksPerFile;
        auto& db = store().db();
        auto filled = db.transaction([&]() -> kv::Status {
            auto file = KV_TRY(db.prepare(
                "INSERT INTO files(path, name, ext, size, mtime, text_hash, indexed_at, chunk_count, status) "
                "VALUES (?1, ?2, 'pdf', 1000, ?3, '', 0, ?4, 'ok')"));
            auto chunk = KV_TRY(db.prepare("INSERT INTO file_chunks(file_id, ord, text) VALUES (?1, ?2, ?3)"));
            auto vector = KV_TRY(db.prepare("INSERT INTO file_vectors(chunk_id, vec) VALUES (?1, ?2)"));
            for (int f = 0; f < files; ++f) {
                const std::string name = fmt::format("{}_{}.pdf", corpus_words.word(rng), f);
                file.reset();
                file.bind_all("/docs/" + name, name, int64_t{f} * 1000, int64_t{kChunksPerFile});
                KV_TRY(file.run());
                const int64_t file_id = db.last_insert_rowid();
                for (int c = 0; c < kChunksPerFile; ++c) {
                    chunk.reset();
                    chunk.bind_all(file_id, int64_t{c}, text(120));
                    KV_TRY(chunk.run());
                    const auto blob = kv::store::vec_to_blob(kv::bench::unit_vector(rng, kDim));
                    vector.reset();
                    vector.bind_all(db.last_insert_rowid(), kv::store::Blob(blob));
                    KV_TRY(vector.run());
                }
            }
            return kv::ok();
        });
        if (!filled) throw std::runtime_error(filled.error());
        const long before = rss_kib();
        const auto started = std::chrono::steady_clock::now();
        (void)store().search_files("warm", kv::bench::unit_vector(rng, kDim), 20);
        build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        build_rss_kib = rss_kib() - before;
    }
};

SearchCorpus& corpus() {
    static SearchCorpus c;
    return c;
}

#define KV_PERCENTILES                                                                                       \
    Iterations(1)                                                                                             \
        ->Repetitions(300)                                                                                    \
        ->ReportAggregatesOnly(true)                                                                          \
        ->ComputeStatistics("p99", [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); }) \
        ->Unit(benchmark::kMillisecond)

// mode 0: two words alone; 1: two words and a query vector.
void BM_SearchFiles(benchmark::State& state) {
    SearchCorpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string query = c.text(2);
        std::optional<std::vector<float>> vector;
        if (state.range(0) == 1) vector = kv::bench::unit_vector(c.rng, kDim);
        state.ResumeTiming();
        auto hits = c.store().search_files(query, vector, 20);
        if (!hits) state.SkipWithError(hits.error().c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.counters["first_build_s"] = c.build_seconds;
    state.counters["first_build_rss_MiB"] = static_cast<double>(c.build_rss_kib) / 1024.0;
}
BENCHMARK(BM_SearchFiles)->ArgName("mode")->DenseRange(0, 1)->KV_PERCENTILES;

// The search's word statements alone, as SQL with the same terms and limits.
void BM_WordStatementsBare(benchmark::State& state) {
    SearchCorpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        const auto words = kv::store::file_query_words(c.text(2));
        state.ResumeTiming();
        auto match = c.store().db().cached(
            "SELECT rowid FROM file_chunks_fts WHERE file_chunks_fts MATCH ?1 ORDER BY bm25(file_chunks_fts) LIMIT ?2");
        if (!match) continue;
        (*match)->bind_all(words.fts_terms[0] + " " + words.fts_terms[1], int64_t{120});
        int rows = 0;
        while ((*match)->step().value_or(false)) ++rows;
        auto name = c.store().db().cached(
            "SELECT c.id FROM files f JOIN file_chunks c ON c.file_id = f.id AND c.ord = 0 WHERE " +
            kv::store::file_name_clause(words.name_terms.size()) + " ORDER BY f.mtime DESC LIMIT 20");
        if (name && !words.name_terms.empty()) {
            for (size_t i = 0; i < words.name_terms.size(); ++i) (*name)->bind(static_cast<int>(i + 1), words.name_terms[i]);
            while ((*name)->step().value_or(false)) ++rows;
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
            unchanged += bench.store->file_unchanged(c.path, static_cast<int64_t>(c.size), c.mtime).value_or(false);
        if (unchanged != 1'000) state.SkipWithError("files not unchanged");
    }
}
BENCHMARK(BM_WalkUnchanged)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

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
            out << ".LP\nPage " << page + 1 << " of the yearly report, with enough words to fill a page of text.\n";
            for (int line = 0; line < 40; ++line) out << "The results of quarter " << line << " were steady and good.\n";
            out << ".bp\n";
        }
    }
    auto pdf = kv::files::run_tool({"groff", "-Tpdf", "-ms", source.string()}, std::chrono::seconds(60));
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
        for (const auto& path : pdfs) texts.push_back(kv::files::extract_text(path, readers).value_or(""));
    double cpu = 0, own = 0;
    for (auto _ : state) {
        const double own_before = cpu_seconds(RUSAGE_SELF);
        const double before = own_before + cpu_seconds(RUSAGE_CHILDREN);
        if (mode == 1) {
            auto run = kv::files::index_documents(store, candidates, readers, 1, limits);
            if (!run || run->stored != pdfs.size()) state.SkipWithError("the bulk run did not store every document");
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
                    (void)kv::files::run_tool({"pdftotext", "-enc", "UTF-8", path.string(), "-"}, std::chrono::seconds(60));
                }
            }
        }
        cpu += cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - before;
        own += cpu_seconds(RUSAGE_SELF) - own_before;
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(kPdfs * kPdfPages) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    // Our own process's share (starting the tools, reading their output, cleaning, storing).
    state.counters["own_cpu_s"] = own / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImportTextPdfs)->ArgName("mode")->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
