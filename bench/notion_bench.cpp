// The Notion listing's work under the Store lock: 2,000 shared pages, every one already
// imported and unchanged, checked against the file index (the removal of unshared rows and
// the 2,000 unchanged checks). Target: under 100 ms for the whole check.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench_store.h"
#include "integrations/notion_import.h"

namespace {

constexpr int kPages = 2'000;

void BM_NotionListingOf2000UnchangedPages(benchmark::State& state) {
    kv::bench::BenchStore db;
    std::vector<kv::integrations::NotionPage> pages;
    for (int i = 0; i < kPages; ++i) {
        kv::integrations::NotionPage page{fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i),
                                          fmt::format("Page {}", i), 1'714'555'800'000 + i};
        const std::vector<std::string> chunks{
            fmt::format("The notes of page {}, with a few words.", i)};
        auto stored = db.store->upsert_file(std::string(kv::integrations::kNotionPrefix) + page.id,
                                            page.title, "notion", 0, page.last_edited, chunks, 1);
        if (!stored) throw std::runtime_error(stored.error());
        pages.push_back(std::move(page));
    }
    for (auto _ : state) {
        auto changed = kv::integrations::changed_pages(*db.store, pages);
        if (!changed || !changed->empty()) state.SkipWithError("pages were seen as changed");
        benchmark::DoNotOptimize(changed);
    }
    state.counters["pages"] = kPages;
}
BENCHMARK(BM_NotionListingOf2000UnchangedPages)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
