// The fuzz harnesses' program name and fatal-exit hook.
#include "fuzz/fuzz_support.h"

#include "lib/dvkbase.h"
#include "lib/temp_files.h"

namespace dvk {

const char* const command_name = "dvkfuzz";

void exit_on_error()
{
    remove_temps();
    std::longjmp(fuzz::fatal_exit, 1);
}

}  // namespace dvk

namespace dvk::fuzz {

std::jmp_buf fatal_exit;

std::FILE* open_bytes(const unsigned char* data, std::size_t size)
{
    // The library's diagnostics go to a sink; the fuzzer's own reports
    // still reach descriptor 2.
    static std::FILE* sink = stderr = std::fopen("/dev/null", "w");
    (void)sink;
    std::FILE* f = std::tmpfile();
    std::fwrite(data, 1, size, f);
    std::rewind(f);
    return f;
}

}  // namespace dvk::fuzz
