// Definitions of the globals that several modules share.
#include "lib/records.h"

#include <iterator>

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

namespace {

constexpr const char* expand_mode_names[] = {"kv", "kvl", "k", "v", "o"};
static_assert(std::size(expand_mode_names) == std::size(expand_modes));

}  // namespace

const char* expand_mode_name(ExpandMode mode) { return expand_mode_names[static_cast<int>(mode)]; }

std::optional<ExpandMode> lookup_expand_mode(std::string_view name)
{
    for (ExpandMode mode : expand_modes) {
        if (name == expand_mode_name(mode)) return mode;
    }
    return std::nullopt;
}

}  // namespace dvk
