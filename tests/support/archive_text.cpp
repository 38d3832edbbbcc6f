// Test helpers for the archive reader.
#include "tests/support/archive_text.h"

#include <cstdio>
#include <stdexcept>

#include "lib/file_names.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/tokens.h"

namespace dvk::test {

void start_archive_text(const std::string& text, const char* name)
{
    // The text is copied into a static string that outlives the call, so the opened bytes stay in
    // place until the next call overwrites the string.
    static std::string held;
    held = text;
    open_archive_bytes(name, held);
}

void start_archive_file(const ScratchDir& dir, const std::string& text, const char* name)
{
    static int serial = 0;
    // Each call writes a new file (archive1, archive2 and so on) instead of overwriting an earlier
    // one.
    std::string file = "archive" + std::to_string(++serial);
    dir.write(file, text);
    open_archive.input = std::fopen((dir / file).c_str(), "r");
    if (open_archive.input == nullptr) throw std::runtime_error("cannot open " + file);
    open_archive.name = name;
    reset_lexer();
}

std::string trunk_archive(const std::vector<std::string>& texts)
{
    std::size_t n = texts.size();
    std::string archive =
        "head\t1." + std::to_string(n) + ";\naccess;\nsymbols;\nlocks; strict;\n\n";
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
    if (open_archive.input != nullptr) std::fclose(open_archive.input);
    open_archive.input = nullptr;
    // Only the archive, the echo and tracked memory are reset here. Quiet mode and the error count
    // are left as they are.
    set_echo_output(nullptr);
    release_tracked();
}

}  // namespace dvk::test
