// Diagnostics and checked output: exact texts, counting, quiet mode, and
// output failures that end the program once, without looping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/diagnostics.h"
#include "lib/records.h"
#include "platform/platform.h"
#include "tests/support/archive_text.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using test::captured_stderr;
using testing::ExitedWithCode;
using testing::StrEq;

// The tests' fixture; the library's record of the reports is dvk::Diagnostics.
using Diagnostics = test::GlobalsTest;

// Only report_error advances diagnostics.error_count, so the two warnings leave it at one.
// warn_option_redefined('V') must print exactly the line that the formatted report_warning call
// prints.
TEST_F(Diagnostics, ErrorsCountAndWarningsDoNot)
{
    EXPECT_EQ(captured_stderr([] {
                  report_error("diff failed");
                  report_warning("redefinition of -%c option", 'V');
                  warn_option_redefined('V');
              }),
              "dvktest error: diff failed\n"
              "dvktest warning: redefinition of -V option\n"
              "dvktest warning: redefinition of -V option\n");
    EXPECT_EQ(diagnostics.error_count, 1u);
}

TEST_F(Diagnostics, ProgressIsSilencedOnlyInQuietMode)
{
    // Every report goes to stderr with the "dvktest" prefix and a kind word, while progress text
    // is printed bare and carries its own newline.
    EXPECT_EQ(captured_stderr([] {
                  // settings.quiet_mode is global state set inside the captured call. An error
                  // reported while it is set still appears; only progress text is dropped.
                  settings.quiet_mode = true;
                  report_progress("retrieving revision %s\n", "1.2");
                  report_error("still shown");
                  // The flag is read at each call, so progress after quiet mode is turned off
                  // again is printed.
                  settings.quiet_mode = false;
                  report_progress("retrieving revision %s\n", "1.3");
              }),
              "dvktest error: still shown\nretrieving revision 1.3\n");
}

TEST_F(Diagnostics, SystemErrorNamesTheFile)
{
    std::FILE* f = nullptr;
    std::string err = captured_stderr([&] {
        // open_stream hands back the error as an int and leaves the FILE pointer null on failure;
        // that code, not errno, is what report_system_error turns into text.
        int code = platform::open_stream("/nonexistent-dvk-dir/f.c", "r", f);
        // The message shows the name passed here ("f.c"), not the path that failed to open.
        report_system_error("f.c", code);
    });
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, "dvktest error: f.c: No such file or directory\n");
}

TEST_F(Diagnostics, TheStatusLineIsRewrittenAndWipedBeforeAReport)
{
    // Worked trace: "reading 10 of 500" is 17 characters. The 10-character "reading 11" is padded
    // with 7 spaces to cover the old text, and then rewritten so the cursor sits after it. Before
    // the warning, 10 spaces wipe the line. "done" is wiped with 4 spaces. The second clear prints
    // nothing because no status line is showing.
    EXPECT_EQ(captured_stderr([] {
                  show_status_line("reading %d of %d", 10, 500);
                  show_status_line("reading %d", 11);
                  report_warning("a warning");
                  show_status_line("done");
                  clear_status_line();
                  clear_status_line();
              }),
              "\rreading 10 of 500"
              "\rreading 11       \rreading 11"
              "\r          \r"
              "dvktest warning: a warning\n"
              "\rdone"
              "\r    \r");
}

// fatal_recovery runs after the fatal message line is finished. Because this hook exits with 7,
// the default "aborted" line never appears. EXPECT_EXIT runs each block in a child, so setting the
// hook does not leak into later tests.
TEST_F(Diagnostics, FatalReportsCanHandTheRunBack)
{
    // The message line is ended, and the hook decides what follows.
    auto hand_back = [] {
        std::fputs("handed back\n", stderr);
        std::_Exit(7);
    };
    EXPECT_EXIT(
        {
            diagnostics.fatal_recovery = hand_back;
            report_fatal("bad diff output: %s", "x1");
        },
        ExitedWithCode(7), StrEq("dvktest error: bad diff output: x1\nhanded back\n"));
    EXPECT_EXIT(
        {
            diagnostics.fatal_recovery = hand_back;
            test::start_archive_text("\n\nhead");
            report_archive_fatal("missing ';' after '%s'", "head");
        },
        ExitedWithCode(7), StrEq("dvktest: DVK/f.c%v:3: missing ';' after 'head'\nhanded back\n"));
    // A system fatal goes through the same hook, after its "name: reason" line.
    EXPECT_EXIT(
        {
            diagnostics.fatal_recovery = hand_back;
            report_system_fatal("f.c", platform::error_no_such_file());
        },
        ExitedWithCode(7), StrEq("dvktest error: f.c: No such file or directory\nhanded back\n"));
}

