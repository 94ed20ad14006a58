// The secret cleaning at its caps, per call, on the shapes that cost it most: addresses nested
// in addresses, one every few bytes. A window title of 120 KB through capture's activity key
// (title and address cleaning), a page text of 24,000 bytes of "?://" through
// privacy::clean_for_storage, and a text of 16 MiB through sensitive::redact, both as nested
// addresses and as ordinary prose with secrets spread through it. KV_BENCH_CLEAN_SCALE (a
// divisor, default 1) shrinks every input, so that a build whose cleaning is slower than
// linear can still be measured on smaller inputs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "capture/activity_tracking.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/redact.h"

namespace {

std::size_t scaled(std::size_t bytes) {
    const char* scale = std::getenv("KV_BENCH_CLEAN_SCALE");
    const long divisor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return divisor > 1 ? bytes / static_cast<std::size_t>(divisor) : bytes;
}

std::string repeated(std::string_view head, std::string_view piece, std::size_t bytes) {
    std::string text(head);
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
}

void BM_NestedTitleThroughActivityKey(benchmark::State& state) {
    kv::capture::Observation seen;
    seen.app_name = "browser";
    seen.window_title = repeated("Page ", "?a://", scaled(120'000));
    seen.url = repeated("", "http://x/?a=", scaled(120'000));
    for (auto _ : state) benchmark::DoNotOptimize(kv::capture::copy_activity_key(seen));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(seen.window_title.size() + seen.url->size()));
}
BENCHMARK(BM_NestedTitleThroughActivityKey)->Unit(benchmark::kMillisecond);

void BM_NestedPageTextForStorage(benchmark::State& state) {
    const std::string text = repeated("", "?://", scaled(24'000));
    for (auto _ : state) benchmark::DoNotOptimize(kv::privacy::clean_for_storage(text, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NestedPageTextForStorage)->Unit(benchmark::kMillisecond);

void BM_NestedTextThroughRedact(benchmark::State& state) {
    const std::string text = repeated("", "?a://", scaled(std::size_t{16} << 20));
    for (auto _ : state) benchmark::DoNotOptimize(kv::sensitive::redact(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NestedTextThroughRedact)->Unit(benchmark::kMillisecond);

// Lines of prose, every other one with something the rules must find (a password, a key, a
// code, an address with a token), so that no line is skipped unread for long.
void BM_ProseTextThroughRedact(benchmark::State& state) {
    const std::string lines[] = {
        "The quarterly review covers the roadmap, hiring and the feedback from the launch.\n",
        "password: hunter2hunter2 was in the old notes\n",
        "Meeting moved to the third floor, bring the printed agenda and the budget sheet.\n",
        "token sk-proj-abcdefghij0123456789 for the staging account\n",
        "Notes from the call with the design team about the onboarding flow and the icons.\n",
        "Your login code is 482913\n",
        "Open https://app.example.com/reset?token=abc123def456&lang=en to finish.\n",
        "We agreed to ship the beta on Friday and to collect the crash reports next week.\n",
    };
    std::string text;
    const std::size_t bytes = scaled(std::size_t{16} << 20);
    for (std::size_t i = 0; text.size() + lines[i % 8].size() <= bytes; ++i) text += lines[i % 8];
    for (auto _ : state) benchmark::DoNotOptimize(kv::sensitive::redact(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProseTextThroughRedact)->Unit(benchmark::kMillisecond);

}  // namespace
