// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

extern char** environ;

namespace dvk::platform {

static_assert(SIGHUP == hangup_signal && SIGINT == interrupt_signal && SIGQUIT == quit_signal &&
                  SIGPIPE == pipe_signal && SIGTERM == termination_signal &&
                  SIGXFSZ == file_size_signal,
              "signal numbers are passed through unchanged");

// --- failures arranged by tests ------------------------------------------------

namespace {

// The kinds of call that a test can make fail, in the order of their names.
enum class Call { Open, Write, Rename, Sync, Map, List };

}  // namespace

#ifdef DVK_FAILURE_SEAM

namespace {

constexpr const char* call_names[] = {"open", "write", "rename", "sync", "map", "list"};
constexpr std::size_t call_kinds = std::size(call_names);

struct ErrorName {
    const char* name;
    int code;
};
constexpr ErrorName error_names[] = {
    {"EACCES", EACCES},        {"EPERM", EPERM},   {"EIO", EIO},       {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT},        {"EROFS", EROFS},   {"EFBIG", EFBIG},   {"EXDEV", EXDEV},
    {"EBUSY", EBUSY},          {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},        {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM}, {"EINVAL", EINVAL},
    {"EOPNOTSUPP", EOPNOTSUPP}};

struct Failure {
    Call call = Call::Open;
    unsigned long use = 0;  // the use that fails, from 1
    int code = 0;
};

// The failures arranged and how often each kind of call has been used.
struct Seam {
    Failure failures[16];
    std::size_t failure_count = 0;
    unsigned long uses[call_kinds] = {};
};
Seam seam;

// A whole number of up to 9 digits that the text holds to its end.
bool read_count(std::string_view text, unsigned long& value)
{
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

bool read_failure(std::string_view item, Failure& failure)
{
    std::size_t first = item.find(':');
    std::size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    std::string_view call = item.substr(0, first);
    std::string_view use = item.substr(first + 1, second - first - 1);
    std::string_view code = item.substr(second + 1);
    const auto* named = std::find(std::begin(call_names), std::end(call_names), call);
    if (named == std::end(call_names)) return false;
    failure.call = static_cast<Call>(named - std::begin(call_names));
    if (!read_count(use, failure.use) || failure.use == 0) return false;
    for (const ErrorName& e : error_names) {
        if (code == e.name) failure.code = e.code;
    }
    unsigned long number = 0;
    if (failure.code == 0 && read_count(code, number)) failure.code = static_cast<int>(number);
    return failure.code > 0;
}

// Counts a use of a kind of call: the code arranged for this use, else 0.
int arranged_failure(Call call)
{
    unsigned long use = ++seam.uses[static_cast<std::size_t>(call)];
    for (std::size_t i = 0; i < seam.failure_count; ++i) {
        const Failure& f = seam.failures[i];
        if (f.call == call && f.use == use) return f.code;
    }
    return 0;
}

// Whether a failure of a write is arranged: only then do streams write
// through the counted call.
bool write_failure_arranged()
{
    for (std::size_t i = 0; i < seam.failure_count; ++i) {
        if (seam.failures[i].call == Call::Write) return true;
    }
    return false;
}

// A program takes its failures from the environment as it starts, and the
// programs that it runs do not inherit them.
const bool failures_taken = [] {
    const char* plan = std::getenv("DVK_FAIL");
    if (plan == nullptr) return false;
    if (!arrange_failures(plan)) {
        constexpr char message[] = "DVK_FAIL: not a list of call:use:code\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(2);
    }
    unsetenv("DVK_FAIL");
    return true;
}();

}  // namespace

bool arrange_failures(const char* plan)
{
    seam = Seam{};
    std::string_view rest = plan;
    // Each comma is followed by another failure.
    for (bool more = !rest.empty(); more;) {
        std::size_t end = rest.find(',');
        more = end != std::string_view::npos;
        if (seam.failure_count == std::size(seam.failures) ||
            !read_failure(rest.substr(0, end), seam.failures[seam.failure_count])) {
            seam = Seam{};
            return false;
        }
        ++seam.failure_count;
        if (more) rest.remove_prefix(end + 1);
    }
    return true;
}

#else

namespace {

constexpr int arranged_failure(Call) { return 0; }
constexpr bool write_failure_arranged() { return false; }

}  // namespace

#endif

const char* error_text(int code) { return std::strerror(code); }

OpenFailure classify_open_failure(int code)
{
    // A missing "DVK" directory and a "DVK" that is a plain file both mean
    // the archive is not there, so the plain directory is tried next.
    if (code == ENOENT || code == ENOTDIR) return OpenFailure::NoSuchFile;
    if (code == EEXIST) return OpenFailure::InUse;
    return OpenFailure::Other;
}

int error_out_of_range() { return ERANGE; }
int error_no_such_file() { return ENOENT; }
int error_out_of_memory() { return ENOMEM; }
int error_file_exists() { return EEXIST; }
int error_not_supported() { return EOPNOTSUPP; }
int error_bad_address() { return EFAULT; }

// The code of a failed call whose result says only that it failed. The
// system does not promise to set errno for every failure: 0 would then pass
// for success, so an unknown failure reads as an input/output error.
static int failure_code() { return errno != 0 ? errno : EIO; }

// 0 when a call that reports failure as -1 succeeded, else its code.
static int code_of(int result) { return result == -1 ? failure_code() : 0; }

const char* environment_value(const char* name) { return std::getenv(name); }

int stream_descriptor(std::FILE* stream) { return fileno(stream); }

// The stdio calls below report failure by a null stream alone.
static int stream_result(std::FILE* opened, std::FILE*& stream)
{
    stream = opened;
    return opened != nullptr ? 0 : failure_code();
}

// A stream that writes through write_all, so that a write failure arranged
// by a test reaches a stream's writes too; made only when one is arranged.
static ssize_t counted_write(void* cookie, const char* bytes, std::size_t count)
{
    int code = write_all(*static_cast<int*>(cookie), bytes, count);
    if (code == 0) return static_cast<ssize_t>(count);
    errno = code;
    return -1;
}

static int counted_seek(void* cookie, off64_t* offset, int whence)
{
    off64_t place = lseek64(*static_cast<int*>(cookie), *offset, whence);
    if (place < 0) return -1;
    *offset = place;
    return 0;
}

static int counted_close(void* cookie)
{
    int fd = *static_cast<int*>(cookie);
    delete static_cast<int*>(cookie);
    return close(fd);
}

static std::FILE* counted_stream(int fd, const char* mode)
{
    if (fd < 0) return nullptr;
    cookie_io_functions_t calls{nullptr, counted_write, counted_seek, counted_close};
    std::FILE* stream = fopencookie(new int(fd), mode, calls);
    return stream;
}

static bool is_writing_mode(const char* mode) { return mode[0] == 'w' || mode[0] == 'a'; }

int stream_on_descriptor(int fd, const char* mode, std::FILE*& stream)
{
    errno = 0;
    if (write_failure_arranged() && is_writing_mode(mode))
        return stream_result(counted_stream(fd, mode), stream);
    return stream_result(fdopen(fd, mode), stream);
}

int open_stream(const char* name, const char* mode, std::FILE*& stream)
{
    if (int code = arranged_failure(Call::Open)) return stream = nullptr, code;
    errno = 0;
    return stream_result(std::fopen(name, mode), stream);
}

int open_temporary_stream(std::FILE*& stream)
{
    errno = 0;
    return stream_result(std::tmpfile(), stream);
}

int open_descriptor(const char* name, OpenMode mode, int& fd, unsigned permission)
{
    if (int code = arranged_failure(Call::Open)) return fd = -1, code;
    if (mode == OpenMode::WriteCreateTruncate) {
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(permission));
        return code_of(fd);
    }
    // A named pipe would hold the open until someone writes to it; opened
    // without waiting, it is found out by its file type instead.
    int flags = mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY;
    fd = open(name, flags | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return code_of(fd);
}

int close_descriptor(int fd) { return code_of(close(fd)); }

int hold_file(const char* name, int& fd)
{
    if (int code = arranged_failure(Call::Open)) return fd = -1, code;
#ifdef O_PATH
    fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    // Without a way to open a link itself, a link cannot be held.
    fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
    return code_of(fd);
}

int duplicate_descriptor(int fd, int& copy)
{
    copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return code_of(copy);
}

int empty_descriptor(int fd)
{
    if (ftruncate(fd, 0) != 0) return failure_code();
    return rewind_descriptor(fd);
}

int rewind_descriptor(int fd) { return lseek(fd, 0, SEEK_SET) == 0 ? 0 : failure_code(); }

void write_descriptor(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

int write_all(int fd, const char* bytes, std::size_t count, std::size_t& written)
{
    written = 0;
    if (int code = arranged_failure(Call::Write)) return code;
    while (written < count) {
        ssize_t n = write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, const char* bytes, std::size_t count)
{
    std::size_t written = 0;
    return write_all(fd, bytes, count, written);
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_closed_pipe(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    // The writing end of a pipe without readers polls as an error at once,
    // without a write that would raise SIGPIPE.
    pollfd entry{fd, POLLOUT, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

bool is_appending(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_APPEND) != 0;
}

static void fill_status(const struct stat& st, FileStatus& status)
{
    status.mode = st.st_mode;
    status.link_count = st.st_nlink;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.size = static_cast<unsigned long long>(st.st_size);
    status.modification_time_ns =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    status.change_time_ns =
        static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

int status_of_descriptor(int fd, FileStatus& status)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return failure_code();
    fill_status(st, status);
    return 0;
}

int status_of_name(const char* name, FileStatus& status)
{
    struct stat st {};
    if (stat(name, &st) != 0) return failure_code();
    fill_status(st, status);
    return 0;
}

int status_of_link(const char* name, FileStatus& status)
{
    struct stat st {};
    if (lstat(name, &st) != 0) return failure_code();
    fill_status(st, status);
    return 0;
}

namespace {

// Rounds of waiting for a file's times to grow old before its status is
// taken as it stands.
constexpr int settle_rounds = 20;
constexpr long long nanoseconds_per_second = 1000000000;
// However fine the timer, a write of a large archive takes some
// milliseconds to copy its bytes.
constexpr long long least_settle_ns = 10000000;
constexpr long long settle_ticks = 4;

long long nanoseconds(const timespec& time)
{
    return static_cast<long long>(time.tv_sec) * nanoseconds_per_second + time.tv_nsec;
}

// The clock that stamps file times, read to its tick: stamping a file takes
// the time as the timer last left it.
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t file_clock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t file_clock = CLOCK_REALTIME;
#endif

long long file_clock_now()
{
    timespec now{};
    clock_gettime(file_clock, &now);
    return nanoseconds(now);
}

// How old a file's latest time must be before no write that set it can
// still be copying: a few timer ticks.
long long settle_time()
{
    timespec tick{};
    if (clock_getres(file_clock, &tick) != 0) return least_settle_ns;
    return std::max(least_settle_ns, settle_ticks * nanoseconds(tick));
}

void sleep_for(long long duration_ns)
{
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(duration_ns / nanoseconds_per_second);
    pause.tv_nsec = static_cast<long>(duration_ns % nanoseconds_per_second);
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

}  // namespace

int settled_status_of_descriptor(int fd, FileStatus& status)
{
    int code = status_of_descriptor(fd, status);
    if (code != 0) return code;
    const long long settle = settle_time();
    for (int round = 0; round < settle_rounds; ++round) {
        long long latest = std::max(status.modification_time_ns, status.change_time_ns);
        long long age = file_clock_now() - latest;
        if (age >= settle) return 0;
        sleep_for(settle - age);
        code = status_of_descriptor(fd, status);
        if (code != 0) return code;
    }
    return 0;
}

bool same_file(const FileStatus& a, const FileStatus& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool same_unchanged_file(const FileStatus& a, const FileStatus& b)
{
    return same_file(a, b) && a.size == b.size &&
           a.modification_time_ns == b.modification_time_ns && a.change_time_ns == b.change_time_ns;
}

bool is_regular_file(const FileStatus& status) { return S_ISREG(status.mode); }
bool is_symbolic_link(const FileStatus& status) { return S_ISLNK(status.mode); }
bool is_directory(const FileStatus& status) { return S_ISDIR(status.mode); }
unsigned write_permission_bits() { return S_IWUSR | S_IWGRP | S_IWOTH; }
unsigned owner_write_bit() { return S_IWUSR; }
unsigned execute_permission_bits() { return S_IXUSR | S_IXGRP | S_IXOTH; }

int remove_file(const char* name) { return ::unlink(name) == 0 ? 0 : failure_code(); }

int make_directory(const char* name, unsigned permission)
{
    return mkdir(name, static_cast<mode_t>(permission)) == 0 ? 0 : failure_code();
}

int remove_directory(const char* name) { return rmdir(name) == 0 ? 0 : failure_code(); }

// Removes what the open folder `fd` holds, folders within `depth` levels
// below it included. Entries are listed again until a listing removes
// nothing, since a listing that goes on while entries go may pass some by.
static void empty_folder(int fd, int depth)
{
    alignas(dirent64) char listing[2048];
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0) return;
        for (;;) {
            ssize_t length = getdents64(fd, listing, sizeof listing);
            if (length <= 0) break;
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (unlinkat(fd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth == 0) continue;
                int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) continue;
                empty_folder(inner, depth - 1);
                close(inner);
                if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
}

void remove_folder_tree(const char* name)
{
    const int saved = errno;
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // Deeper than any folder that the programs make holds.
        constexpr int deepest = 32;
        empty_folder(fd, deepest);
        close(fd);
        rmdir(name);
    }
    errno = saved;
}

// A second name, then the first one gone.
static int link_then_unlink(const char* from, const char* to)
{
    if (::link(from, to) != 0) return failure_code();
    ::unlink(from);
    return 0;
}

int rename_file(const char* from, const char* to)
{
    if (int code = arranged_failure(Call::Rename)) return code;
    return std::rename(from, to) == 0 ? 0 : failure_code();
}

int rename_without_replacing(const char* from, const char* to)
{
    if (int code = arranged_failure(Call::Rename)) return code;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // The system or the file system without the flag.
    if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(from, to);
    return failure_code();
}

int exchange_files(const char* first, const char* second)
{
    if (int code = arranged_failure(Call::Rename)) return code;
    if (renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0) return 0;
    if (errno == EINVAL || errno == ENOSYS) return EOPNOTSUPP;
    return failure_code();
}

int rename_by_link(const char* from, const char* to)
{
    if (int code = arranged_failure(Call::Rename)) return code;
    return link_then_unlink(from, to);
}

int list_directory(const char* name, void (*visit)(const char* entry, void* context), void* context)
{
    if (int code = arranged_failure(Call::List)) return code;
    DIR* folder = opendir(name);
    if (folder == nullptr) return errno;
    // readdir gives null both at the end and on failure; only the error
    // number tells them apart.
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(folder);
        if (entry == nullptr) break;
        const char* entry_name = entry->d_name;
        if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
        visit(entry_name, context);
    }
    int error = errno;
    closedir(folder);
    return error;
}

int resolve_links(const char* name, std::string& resolved)
{
    char* path = realpath(name, nullptr);
    if (path == nullptr) return failure_code();
    resolved = path;
    std::free(path);
    return 0;
}

int current_directory(char* buffer, std::size_t size)
{
    if (::getcwd(buffer, size) != nullptr) return 0;
    return failure_code();
}

// --- the process's state ---------------------------------------------------

namespace {

// The mapping that map_file made, and the status of its file then. The
// handler of lost pages reads the bytes, the size and the flag.
struct Mapping {
    const char* volatile bytes = nullptr;
    volatile std::size_t size = 0;
    volatile sig_atomic_t cut = 0;
    FileStatus status;
    // Told of every write to the file that ends while it is mapped, also
    // one that began before: a write stamps the file's times as it starts,
    // so its end shows nowhere else. -1 where the times tell enough (see
    // map_file) or the system cannot tell.
    int writes_fd = -1;
};

// What this layer keeps of the process for the run, one instance. Signal
// handlers read the running child and the mapping: those members are
// volatile, each read and written whole, and the flag that a handler sets is
// a sig_atomic_t. Nothing here has a destructor, so that a handler that runs
// while the program's statics are destroyed still finds it whole.
struct Process {
    // The child that spawn_and_wait is waiting for, 0 when there is none. It
    // is cleared before the ended child is reaped, so it never names a
    // process that may have been replaced by another.
    volatile pid_t running_child = 0;
    Mapping mapping;  // at most one at a time
    // Set before the handler of lost pages, which reads it, is installed.
    std::size_t page_size = 0;
    bool lost_pages_handled = false;
    bool lease_breaks_handled = false;
};
static_assert(std::is_trivially_destructible_v<Process>, "signal handlers read it until the end");

Process process;

// What find_program hands out, until its next call; one instance. No
// handler reads it.
struct Answers {
    std::string program_path;
};

Answers answers;

}  // namespace

// --- program search --------------------------------------------------------

static bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A name with a "/" is used as given; otherwise the directories of PATH are
// searched in order. An empty entry (an empty PATH, a stray ":") is skipped,
// so the current directory is searched only where PATH names it as ".".
// In each directory the name as written comes before the name without
// ".exe", so that PATH order decides between "diff" and "diff.exe".
const char* find_program(const char* name)
{
    std::string& found = answers.program_path;
    found.clear();
    std::string wanted = name;
    constexpr std::string_view exe = ".exe";
    std::string bare;
    if (wanted.size() > exe.size() && wanted.ends_with(exe))
        bare = wanted.substr(0, wanted.size() - exe.size());

    if (wanted.find('/') != std::string::npos) {
        for (const std::string& candidate : {wanted, bare}) {
            if (!candidate.empty() && is_executable_file(candidate)) {
                found = candidate;
                break;
            }
        }
        return found.c_str();
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) return found.c_str();
    std::string_view entries = path;
    for (std::size_t start = 0; start <= entries.size();) {
        std::size_t end = entries.find(':', start);
        if (end == std::string_view::npos) end = entries.size();
        std::string directory(entries.substr(start, end - start));
        start = end + 1;
        if (directory.empty()) continue;
        for (const std::string& candidate : {wanted, bare}) {
            if (candidate.empty()) continue;
            std::string file = directory + "/" + candidate;
            if (is_executable_file(file)) {
                found = file;
                return found.c_str();
            }
        }
    }
    return found.c_str();
}

static void stop_signal_set(sigset_t& set)
{
    sigemptyset(&set);
    for (int s : stop_signals) sigaddset(&set, s);
}

// spawn_and_wait, with the ended child's resource use when `usage` is set.
static int spawn_and_reap(const char* const* argv, int input_fd, int output_fd,
                          struct rusage* usage)
{
    std::string path = find_program(argv[0]);
    if (path.empty()) return -1;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);

    // The child starts with the default actions for the signals that the
    // parent catches, and keeps those that the parent inherited as ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : stop_signals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Stop signals wait until the child is known as the running child, so
    // that a handler can pass each of them on; the child starts with the
    // signal mask the parent had before.
    sigset_t blocked, previous;
    stop_signal_set(blocked);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    posix_spawnattr_setsigmask(&attributes, &previous);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = 0;
    int rc = posix_spawn(&child, path.c_str(), &actions, &attributes,
                         const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc == 0) process.running_child = child;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) return -1;

    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) break;
    }
    process.running_child = 0;
    int status = 0;
    struct rusage ignored {};
    while (wait4(child, &status, 0, usage != nullptr ? usage : &ignored) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return killed_by_signal + WTERMSIG(status);
    return -1;
}

int spawn_and_wait(const char* const* argv, int input_fd, int output_fd)
{
    return spawn_and_reap(argv, input_fd, output_fd, nullptr);
}

int spawn_and_time(const char* const* argv, int input_fd, int output_fd,
                   std::uint64_t& cpu_microseconds)
{
    struct rusage usage {};
    int status = spawn_and_reap(argv, input_fd, output_fd, &usage);
    auto microseconds = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000 +
               static_cast<std::uint64_t>(t.tv_usec);
    };
    cpu_microseconds = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    return status;
}

void signal_running_child(int signal)
{
    pid_t child = process.running_child;
    if (child > 0) kill(child, signal);
}

void wait_for_running_child()
{
    pid_t child = process.running_child;
    if (child <= 0) return;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

[[noreturn]] void exit_now(int status) { _exit(status); }

bool install_handler_unless_ignored(int signal, void (*handler)(int))
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    sigaction(signal, &ignore, &previous);
    if (previous.sa_handler == SIG_IGN) return false;
    struct sigaction catching {};
    catching.sa_handler = handler;
    sigemptyset(&catching.sa_mask);
    sigaction(signal, &catching, nullptr);
    return true;
}

// --- new files, permission bits and memory streams ---------------------------

int create_new_file(const char* name, unsigned permission, int& fd)
{
    if (int code = arranged_failure(Call::Open)) return fd = -1, code;
    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
              static_cast<mode_t>(permission));
    return code_of(fd);
}

unsigned permission_bits(const FileStatus& status) { return status.mode & 07777; }

int set_permission_bits(int fd, unsigned permission)
{
    return code_of(fchmod(fd, static_cast<mode_t>(permission)));
}

int sync_descriptor(int fd)
{
    if (int code = arranged_failure(Call::Sync)) return code;
    return code_of(fsync(fd));
}

int try_lock_file(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return failure_code();
    }
    return 0;
}

