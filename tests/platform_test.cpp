// The platform's one error convention: a call that fails returns the
// system's own code for that failure (never -1, never 0) and leaves its
// out-parameter empty; a call that succeeds returns 0, whatever the system
// call under it returned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/process.h"

namespace dvk::platform {
namespace {

using test::ScratchDir;

struct FailureCase {
    const char* what;
    std::function<int()> call;  // checks its own out-parameter
    int code;
};

TEST(PlatformErrors, EachFailureGivesTheSystemsCodeAndNoResult)
{
    ScratchDir dir;
    dir.write("file", "text");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    std::filesystem::create_symlink("file", dir / "link");
    auto at = [&](const char* name) { return (dir / name).string(); };

    const FailureCase cases[] = {
        {"open a missing file",
         [&] {
             int fd = 7;
             int code = open_descriptor(at("missing").c_str(), OpenMode::Read, fd);
             EXPECT_EQ(fd, -1);
             return code;
         },
         error_no_such_file()},
        {"open a folder for writing",
         [&] {
             int fd = 7;
             int code = open_descriptor(at("folder").c_str(), OpenMode::ReadWrite, fd);
             EXPECT_EQ(fd, -1);
             return code;
         },
         EISDIR},
        {"write through a link",
         [&] {
             int fd = 7;
             int code = open_descriptor(at("link").c_str(), OpenMode::WriteCreateTruncate, fd);
             EXPECT_EQ(fd, -1);
             return code;
         },
         ELOOP},
        {"create a file that exists",
         [&] {
             int fd = 7;
             int code = create_new_file(at("file").c_str(), 0600, fd);
             EXPECT_EQ(fd, -1);
             return code;
         },
         error_file_exists()},
        {"create a file where a dangling link is",
         [&] {
             int fd = 7;
             return create_new_file(at("dangling").c_str(), 0600, fd);
         },
         error_file_exists()},
        {"create a file in a missing folder",
         [&] {
             int fd = 7;
             return create_new_file(at("missing/file").c_str(), 0600, fd);
         },
         error_no_such_file()},
        {"status of a dangling link's target",
         [&] {
             FileStatus status;
             return status_of_name(at("dangling").c_str(), status);
         },
         error_no_such_file()},
        {"status of a name under a plain file",
         [&] {
             FileStatus status;
             return status_of_link(at("file/x").c_str(), status);
         },
         ENOTDIR},
        {"status of a closed descriptor",
         [&] {
             FileStatus status;
             return status_of_descriptor(-1, status);
         },
         EBADF},
        {"rename a missing file",
         [&] { return rename_file(at("missing").c_str(), at("other").c_str()); },
         error_no_such_file()},
        {"remove a missing file", [&] { return remove_file(at("missing").c_str()); },
         error_no_such_file()},
        {"resolve a dangling link",
         [&] {
             std::string resolved = "kept";
             int code = resolve_links(at("dangling").c_str(), resolved);
             EXPECT_EQ(resolved, "kept");
             return code;
         },
         error_no_such_file()},
        {"open a stream on a missing file",
         [&] {
             std::FILE* stream = stdin;
             int code = open_stream(at("missing").c_str(), "r", stream);
             EXPECT_EQ(stream, nullptr);
             return code;
         },
         error_no_such_file()},
        {"a stream on a closed descriptor",
         [&] {
             std::FILE* stream = stdin;
             int code = stream_on_descriptor(-1, "r", stream);
             EXPECT_EQ(stream, nullptr);
             return code;
         },
         EBADF},
        {"copy a closed descriptor",
         [&] {
             int copy = 7;
             int code = duplicate_descriptor(-1, copy);
             EXPECT_EQ(copy, -1);
             return code;
         },
         EBADF},
        {"close a closed descriptor", [&] { return close_descriptor(-1); }, EBADF},
        {"empty a closed descriptor", [&] { return empty_descriptor(-1); }, EBADF},
        {"rewind a closed descriptor", [&] { return rewind_descriptor(-1); }, EBADF},
        {"list a missing folder",
         [&] {
             return list_directory(
                 at("missing").c_str(), [](const char*, void*) {}, nullptr);
         },
         error_no_such_file()},
        {"list a plain file",
         [&] {
             return list_directory(
                 at("file").c_str(), [](const char*, void*) {}, nullptr);
         },
         ENOTDIR},
        {"write to a closed descriptor", [&] { return write_all(-1, "x", 1); }, EBADF},
        {"a current folder too long for the buffer",
         [&] {
             char small[1];
             return current_directory(small, sizeof small);
         },
         error_out_of_range()},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
    }
    EXPECT_FALSE(dir.exists("missing"));
}

// Calls whose system call returns a descriptor, an offset or a pointer on
// success still return 0.
TEST(PlatformErrors, SuccessIsZero)
{
    ScratchDir dir;
    const std::string name = (dir / "made").string();
    int fd = -1;
    ASSERT_EQ(create_new_file(name.c_str(), 0600, fd), 0);
    EXPECT_GE(fd, 0);
    int copy = -1;
    EXPECT_EQ(duplicate_descriptor(fd, copy), 0);
    EXPECT_GT(copy, fd);
    write_descriptor(fd, "some text", 9);
    EXPECT_EQ(set_permission_bits(fd, 0640), 0);
    EXPECT_EQ(sync_descriptor(fd), 0);
    EXPECT_EQ(rewind_descriptor(copy), 0);
    EXPECT_EQ(empty_descriptor(fd), 0);
    FileStatus status;
    EXPECT_EQ(status_of_descriptor(fd, status), 0);
    EXPECT_EQ(permission_bits(status), 0640u);
    EXPECT_EQ(close_descriptor(copy), 0);
    std::FILE* stream = nullptr;
    EXPECT_EQ(stream_on_descriptor(fd, "r", stream), 0);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);

