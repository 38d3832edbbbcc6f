// Feeds arbitrary revision arguments to the revision entry points over a
// fixed archive with branches, symbols and a default branch: expansion,
// selection with date, author and state filters, and the number
// comparisons. The input's words (cut at NUL bytes) are the revision
// argument, the date, the author, the state and a second number; a missing
// word is null.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_numbers.h"
#include "lib/selection.h"
#include "lib/tokens.h"

namespace {

constexpr char archive_text[] =
    "head 2.1;\nbranch 1.2.1;\naccess;\n"
    "symbols rel:1.2 french:1.2.1 gone:3.1 trunk:1 magic:1.2.0.2 deep:1.2.1.1.1 zero:0;\n"
    "locks joe:1.2.1.1; strict;\ncomment @# @;\n\n"
    "2.1\ndate 2024.03.01.00.00.00; author ann; state Rel;\nbranches;\nnext 1.3;\n\n"
    "1.3\ndate 99.01.03.00.00.00; author joe; state Exp;\nbranches;\nnext 1.2;\n\n"
    "1.2\ndate 99.01.02.00.00.00; author joe; state Exp;\nbranches 1.2.1.1 1.2.2.1;\nnext 1.1;\n\n"
    "1.1\ndate 99.01.01.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "1.2.1.1\ndate 99.02.01.00.00.00; author bob; state Exp;\nbranches 1.2.1.1.1.1;\nnext 1.2.1.2;\n\n"
    "1.2.1.2\ndate 99.02.02.00.00.00; author bob; state Rel;\nbranches;\nnext ;\n\n"
    "1.2.1.1.1.1\ndate 99.02.03.00.00.00; author ann; state Exp;\nbranches;\nnext ;\n\n"
    "1.2.2.1\ndate 2000.01.01.00.00.00; author joe; state Exp;\nbranches;\nnext ;\n\n"
    "desc\n@@\n";

constexpr std::size_t word_count = 5;

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static fuzz::CommandLine line;
    static GrowBuffer expanded;
    static GrowBuffer scratch;
    fuzz::make_command_line(line, "revision", data, size);
    const char* words[word_count] = {};
    for (std::size_t i = 0; i < word_count && i + 1 < line.words.size(); ++i)
        words[i] = line.argv[i + 1];
    const char* argument = words[0];
    const char* other = words[4];

    // The comparisons take any text and never report.
    if (sign(compare_numbers(argument, other)) != -sign(compare_numbers(other, argument)))
        __builtin_trap();
    if (compare_numbers(argument, argument) != 0) __builtin_trap();
    // One field past the end, but a few fields are enough to walk every way.
    constexpr int field_limit = 8;
    int fields = count_fields(argument);
    for (int n = 1; n <= fields + 1 && n <= field_limit; ++n) {
        if (compare_field(argument, other, n) != -compare_field(other, argument, n))
            __builtin_trap();
        compare_leading_fields(argument, other, n);
        make_partial_number(scratch, argument, n);
    }
    take_branch_number(argument, scratch);

    open_archive.name = "DVK/f.c%v";
    open_archive.input = fuzz::open_bytes(reinterpret_cast<const unsigned char*>(archive_text),
                                          sizeof archive_text - 1);
    diagnostics.error_count = 0;
    if (setjmp(fuzz::fatal_exit) == 0) {
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        if (argument != nullptr) resolve_symbol(argument);
        if (expand_revision(argument, expanded) != 0) {
            DeltaPathElement* path = nullptr;
            select_revision(expanded.data, nullptr, nullptr, nullptr, path);
            path = nullptr;
            select_revision(expanded.data, words[1], words[2], words[3], path);
        }
    }
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    release_tracked();
    diagnostics.error_count = 0;
    return 0;
}
