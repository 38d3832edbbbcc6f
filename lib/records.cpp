// The open archive and the run's settings, and the names of the expansion modes.
#include "lib/records.h"

#include <iterator>

namespace dvk {

OpenArchive open_archive;
Settings settings;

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
