// Capturing what a call writes to standard output or standard error, at the
// descriptor, so that the library's own stream writes and anything below
// them are caught alike. The text is returned to the caller.
#pragma once

#include <functional>
#include <string>

namespace dvk::test {

// Everything written to standard error (or output) while `call` runs.
std::string captured_stderr(const std::function<void()>& call);
std::string captured_stdout(const std::function<void()>& call);

}  // namespace dvk::test
