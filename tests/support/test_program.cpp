// The program name and fatal-exit hook for unit-test binaries, so that the
// library's fatal paths end a death test's child as they end a program.
#include "lib/records.h"
#include "lib/temp_files.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "dvktest";

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

}  // namespace dvk
