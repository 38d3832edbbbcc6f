// File removal. POSIX has no read-only attribute that stops a removal, so
// this is the plain removal.
#include "lib/unlink.h"

#include "platform/platform.h"

namespace dvk {

int unlink(const char* name) { return platform::remove_file(name); }

}  // namespace dvk
