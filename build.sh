#!/usr/bin/env bash
# Builds and runs the project. Usage:
#   ./build.sh demo       build the programs and run the demo on the example archive
#   ./build.sh test       build everything and run every test
#   ./build.sh sanitize   the tests again, built with AddressSanitizer and UBSan
#   ./build.sh bench      build and run the benchmarks briefly, then bench/compare.sh and
#                         bench/instructions.sh
#   ./build.sh fuzz [SECONDS]  build the fuzzers with clang and run each a while
#   ./build.sh fuzz-smoke [SECONDS]  each fuzzer briefly (30 s) from the kept corpus; fails on any report
#   ./build.sh format-check  fails when a C++ file differs from what clang-format makes of it
# Installs the Debian packages that a fresh machine lacks, and only those.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
    local missing=()
    command -v g++ >/dev/null || missing+=(g++)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v diff >/dev/null && command -v diff3 >/dev/null || missing+=(diffutils)
    # The tests check that patch applies dvkdiff's and dvklog's output, and
    # import dvkexport's stream with git. Only the builds with tests (not the
    # release build of the demo) need GoogleTest.
    if [ "${1:-}" = test ]; then
        command -v patch >/dev/null || missing+=(patch)
        command -v git >/dev/null || missing+=(git)
        [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
        [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
    fi
    if [ "${1:-}" = bench ]; then
        [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
        command -v git >/dev/null || missing+=(git)
        [ -x /usr/bin/time ] || missing+=(time)
        command -v valgrind >/dev/null || missing+=(valgrind)
    fi
    if [ "${1:-}" = fuzz ] || [ "${1:-}" = fuzz-smoke ]; then
        command -v clang++ >/dev/null || missing+=(clang)
    fi
    if [ "${1:-}" = format-check ]; then
        command -v clang-format >/dev/null || missing+=(clang-format)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
    fi
}

# Configures and builds one of the presets in CMakePresets.json (each has its
# own build folder there).
configure_and_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

case "${1:-}" in
demo)
    need_packages
    configure_and_build release
    examples/demo.sh build-release/bin
    ;;
test)
    need_packages test
    configure_and_build debug
    ctest --preset debug -j "$jobs"
    ;;
sanitize)
    need_packages test
    configure_and_build sanitize
    # The preset sets the sanitizers' options for the tests.
    ctest --preset sanitize -j "$jobs"
    ;;
bench)
    need_packages bench
    configure_and_build bench
    for b in build-bench/bin/*_bench; do "$b" --benchmark_min_time=0.05; done
    bench/compare.sh build-bench/bin
    bench/instructions.sh build-bench/bin
    ;;
fuzz | fuzz-smoke)
    need_packages fuzz
    configure_and_build fuzz
    seconds=${2:-60}
    [ "$1" = fuzz-smoke ] && seconds=${2:-30}
    # A fatal error jumps back into the harness and leaves its blocks behind
    # (a real run ends there), so leak checking is off. Any other report of
    # the sanitizers ends the run with a failure.
    export ASAN_OPTIONS=detect_leaks=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    for f in build-fuzz/bin/*_fuzz; do
        name=$(basename "$f")
        # New inputs go to the build folder; fuzz/corpus keeps the seeds. The
        # smoke run starts afresh from the seeds each time.
        corpus=build-fuzz/corpus/$name
        [ "$1" = fuzz-smoke ] && rm -rf "$corpus"
        mkdir -p "$corpus"
        echo "== $name ($seconds s)"
        "$f" -max_total_time="$seconds" -timeout=10 -print_final_stats=0 -artifact_prefix=build-fuzz/ \
            "$corpus" "fuzz/corpus/$name" 2>"build-fuzz/$name.log" || {
            tail -n 40 "build-fuzz/$name.log"
            echo "$name: failed (log in build-fuzz/$name.log)"
            exit 1
        }
        grep -E '^(#[0-9]+ *DONE|Done)' "build-fuzz/$name.log" | tail -n 1 || true
    done
    ;;
format-check)
    need_packages format-check
    # Every C++ file of the project as .clang-format lays it out; each
    # difference is shown, and any fails the run.
    find drivers lib platform tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -print0 |
        xargs -0 clang-format --dry-run --Werror
    ;;
*)
    sed -n '2,9p' "$0"
    exit 2
    ;;
esac
