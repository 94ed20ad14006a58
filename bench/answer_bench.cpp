// A large command result from the body's value to the text the host hands to the page: an
// ActivityDetail of 2,000 snapshots of 4 KB each (text and raw, about 16 MB of JSON).
//   BM_AnswerWriterAlone   the record's writer into one text, nothing else
//   BM_AnswerToHostText    the same value as a command's outcome: written once, through the
//                          answer channel, into the desktop host's settle script for the page
//   BM_AnswerReparsed      for comparison, the way answers went before: the text read back into
//                          a tree and written again into the script
// The host's path should stay within 1.3 times the writer alone.
//
// Buffers of this size would otherwise come from fresh mappings whose page faults differ with
// the order of allocations more than the work does; the benchmarks keep them on the heap
// (fixed mmap and trim thresholds) so that both sides pay for the same memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bridge/answer_writer.h"
#include "bridge/responder.h"
#include "shell/desktop/bridge.h"
#include "store/activities.h"

namespace {

kv::store::ActivityDetail big_detail() {
    kv::store::ActivityDetail detail;
    detail.activity = {1,
                       "Firefox",
                       "/usr/bin/firefox",
                       "Quarterly report - Docs",
                       "https://docs.example/q3",
                       1'741'305'600'000,
                       1'741'309'200'000,
                       2000,
                       "Quarterly report",
                       "work"};
    std::string line =
        "Revenue grew 12 % in Q3; \"the team\" met on Friday\tat 10:00 \xE2\x80\x94 next steps. ";
    std::string text;
    while (text.size() < 4096) text += line;
    text.resize(4096);
    for (int64_t i = 0; i < 2000; ++i)
        detail.snapshots.push_back({i + 1, 1'741'305'600'000 + i * 1000, text, text, std::nullopt});
    return detail;
}

const kv::store::ActivityDetail& detail() {
    static const kv::store::ActivityDetail value = [] {
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        return big_detail();
    }();
    return value;
}

void BM_AnswerWriterAlone(benchmark::State& state) {
    const auto& value = detail();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = kv::bridge::answer_text(value);
        bytes = text.text.size();
        benchmark::DoNotOptimize(text.text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_AnswerWriterAlone)->Unit(benchmark::kMillisecond);

void BM_AnswerToHostText(benchmark::State& state) {
    const auto& value = detail();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string script;
        kv::bridge::Responder responder("get_activity", [&](kv::bridge::Answer answer) {
            script = kv::shell::desktop::settle_script(7, answer);
        });
        responder.answer(kv::bridge::answer_from(value));
        bytes = script.size();
        benchmark::DoNotOptimize(script.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_AnswerToHostText)->Unit(benchmark::kMillisecond);

void BM_AnswerReparsed(benchmark::State& state) {
    const auto& value = detail();
    for (auto _ : state) {
        auto text = kv::bridge::answer_text(value);
        auto tree = kv::shell::Payload::parse(text.text);
        std::string script = kv::shell::desktop::settle_script(7, kv::bridge::answer_text(tree));
        benchmark::DoNotOptimize(script.data());
    }
}
BENCHMARK(BM_AnswerReparsed)->Unit(benchmark::kMillisecond);

}  // namespace
