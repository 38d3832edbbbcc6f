// Feeds arbitrary bytes to the marks record's reader as a record's text.
// Every input must end in a message or in marks; marks that were read must
// be written as a record that reads back to the same marks, since the next
// run reads what this one wrote.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/diagnostics.h"
#include "lib/export_marks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dvk;
    static bool silenced = false;
    if (!silenced) fuzz::silence_diagnostics();
    silenced = true;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ExportMarks marks;
    if (setjmp(fuzz::fatal_exit) == 0 && parse_export_marks(text, "marks", marks)) {
        std::string written = export_marks_text(marks);
        ExportMarks again;
        if (!parse_export_marks(written, "marks", again) || export_marks_text(again) != written)
            __builtin_trap();
    }
    diagnostics.error_count = 0;
    return 0;
}