    std::string resolved;
    EXPECT_EQ(resolve_links(name.c_str(), resolved), 0);
    EXPECT_EQ(resolved, std::filesystem::canonical(name).string());
    EXPECT_EQ(rename_file(name.c_str(), (dir / "moved").c_str()), 0);
    EXPECT_EQ(status_of_link((dir / "moved").c_str(), status), 0);
    EXPECT_EQ(remove_file((dir / "moved").c_str()), 0);
    EXPECT_EQ(open_temporary_stream(stream), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(write_all(stream_descriptor(stream), "text", 4), 0);
    std::fclose(stream);
    int entries = 0;
    EXPECT_EQ(
        list_directory(
            dir.path().c_str(), [](const char*, void* n) { ++*static_cast<int*>(n); }, &entries),
        0);
    EXPECT_EQ(entries, 0);
}

// Both ways of moving a file to a new name: one step, and the two steps
// that the first falls back on. A name that is taken, even by a link that
// leads nowhere, is never replaced.
TEST(PlatformRename, AMoveToATakenNameReplacesNothing)
{
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        int (*move)(const char*, const char*);
    } ways[] = {{"rename_without_replacing", rename_without_replacing},
                {"rename_by_link", rename_by_link}};
    for (const auto& way : ways) {
        ScratchDir dir;
        dir.write("new", "new text");
        dir.write("taken", "old text");
        fs::create_symlink("nowhere", dir / "dangling");
        auto at = [&](const char* name) { return (dir / name).string(); };

        EXPECT_EQ(way.move(at("new").c_str(), at("taken").c_str()), error_file_exists())
            << way.what;
        EXPECT_EQ(way.move(at("new").c_str(), at("dangling").c_str()), error_file_exists())
            << way.what;
        EXPECT_EQ(dir.read("taken"), "old text") << way.what;
        EXPECT_EQ(fs::read_symlink(dir / "dangling"), "nowhere") << way.what;
        EXPECT_EQ(dir.read("new"), "new text") << way.what;

        EXPECT_EQ(way.move(at("new").c_str(), at("free").c_str()), 0) << way.what;
        EXPECT_EQ(dir.read("free"), "new text") << way.what;
        EXPECT_FALSE(dir.exists("new")) << way.what;
        EXPECT_EQ(way.move(at("new").c_str(), at("other").c_str()), ENOENT) << way.what;
    }
}

// Two names trade their files in one step; a missing one trades nothing.
TEST(PlatformRename, AnExchangeTradesTwoFilesWhole)
{
    ScratchDir dir;
    dir.write("a", "text of a");
    dir.write("b", "text of b");
    auto at = [&](const char* name) { return (dir / name).string(); };
    ASSERT_EQ(exchange_files(at("a").c_str(), at("b").c_str()), 0);
    EXPECT_EQ(dir.read("a"), "text of b");
    EXPECT_EQ(dir.read("b"), "text of a");
    EXPECT_EQ(exchange_files(at("a").c_str(), at("none").c_str()), ENOENT);
    EXPECT_EQ(dir.read("a"), "text of b");
}

TEST(PlatformFiles, OneOpenOfAFileHoldsItsLockUntilItIsClosed)
{
    ScratchDir dir;
    dir.write("file", "text");
    const std::string name = (dir / "file").string();
    int first = -1, second = -1;
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::Read, first), 0);
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::ReadWrite, second), 0);
    EXPECT_EQ(try_lock_file(first), 0);
    EXPECT_EQ(try_lock_file(first), 0);  // taking it again changes nothing
    EXPECT_EQ(try_lock_file(second), error_lock_held());
    EXPECT_EQ(close_descriptor(first), 0);
    EXPECT_EQ(try_lock_file(second), 0);
    close_descriptor(second);
}

