// Test helpers for the archive reader.
#include "tests/support/archive_input.h"

#include <cstdio>
#include <stdexcept>

#include "lib/memory.h"
#include "lib/records.h"
#include "lib/tokens.h"

namespace dvk::test {

// Counts the entries by walking each bucket's chain through hash_link, so an empty table gives 0.
std::size_t number_table_entries()
{
    std::size_t entries = 0;
    for (std::size_t i = 0; i < number_table_buckets; ++i)
        for (Delta* d = number_table[i]; d != nullptr; d = d->hash_link) ++entries;
    return entries;
}

void open_archive_text(const ScratchDir& dir, const std::string& text, const char* name)
{
    static int serial = 0;
    // Each call writes a new file (archive1, archive2 and so on), so an earlier archive file is
    // never overwritten.
    std::string file = "archive" + std::to_string(++serial);
    dir.write(file, text);
    archive_input = std::fopen((dir / file).c_str(), "r");
    // The throw comes before archive_name is set, so a failed open leaves the old name in place.
    if (archive_input == nullptr) throw std::runtime_error("cannot open " + file);
    archive_name = name;
}

void start_archive_text(const ScratchDir& dir, const std::string& text, const char* name)
{
    open_archive_text(dir, text, name);
    reset_lexer();
}

std::string trunk_archive(const std::vector<std::string>& texts)
{
    std::size_t n = texts.size();
    std::string archive = "head\t1." + std::to_string(n) + ";\naccess;\nsymbols;\nlocks; strict;\n\n";
    // Writes the delta headers from 1.n down to 1.1. Each next field names the revision below, and
    // 1.1's next field is empty.
    for (std::size_t i = n; i >= 1; --i) {
        archive += "\n1." + std::to_string(i) + "\ndate\t2024.01.0" + std::to_string(i) +
                   ".00.00.00;\tauthor ann;\tstate Exp;\nbranches;\nnext\t" +
                   (i > 1 ? "1." + std::to_string(i - 1) : "") + ";\n";
    }
    archive += "\n\ndesc\n@@\n";
    for (std::size_t i = n; i >= 1; --i)
        archive += "\n\n1." + std::to_string(i) + "\nlog\n@change@\ntext\n@" + texts[n - i] + "@\n";
    return archive;
}

void close_archive()
{
    if (archive_input != nullptr) std::fclose(archive_input);
    archive_input = nullptr;
    // Also clears the echo, tracked memory, quiet mode and the error count, so the next test
    // starts from the same state.
    echo_output = nullptr;
    release_tracked();
    quiet_mode = false;
    error_count = 0;
}

}  // namespace dvk::test
