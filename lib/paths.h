// The current directory as the platform's absolute path.
#pragma once

#include <cstddef>

namespace dvk {

// Fills `buffer` (or a fresh heap block of its own when it is null) and
// returns it; null with the error number set when it fails or does not fit.
char* getcwd(char* buffer, std::size_t size);

}  // namespace dvk
