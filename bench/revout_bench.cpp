// revout as a whole process on a generated history of 2,000 revisions of a
// 3,000-line file: the oldest revision applies every script of the trunk.
#include <benchmark/benchmark.h>

#include "bench/support/archives.h"

namespace dvk::bench {
namespace {

void checkout(benchmark::State& state, const char* revision)
{
    std::string archive = generated_history(2000, 3000);
    for (auto _ : state) {
        if (run_program("revout", {"-q", std::string("-p") + revision, archive}) != 0)
            state.SkipWithError("revout failed");
    }
}

void BM_RevoutOldestOf2000(benchmark::State& state) { checkout(state, "1.1"); }
BENCHMARK(BM_RevoutOldestOf2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RevoutHeadOf2000(benchmark::State& state) { checkout(state, "1.2000"); }
BENCHMARK(BM_RevoutHeadOf2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace dvk::bench
