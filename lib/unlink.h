// The system's only file removal.
#pragma once

namespace dvk {

// 0 when the file was removed, otherwise the system's positive error code.
int unlink(const char* name);

}  // namespace dvk
