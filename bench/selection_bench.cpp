// Revision selection on a deep tree: a trunk of 20,000 revisions with a
// branch of 20 revisions on every tenth, 60,000 revisions in all.
#include <benchmark/benchmark.h>

#include "bench/support/archives.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/selection.h"

namespace dvk::bench {
namespace {

constexpr TreeShape deep_tree{20000, 10, 20};

void select(benchmark::State& state, const char* number)
{
    static bool built = false;
    if (!built) {
        build_tree(deep_tree);
        built = true;
    }
    for (auto _ : state) {
        DeltaPathElement* path = nullptr;
        Delta* selected = select_revision(number, nullptr, nullptr, nullptr, path);
        if (selected == nullptr) state.SkipWithError("nothing selected");
        benchmark::DoNotOptimize(selected);
        // The path's elements are per-file memory; sweep them outside the
        // measurement, as a program does between file arguments.
        state.PauseTiming();
        release_tracked();
        state.ResumeTiming();
    }
}

void BM_SelectOldestTrunkRevision(benchmark::State& state) { select(state, "1.1"); }
BENCHMARK(BM_SelectOldestTrunkRevision)->Unit(benchmark::kMicrosecond);

void BM_SelectLatestOnLowBranch(benchmark::State& state) { select(state, "1.10.1"); }
BENCHMARK(BM_SelectLatestOnLowBranch)->Unit(benchmark::kMicrosecond);

void BM_SelectRevisionOnHighBranch(benchmark::State& state) { select(state, "1.19990.1.20"); }
BENCHMARK(BM_SelectRevisionOnHighBranch)->Unit(benchmark::kMicrosecond);

void BM_SelectHead(benchmark::State& state) { select(state, "1.20000"); }
BENCHMARK(BM_SelectHead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dvk::bench