TEST(PlatformFiles, AHeldFileKeepsItsIdentityFromAnyFileMadeInItsPlace)
{
    // A file removed and made anew under its name may get the same inode
    // number once nothing holds the old one; a held one keeps its own.
    ScratchDir dir;
    dir.write("file", "text");
    std::filesystem::create_symlink("file", dir / "link");
    const std::string name = (dir / "file").string();
    const std::string link = (dir / "link").string();
    int held = -1, held_link = -1;
    ASSERT_EQ(hold_file(name.c_str(), held), 0);
    ASSERT_EQ(hold_file(link.c_str(), held_link), 0);
    FileStatus before, link_before, now;
    ASSERT_EQ(status_of_descriptor(held, before), 0);
    ASSERT_EQ(status_of_descriptor(held_link, link_before), 0);
    EXPECT_TRUE(is_symbolic_link(link_before));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(remove_file(name.c_str()), 0);
        dir.write("file", "text");
        ASSERT_EQ(status_of_link(name.c_str(), now), 0);
        EXPECT_FALSE(same_file(before, now)) << i;
    }
    ASSERT_EQ(status_of_link(link.c_str(), now), 0);
    EXPECT_TRUE(same_unchanged_file(link_before, now));
    close_descriptor(held);
    close_descriptor(held_link);
}

TEST(PlatformFiles, AChangedFileIsTheSameFileButNotUnchanged)
{
    ScratchDir dir;
    dir.write("file", "text");
    const std::string name = (dir / "file").string();
    FileStatus before, now;
    ASSERT_EQ(status_of_name(name.c_str(), before), 0);
    ASSERT_EQ(status_of_name(name.c_str(), now), 0);
    EXPECT_TRUE(same_unchanged_file(before, now));
    std::filesystem::resize_file(name, 2);
    ASSERT_EQ(status_of_name(name.c_str(), now), 0);
    EXPECT_TRUE(same_file(before, now));
    EXPECT_FALSE(same_unchanged_file(before, now));
}