TEST_F(Diagnostics, FatalFormsEndWithTheAbortLine)
{
    // With no hook set, every fatal form adds "dvktest aborted" and exits with status 2.
    EXPECT_EXIT(report_fatal("out of memory"), ExitedWithCode(2),
                StrEq("dvktest error: out of memory\ndvktest aborted\n"));
    EXPECT_EXIT(
        {
            std::FILE* f = nullptr;
            report_system_fatal("f.c", platform::open_stream("/nonexistent-dvk-dir/f.c", "r", f));
        },
        ExitedWithCode(2),
        StrEq("dvktest error: f.c: No such file or directory\ndvktest aborted\n"));
    EXPECT_EXIT(
        {
            test::start_archive_text(std::string(16, '\n') + "head");
            report_archive_fatal("unexpected EOF");
        },
        ExitedWithCode(2), StrEq("dvktest: DVK/f.c%v:17: unexpected EOF\ndvktest aborted\n"));
    // report_archive_fatal_at takes the line number directly. 4000000000 is above the signed
    // 32-bit maximum and is still printed whole. The "%v" in open_archive.name is printed as text,
    // not read as a format directive.
    EXPECT_EXIT(
        {
            open_archive.name = "a%v";
            report_archive_fatal_at(4000000000u, "unknown character `%c'", '$');
        },
        ExitedWithCode(2),
        StrEq("dvktest: a%v:4000000000: unknown character `$'\ndvktest aborted\n"));
}

TEST(CheckedOutput, FailedStandardOutputIsOneFatalMessage)
{
    // Writes to /dev/full fail with "no space". The text may sit in the stdio buffer until
    // flush_output, yet exactly one fatal message must result.
    EXPECT_EXIT(
        {
            std::freopen("/dev/full", "w", stdout);
            checked_print(stdout, "%s", "some text that cannot be written");
            flush_output();
        },
        ExitedWithCode(2),
        StrEq("dvktest error: input/output error; is the file system full?\ndvktest aborted\n"));
}

TEST(CheckedOutput, FailedDiagnosticStreamEndsWithoutLooping)
{
    // Here stderr itself cannot be written. The report of that failure cannot be shown either, so
    // the program must still exit with 2 instead of reporting its own failed report again and
    // again.
    EXPECT_EXIT(
        {
            std::freopen("/dev/full", "w", stderr);
            report_error("cannot be shown");
        },
        ExitedWithCode(2), StrEq(""));
}

// A stream that collects what is written to it in memory.
struct MemoryStream {
    // bytes and size are declared before stream so they are initialised first. open_memstream then
    // stores the buffer and length in them, and a later initialiser would overwrite those values.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&bytes, &size);
    ~MemoryStream() { std::free(bytes); }
    // POSIX makes bytes and size valid only after a flush or close, so close must be called once
    // before the text is read. The destructor frees the buffer, which the caller owns after
    // fclose.
    std::string close()
    {
        std::fclose(stream);
        return std::string(bytes, size);
    }
};

TEST(CheckedOutput, CharacterFFIsNotAFailure)
{
    MemoryStream out;
    // A 0xFF byte must come back as 255, as fputc returns it, and not as a value that could be
    // mistaken for EOF.
    EXPECT_EQ(checked_put_char(0xFF, out.stream), 0xFF);
    EXPECT_EQ(out.close(), "\xFF");
}

TEST(CheckedOutput, CopyStreamCopiesEveryByte)
{
    // Size 0 checks that an empty input copies nothing. Size 1300 gives a longer run of bytes.
    for (std::size_t size : {0u, 1300u}) {
        std::string text(size, 'x');
        // Because 7 is odd, i*7 modulo 256 takes every byte value within the first 256 indices,
        // including NUL (i=0) and 0xFF (i=73). All are checked to survive the copy.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7);
        std::FILE* in = fmemopen(text.data(), text.size(), "r");
        MemoryStream out;
        copy_stream(in, out.stream);
        // The streamed size labels a failure with the case that produced it.
        EXPECT_EQ(out.close(), text) << size;
        std::fclose(in);
    }
}

// --- an archive changed while it is read -------------------------------------------

namespace fs = std::filesystem;

// A header over two pages, so that a cut can lose a whole page or only the
// end of the last one.
const std::string two_page_archive =
    "head 1.1;\naccess;\n" + std::string(6000, ' ') + "\nsymbols;\nlocks;\n";

std::string changed_report(const std::string& message)
{
    return "dvktest: DVK/f.c%v:1: " + message + "\ndvktest aborted\n";
}

// The archive file of the folder (start_archive_file makes one).
fs::path archive_file(const test::ScratchDir& dir) { return dir / dir.files().front(); }

// Writes `text` over the file itself, as `cat new > f.c%v` does.
void rewrite_in_place(const fs::path& file, const std::string& text)
{
    test::write_file(file, text);
}

using ArchiveChanges = test::GlobalsTest;

// what labels a failing case, and change is applied to the archive's path after the archive has
// been opened.
struct ArchiveChangeCase {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string message;  // empty: the archive counts as unchanged
};

