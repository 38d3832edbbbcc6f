// Archive syntax: reader, writer and edit-script reader.
#include "lib/dvksyn.h"

#include <cstring>

#include "lib/dvklex.h"

namespace dvk {

// --- reader -------------------------------------------------------------------

const char* const expand_mode_names[5] = {"kv", "kvl", "k", "v", "o"};

// Lengths are compared first, so "k" does not match the longer "kv" through a shorter memcmp.
// Returns the index into expand_mode_names ("kvl" gives 1), or -1 for no match.
int lookup_expand_mode(const char* name, std::size_t length)
{
    for (int i = 0; i < 5; ++i) {
        if (std::strlen(expand_mode_names[i]) == length && std::memcmp(expand_mode_names[i], name, length) == 0)
            return i;
    }
    return -1;
}

int lookup_expand_mode(const char* name) { return lookup_expand_mode(name, std::strlen(name)); }

}  // namespace dvk