int error_lock_held() { return EWOULDBLOCK; }

int open_memory_output(char** text, std::size_t* length, std::FILE*& stream)
{
    errno = 0;
    return stream_result(open_memstream(text, length), stream);
}

void free_memory_text(char* text) { std::free(text); }

// --- reading a file through memory -----------------------------------------

// The page size, asked of the system on first need.
static std::size_t known_page_size()
{
    if (process.page_size == 0) process.page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return process.page_size;
}

// A file cut shorter while mapped makes reading its lost pages raise SIGBUS.
// Those pages, from the one touched to the end, are replaced by pages of
// NUL bytes, so that reading goes on and the reader can report the loss
// instead of the process dying. Any other SIGBUS keeps its default action:
// the handler steps aside and the access faults again.
static void fill_lost_pages(int, siginfo_t* info, void*)
{
    Mapping& mapping = process.mapping;
    const char* base = mapping.bytes;
    std::size_t size = mapping.size;
    const std::size_t page = process.page_size;
    const auto* at = static_cast<const char*>(info->si_addr);
    if (base != nullptr && at >= base && at < base + size) {
        const char* from = base + static_cast<std::size_t>(at - base) / page * page;
        void* place = const_cast<char*>(from);
        std::size_t length = static_cast<std::size_t>(base + size - from);
        if (mmap(place, length, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
            MAP_FAILED) {
            mapping.cut = 1;
            return;
        }
    }
    signal(SIGBUS, SIG_DFL);
}

// A descriptor that is told of each write to the open file `fd` from now
// on, or -1 when none can be had (the system's limit on watches, say). The
// file is named through the process's own descriptor, so that the watch is
// on the file that is open, whatever name it has now.
static int watch_writes(int fd)
{
    int writes_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (writes_fd < 0) return -1;
    std::string own_name = "/proc/self/fd/" + std::to_string(fd);
    if (inotify_add_watch(writes_fd, own_name.c_str(), IN_MODIFY) < 0) {
        close(writes_fd);
        return -1;
    }
    return writes_fd;
}

// Whether a write to the mapped file has ended since the watch began.
static bool writes_seen(int writes_fd)
{
    if (writes_fd < 0) return false;
    alignas(inotify_event) char events[sizeof(inotify_event) + 256];
    return read(writes_fd, events, sizeof events) > 0;
}

// A writer's open that breaks the lease of no_writer_now waits the moment
// until the lease goes; the signal that tells of the break only has to do
// no harm.
static void lease_broken(int) {}

// Whether no one has the open file `fd` open for writing, and so no write to
// it is under way: the system grants a read lease only then. The lease goes
// at once. False also where the file system grants none.
static bool no_writer_now(int fd)
{
    if (!process.lease_breaks_handled) {
        struct sigaction action {};
        action.sa_handler = lease_broken;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGIO, &action, nullptr) != 0) return false;
        process.lease_breaks_handled = true;
    }
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