TEST(PlatformDescriptors, APipeIsClosedOnlyOnceEveryReaderHasGone)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int second_reader = -1;
    ASSERT_EQ(duplicate_descriptor(ends[0], second_reader), 0);
    EXPECT_FALSE(is_closed_pipe(ends[1]));
    close_descriptor(ends[0]);
    EXPECT_FALSE(is_closed_pipe(ends[1]));
    close_descriptor(second_reader);
    EXPECT_TRUE(is_closed_pipe(ends[1]));
    close_descriptor(ends[1]);

    ScratchDir dir;
    dir.write("file", "");
    int fd = -1;
    ASSERT_EQ(open_descriptor((dir / "file").c_str(), OpenMode::ReadWrite, fd), 0);
    EXPECT_FALSE(is_closed_pipe(fd));
    close_descriptor(fd);
    EXPECT_FALSE(is_closed_pipe(fd));
}

// A mapped file that someone cuts shorter: its lost pages read as NULs, a
// write from them fails where they begin and says how much went before, and
// the mapping's file tells that it was cut.
TEST(PlatformMapping, PagesCutAwayReadAsNulsAndCannotBeWritten)
{
    ScratchDir dir;
    const std::string name = (dir / "mapped").string();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    test::write_file(name, std::string(3 * page, 'x'));
    int fd = -1;
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::Read, fd), 0);
    FileStatus status;
    ASSERT_EQ(status_of_descriptor(fd, status), 0);
    const char* bytes = nullptr;
    ASSERT_EQ(map_file(fd, status, bytes), 0);
    EXPECT_EQ(mapped_file_change(fd), FileChange::None);
    EXPECT_TRUE(is_mapped(bytes) && is_mapped(bytes + 3 * page - 1));
    EXPECT_FALSE(is_mapped(bytes + 3 * page));

    std::filesystem::resize_file(name, page + 10);
    std::FILE* out = nullptr;
    ASSERT_EQ(open_temporary_stream(out), 0);
    std::size_t written = 0;
    EXPECT_EQ(write_all(stream_descriptor(out), bytes, 3 * page, written), error_bad_address());
    EXPECT_EQ(written, 2 * page);
    std::fclose(out);
    EXPECT_EQ(bytes[page + 9], 'x');
    EXPECT_EQ(bytes[page + 10], '\0');
    EXPECT_EQ(bytes[2 * page + 1], '\0');
    EXPECT_EQ(mapped_file_change(fd), FileChange::CutShort);
    unmap_file();
    EXPECT_EQ(mapped_file_change(fd), FileChange::None);
    EXPECT_FALSE(is_mapped(bytes));
    close_descriptor(fd);
}

// A write over the start of a file that stops within its copying after the
// first page, as a large write may be caught halfway, until finish() lets it
// go on. Its second page is served on demand by the test itself (the
// system's page-fault service for a process's own memory); `started` is
// false where the system does not give it.
struct StalledWrite {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    int faults = -1;
    char* area = nullptr;
    char* rest = nullptr;
    std::thread writer;
    bool started = false;

    StalledWrite(int fd, char fill)
    {
        faults = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
        if (faults < 0 || ioctl(faults, UFFDIO_API, &api) != 0) return;
        void* place =
            mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (place == MAP_FAILED) return;
        area = static_cast<char*>(place);
        rest = area + 2 * page;
        std::memset(area, fill, page);
        std::memset(rest, fill, page);
        uffdio_register second{};
        second.range = {reinterpret_cast<std::uintptr_t>(area + page), page};
        second.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (ioctl(faults, UFFDIO_REGISTER, &second) != 0) return;
        writer = std::thread([this, fd] { pwrite(fd, area, 2 * page, 0); });
        // Blocks until the write has copied its first page and waits for
        // the second.
        uffd_msg message{};
        started = read(faults, &message, sizeof message) == sizeof message;
    }
    void finish()
    {
        uffdio_copy copy{};
        copy.dst = reinterpret_cast<std::uintptr_t>(area + page);
        copy.src = reinterpret_cast<std::uintptr_t>(rest);
        copy.len = page;
        ioctl(faults, UFFDIO_COPY, &copy);
    }
    ~StalledWrite()
    {
        if (writer.joinable()) {
            finish();
            writer.join();
        }
        if (area != nullptr) munmap(area, 3 * page);
        if (faults >= 0) close(faults);
    }
};

