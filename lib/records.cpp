// Definitions of the globals that several modules share.
#include "lib/records.h"

namespace dvk {

unsigned error_count = 0;
bool quiet_mode = false;
std::FILE* archive_input = nullptr;
std::uint32_t archive_line = 0;
const char* working_name = nullptr;
const char* archive_name = nullptr;
platform::FileStatus archive_status;
platform::FileStatus working_status;
int version_offset = 0;
AdminHeader admin_header;

}  // namespace dvk