// Whether every write that starts from now on must move the file's times
// away from `status`: its times are older than a write could leave them
// unmoved (see settled_status_of_descriptor), and its file system keeps
// times finer than a second (a change time without a fraction of a second
// is taken for coarse times: the system sets that time itself).
static bool later_writes_move_times(const FileStatus& status)
{
    long long latest = std::max(status.modification_time_ns, status.change_time_ns);
    return status.change_time_ns % nanoseconds_per_second != 0 &&
           file_clock_now() - latest >= settle_time();
}

int map_file(int fd, const FileStatus& status, const char*& bytes)
{
    unmap_file();
    if (int code = arranged_failure(Call::Map)) return code;
    // Other calls find the page size too: the handler has a flag of its own.
    known_page_size();
    if (!process.lost_pages_handled) {
        process.lost_pages_handled = true;
        struct sigaction action {};
        action.sa_sigaction = fill_lost_pages;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    }
    auto size = static_cast<std::size_t>(status.size);
    void* place = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (place == MAP_FAILED) return errno;
    Mapping& mapping = process.mapping;
    mapping.status = status;
    mapping.size = size;
    mapping.bytes = static_cast<const char*>(place);
    // A kernel drops a watch slowly (the process that closes one waits for
    // it, at exit too), so it is started only where the file's times cannot
    // tell every write: while someone has the file open for writing, a write
    // may have begun before its times were read.
    if (!later_writes_move_times(status) || !no_writer_now(fd))
        mapping.writes_fd = watch_writes(fd);
    bytes = static_cast<const char*>(place);
    return 0;
}