// A write stamps the file's times as it begins: a reader that opens the
// file while the write is still copying notes times that are already final,
// and reads the start of the new bytes and the rest of the old. Once that
// write ends, the mapping's file tells that it changed.
TEST(PlatformMapping, AWriteThatBeganBeforeTheMappingAndEndsDuringItIsSeen)
{
    ScratchDir dir;
    const std::string name = (dir / "mapped").string();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    test::write_file(name, std::string(2 * page, 'o'));
    int write_fd = -1;
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::ReadWrite, write_fd), 0);
    StalledWrite stalled(write_fd, 'n');
    if (!stalled.started) GTEST_SKIP() << "no page-fault service for a process's own memory";

    int fd = -1;
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::Read, fd), 0);
    FileStatus status;
    ASSERT_EQ(settled_status_of_descriptor(fd, status), 0);
    const char* bytes = nullptr;
    ASSERT_EQ(map_file(fd, status, bytes), 0);
    EXPECT_EQ(bytes[0], 'n');
    EXPECT_EQ(bytes[page], 'o');
    stalled.finish();
    stalled.writer.join();
    EXPECT_EQ(mapped_file_change(fd), FileChange::Changed);
    unmap_file();
    close_descriptor(fd);
    close_descriptor(write_fd);
}

// The number of watches of writes that the process has open.
int open_write_watches()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().find("inotify") != std::string::npos) ++count;
    }
    return count;
}

// A file that no one has open for writing, and whose times have settled,
// tells every later write by its times: it is mapped without a watch. One
// that a writer holds open is watched, and so is one whose times are whole
// seconds, as a file system with coarse times keeps them.
TEST(PlatformMapping, AWatchOfWritesIsTakenOnlyWhereTheTimesCannotTellEveryWrite)
{
    ScratchDir dir;
    const std::string name = (dir / "mapped").string();
    test::write_file(name, "old bytes\n");
    int fd = -1;
    ASSERT_EQ(open_descriptor(name.c_str(), OpenMode::Read, fd), 0);
    FileStatus status;
    ASSERT_EQ(settled_status_of_descriptor(fd, status), 0);
    if (status.change_time_ns % 1000000000 == 0) GTEST_SKIP() << "coarse file times here";
    const char* bytes = nullptr;
    const int before = open_write_watches();

    ASSERT_EQ(map_file(fd, status, bytes), 0);
    bool leases = open_write_watches() == before;
    // A writer that comes now is not held up, and its write is seen.
    int write_fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(write_fd, 0) << std::strerror(errno);
    EXPECT_EQ(mapped_file_change(fd), FileChange::None);
    ASSERT_EQ(pwrite(write_fd, "new", 3, 0), 3);
    EXPECT_EQ(mapped_file_change(fd), FileChange::Changed);
    unmap_file();
    if (!leases) {
        close_descriptor(write_fd);
        close_descriptor(fd);
        GTEST_SKIP() << "no file leases here";
    }

    // While the writer holds the file open.
    ASSERT_EQ(settled_status_of_descriptor(fd, status), 0);
    ASSERT_EQ(map_file(fd, status, bytes), 0);
    EXPECT_EQ(open_write_watches(), before + 1);
    unmap_file();
    close_descriptor(write_fd);
    ASSERT_EQ(map_file(fd, status, bytes), 0);
    EXPECT_EQ(open_write_watches(), before);
    unmap_file();

    // Times of whole seconds.
    FileStatus coarse = status;
    coarse.change_time_ns -= coarse.change_time_ns % 1000000000;
    ASSERT_EQ(map_file(fd, coarse, bytes), 0);
    EXPECT_EQ(open_write_watches(), before + 1);
    unmap_file();
    EXPECT_EQ(open_write_watches(), before);
    close_descriptor(fd);
}