TEST_F(ArchiveChanges, TheCheckComparesTheOpenArchiveWithItselfAtOpen)
{
    const std::string cut = "archive was cut short while it was read";
    const std::string changed = "archive changed while it was read";
    // two_page_archive is 18 + 6000 + 1 + 16 = 6035 bytes. Cutting 3 bytes keeps both 4096-byte
    // pages, while cutting 4096 leaves 1939 bytes on one page.
    const std::string& a = two_page_archive;
    const ArchiveChangeCase cases[] = {
        {"left alone", [](const fs::path&) {}, ""},
        // The name leads to a new file; the open one is as it was, but for
        // the name it lost.
        {"replaced under its name",
         [&](const fs::path& f) {
             test::write_file(f.string() + ".new", "other");
             // rename points the name at a new file. The open archive keeps its bytes, so the
             // check stays silent.
             fs::rename(f.string() + ".new", f);
         },
         ""},
        {"given a second name",
         [&](const fs::path& f) { fs::create_hard_link(f, f.string() + ".link"); }, ""},
        {"cut inside its last page", [&](const fs::path& f) { fs::resize_file(f, a.size() - 3); },
         cut},
        {"cut by a page", [&](const fs::path& f) { fs::resize_file(f, a.size() - 4096); }, cut},
        {"cut to nothing", [&](const fs::path& f) { fs::resize_file(f, 0); }, cut},
        {"rewritten, as long",
         [&](const fs::path& f) { rewrite_in_place(f, "head 1.2" + a.substr(8)); }, changed},
        {"rewritten, longer", [&](const fs::path& f) { rewrite_in_place(f, a + a); }, changed},
        {"rewritten, shorter", [&](const fs::path& f) { rewrite_in_place(f, "head 1.2;\n"); }, cut},
        {"given another modification time",
         [&](const fs::path& f) {
             // Only the modification time moves back an hour; the bytes stay the same, yet the
             // archive counts as changed.
             fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
         },
         changed},
        // Only its change time tells.
        {"given other permission bits",
         [&](const fs::path& f) {
             // Adding owner_exec leaves both the bytes and the modification time as they were.
             fs::permissions(f, fs::perms::owner_exec, fs::perm_options::add);
         },
         changed},
    };
    for (const ArchiveChangeCase& c : cases) {
        test::ScratchDir dir;
        // Cases that must stay silent run in this process, so test::close_archive has to end the
        // open archive before the next case reuses the globals.
        if (c.message.empty()) {
            test::start_archive_file(dir, a);
            c.change(archive_file(dir));
            EXPECT_EQ(captured_stderr([] { check_archive_whole(); }), "") << c.what;
            test::close_archive();
            continue;
        }
        // Cases that must fail run inside an EXPECT_EXIT child, so the open archive and the exit
        // never reach this process. Each case gets a fresh ScratchDir.
        EXPECT_EXIT(
            {
                test::start_archive_file(dir, a);
                c.change(archive_file(dir));
                check_archive_whole();
            },
            ExitedWithCode(2), StrEq(changed_report(c.message)))
            << c.what;
    }
}

// Whatever the reader makes of bytes that someone changed, and a write that
// fails because the bytes it was to write are gone, the change is the report.
TEST_F(ArchiveChanges, TheChangeIsReportedInPlaceOfWhatItCaused)
{
    // These stand for a parse error and a failed write that the change could have caused. Each one
    // must give way to the change report.
    const std::function<void()> failures[] = {
        [] { report_archive_fatal("unterminated string"); },
        [] { report_archive_fatal("missing '%s' keyword", "text"); },
        [] { report_io_failure(); },
    };
    for (const auto& fail : failures) {
        test::ScratchDir cut_dir, rewritten_dir;
        // Cutting 237 bytes keeps 5798 bytes, so the cut stays inside the last page.
        EXPECT_EXIT(
            {
                test::start_archive_file(cut_dir, two_page_archive);
                fs::resize_file(archive_file(cut_dir), two_page_archive.size() - 237);
                fail();
            },
            ExitedWithCode(2), StrEq(changed_report("archive was cut short while it was read")));
        // The archive is rewritten one byte longer, which reads as a change, not a cut.
        EXPECT_EXIT(
            {
                test::start_archive_file(rewritten_dir, two_page_archive);
                rewrite_in_place(archive_file(rewritten_dir), two_page_archive + "x");
                fail();
            },
            ExitedWithCode(2), StrEq(changed_report("archive changed while it was read")));
    }
    // Unchanged, each says what it says.
    test::ScratchDir dir, other_dir;
    EXPECT_EXIT(
        {
            test::start_archive_file(dir, two_page_archive);
            report_archive_fatal("unterminated string");
        },
        ExitedWithCode(2), StrEq(changed_report("unterminated string")));
    // Left unchanged, the I/O failure prints the general "is the file system full?" error instead
    // of an archive report.
    EXPECT_EXIT(
        {
            test::start_archive_file(other_dir, two_page_archive);
            report_io_failure();
        },
        ExitedWithCode(2),
        StrEq("dvktest error: input/output error; is the file system full?\ndvktest aborted\n"));
}

}  // namespace
}  // namespace dvk