void unmap_file()
{
    Mapping& mapping = process.mapping;
    const char* base = mapping.bytes;
    if (base == nullptr) return;
    mapping.bytes = nullptr;
    munmap(const_cast<char*>(base), mapping.size);
    mapping.size = 0;
    mapping.cut = 0;
    if (mapping.writes_fd >= 0) close(mapping.writes_fd);
    mapping.writes_fd = -1;
}

bool is_mapped(const char* byte)
{
    const char* base = process.mapping.bytes;
    return base != nullptr && byte >= base && byte < base + process.mapping.size;
}

FileChange mapped_file_change(int fd)
{
    const Mapping& mapping = process.mapping;
    const FileStatus& then = mapping.status;
    FileStatus now;
    if (mapping.bytes == nullptr || status_of_descriptor(fd, now) != 0 || !same_file(now, then))
        return FileChange::None;
    if (now.size < then.size) return FileChange::CutShort;
    // A name removed or added moves the change time too: a check-in that puts
    // a new file in the place of the one being read does that to it, and
    // leaves its bytes as they were.
    bool only_names = now.link_count != then.link_count;
    if (mapping.cut != 0 || now.size != then.size || writes_seen(mapping.writes_fd) ||
        now.modification_time_ns != then.modification_time_ns ||
        (now.change_time_ns != then.change_time_ns && !only_names))
        return FileChange::Changed;
    return FileChange::None;
}

void release_mapped_pages(const char* from, const char* to)
{
    const char* base = process.mapping.bytes;
    if (base == nullptr || from < base || to > base + process.mapping.size || to <= from) return;
    const std::size_t page = process.page_size;
    std::size_t first = (static_cast<std::size_t>(from - base) + page - 1) / page * page;
    std::size_t end = static_cast<std::size_t>(to - base) / page * page;
    if (end > first) madvise(const_cast<char*>(base + first), end - first, MADV_DONTNEED);
}

// --- memory -------------------------------------------------------------------

void provide_pages(void* start, std::size_t length)
{
#ifdef MADV_POPULATE_WRITE
    const std::size_t page = known_page_size();
    auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    auto end = (reinterpret_cast<std::uintptr_t>(start) + length) / page * page;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}

}  // namespace dvk::platform
