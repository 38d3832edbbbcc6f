// Shared by the fuzz harnesses: a fatal error jumps back to the harness
// instead of ending the process, so one run can try many inputs.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

namespace dvk::fuzz {

extern std::jmp_buf fatal_exit;

// Silences diagnostics and opens the bytes as a read stream.
std::FILE* open_bytes(const unsigned char* data, std::size_t size);

}  // namespace dvk::fuzz
