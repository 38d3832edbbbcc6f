// cpu_time [-e] RUNS COMMAND [ARGUMENT...]
//
// Runs a command RUNS times, one run after another, with its output and
// error output thrown away, and prints the CPU time (user + system) of one
// run in milliseconds. The time is the command's own, from the kernel's
// count for the ended child: a shell that forks itself to start each
// command adds a copy of its own pages to every figure, a cost that belongs
// to neither side of a comparison. With -e it prints instead the time that
// passed from each start to the end of its wait, which also counts what the
// command waits for. Ends with status 3, printing nothing, when a run could
// not start or ended with a status above 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "cpu_time";

void exit_on_error() { platform::exit_now(2); }

}  // namespace dvk

int main(int argc, char** argv)
{
    using namespace dvk;
    constexpr int trouble = 3;
    bool elapsed = argc >= 2 && std::strcmp(argv[1], "-e") == 0;
    if (elapsed) {
        --argc;
        ++argv;
    }
    char* end = nullptr;
    long runs = argc >= 3 ? std::strtol(argv[1], &end, 10) : 0;
    if (runs <= 0 || *end != '\0') {
        std::fprintf(stderr, "usage: cpu_time [-e] RUNS COMMAND [ARGUMENT...]\n");
        return trouble;
    }
    int discard = -1;
    if (platform::open_descriptor("/dev/null", platform::OpenMode::ReadWrite, discard) != 0) {
        std::fprintf(stderr, "cpu_time: cannot open /dev/null\n");
        return trouble;
    }
    const char* const* command = argv + 2;
    std::uint64_t total = 0;
    for (long run = 0; run < runs; ++run) {
        std::uint64_t used = 0;
        auto start = std::chrono::steady_clock::now();
        int status = platform::spawn_and_time(command, -1, discard, used);
        if (elapsed)
            used = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        if (status < 0 || status > 1) {
            std::fprintf(stderr, "cpu_time: %s ended with status %d\n", command[0], status);
            return trouble;
        }
        total += used;
    }
    std::printf("%.3f\n", static_cast<double>(total) / 1000.0 / static_cast<double>(runs));
    return 0;
}
