// Feeds arbitrary bytes to mkhistory's manifest reader. Every input must
// end in entries or a message, never a crash or a hang; and what it returns
// must hold: a message or at least one entry (the entries of the lines
// before a bad one come with its message), every entry a revision number
// of an even count of fields from 1 to 65535 that reads back the same, and
// every message about a line starting with the manifest's name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Manifest manifest = parse_manifest(text, "m");
    if (manifest.error.empty() && manifest.entries.empty()) std::abort();
    if (!manifest.error.empty() && !manifest.error.starts_with("m:")) std::abort();
    for (const ManifestEntry& entry : manifest.entries) {
        std::vector<unsigned> again;
        if (entry.fields.empty() || entry.fields.size() % 2 != 0 ||
            !parse_revision_fields(entry.number, again) || again != entry.fields ||
            !entry.where.starts_with("m:") || entry.file.empty() || entry.log_file.empty())
            std::abort();
        for (unsigned field : entry.fields)
            if (field == 0 || field > 65535) std::abort();
    }
    return 0;
}