// Failures that a test arranges: the chosen use of a kind of call fails with
// the chosen code and does nothing; the uses before and after it go through.
struct ArrangedFailures {
    ~ArrangedFailures() { arrange_failures(""); }
};

TEST(PlatformArrangedFailures, OnlyTheChosenUseFailsAndDoesNothing)
{
    ArrangedFailures arranged;
    ScratchDir dir;
    for (const char* name : {"a", "b", "c"}) dir.write(name, name);
    std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    ASSERT_TRUE(arrange_failures("rename:2:EXDEV,sync:1:27,open:2:EACCES"));
    EXPECT_EQ(rename_file(a.c_str(), (dir / "a2").c_str()), 0);
    EXPECT_EQ(rename_file(b.c_str(), (dir / "b2").c_str()), EXDEV);
    EXPECT_EQ(rename_file(c.c_str(), (dir / "c2").c_str()), 0);
    EXPECT_TRUE(dir.exists("b"));
    EXPECT_FALSE(dir.exists("b2"));

    int fd = -1;
    ASSERT_EQ(open_descriptor(b.c_str(), OpenMode::ReadWrite, fd), 0);
    EXPECT_EQ(sync_descriptor(fd), 27);
    EXPECT_EQ(sync_descriptor(fd), 0);
    close_descriptor(fd);
    EXPECT_EQ(create_new_file((dir / "new").c_str(), 0600, fd), EACCES);
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(dir.exists("new"));

    // A new plan counts afresh.
    ASSERT_TRUE(arrange_failures("rename:1:EIO"));
    EXPECT_EQ(rename_file(b.c_str(), (dir / "b2").c_str()), EIO);
    EXPECT_EQ(rename_file(b.c_str(), (dir / "b2").c_str()), 0);
}

TEST(PlatformArrangedFailures, AStreamWritesThroughTheCountedCall)
{
    ArrangedFailures arranged;
    ScratchDir dir;
    ASSERT_TRUE(arrange_failures("write:2:ENOSPC"));
    int fd = -1;
    ASSERT_EQ(create_new_file((dir / "out").c_str(), 0600, fd), 0);
    std::FILE* stream = nullptr;
    ASSERT_EQ(stream_on_descriptor(fd, "w", stream), 0);
    std::fputs("first\n", stream);
    EXPECT_EQ(std::fflush(stream), 0);
    std::fputs("second\n", stream);
    EXPECT_EQ(std::fflush(stream), EOF);
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(stream);
    EXPECT_EQ(dir.read("out"), "first\n");
}

TEST(PlatformArrangedFailures, APlanNotOfTheFormArrangesNothing)
{
    ArrangedFailures arranged;
    for (const char* plan : {"rename", "rename:1", "rename:0:EIO", "rename:x:EIO", "rename:1:",
                             "rename:1:EWHAT", "rename:1:0", "move:1:EIO", "rename:1:EIO,",
                             "rename:1:EIO,,sync:1:EIO", "rename:1234567890:EIO"}) {
        EXPECT_FALSE(arrange_failures(plan)) << plan;
        EXPECT_EQ(rename_file("/nonexistent/a", "/nonexistent/b"), ENOENT) << plan;
    }
}

// A program takes its plan from DVK_FAIL as it starts; one it cannot read
// ends it before it does anything.
TEST(PlatformArrangedFailures, AProgramRefusesAPlanItCannotRead)
{
    test::RunResult r = test::run(test::program_path("merge"), {"-p", "a", "b", "c"},
                                  {.env = {{"DVK_FAIL", "rename"}}});
    EXPECT_EQ(r.err, "DVK_FAIL: not a list of call:use:code\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace dvk::platform
