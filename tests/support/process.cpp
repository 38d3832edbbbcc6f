// Test helpers: scratch folders and the process runner.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The parent's environment, which child_environment takes as the base that RunOptions::env then
// edits.
extern char** environ;

namespace dvk::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X's in this buffer in place and creates the folder with owner-only
    // access, so `pattern` holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "dvktest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // canonical resolves any symbolic links in the temporary directory's path, so path_ is the
    // folder's real location.
    path_ = fs::canonical(pattern);
}

ScratchDir::~ScratchDir()
{
    // Every step reports errors through this code instead of throwing, so the destructor never
    // throws, even for a folder already gone.
    std::error_code ignored;
    // Read-only folders made by a test must not stop the clean-up.
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& contents) const
{
    fs::path target = path_ / name;
    fs::create_directories(target.parent_path());
    write_file(target, contents);
}

std::string ScratchDir::read(const std::string& name) const { return read_file(path_ / name); }

bool ScratchDir::exists(const std::string& name) const
{
    // symlink_status looks at a link itself, so a symbolic link whose target is missing still
    // counts as existing.
    return fs::exists(fs::symlink_status(path_ / name));
}

std::vector<std::string> ScratchDir::files() const
{
    std::vector<std::string> names;
    // Not recursive, so subfolders and their files are left out; is_regular_file follows links, so
    // a link to a plain file is listed.
    for (auto& entry : fs::directory_iterator(path_))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const fs::path& path, const std::string& contents)
{
    // trunc empties an existing file first; a file that cannot be opened leaves the stream failed,
    // which the check below turns into an exception.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void overwrite_file(const fs::path& path, const std::string& contents)
{
    // Without trunc this opens only an existing file, and bytes past contents.size() stay as they
    // were; a missing file fails the open and so throws.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened yields nothing to copy, so it reads as an empty string with no
    // error.
    contents << in.rdbuf();
    return contents.str();
}

namespace {

// Parent entries are split at the first '=', so values may hold '='; entries without one are
// dropped. Example: parent PATH=/bin and HOME=/h, env {PATH: "/x", HOME: nullopt} gives just
// PATH=/x. The map keeps one entry per name, sorted.
std::vector<std::string> child_environment(const RunOptions& options)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [name, value] : options.env) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> list;
    for (auto& [name, value] : merged) list.push_back(name + "=" + value);
    return list;
}

long long now_ms()
{
    timespec ts{};
    // The monotonic clock is not moved by changes to the wall clock, so deadlines measured with it
    // keep their length. Example: 5 s and 250000000 ns give 5250.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options)
{
    // Index 0 of each pipe is its read end: the child reads in_pipe[0] and writes the [1] ends of
    // out_pipe and err_pipe.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    // Both vectors are built before fork, and the strings they point into live until run returns;
    // argv[0] is the program's path itself.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // With a reader, the child writes into reader_pipe, and the reader takes that as its standard
    // input and writes into out_pipe.
    int reader_pipe[2] = {-1, -1};
    pid_t reader = -1;
    if (!options.stdout_reader.empty()) {
        if (pipe(reader_pipe) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> reader_words = options.stdout_reader;
        std::vector<char*> reader_argv;
        for (auto& w : reader_words) reader_argv.push_back(w.data());
        reader_argv.push_back(nullptr);
        reader = fork();
        if (reader == 0) {
            dup2(reader_pipe[0], 0);
            dup2(out_pipe[1], 1);
            // A pipe's read end only sees its end once every write end is closed, so no extra copy
            // of any end may stay open here.
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0],
                           err_pipe[1], reader_pipe[0], reader_pipe[1]})
                close(fd);
            // execvp searches the inherited PATH; 127 reports a reader that could not be started.
            execvp(reader_argv[0], reader_argv.data());
            _exit(127);
        }
    }

    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a signal reaches the child and whatever
        // it runs, as a terminal's interrupt reaches a foreground job.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        // A created file gets mode 0600; stdout_append picks appending over emptying.
        if (!options.stdout_file.empty()) {
            int fd = open(options.stdout_file.c_str(),
                          O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC), 0600);
            dup2(fd, 1);
        } else if (reader_pipe[1] >= 0) {
            dup2(reader_pipe[1], 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        if (!options.stderr_file.empty()) {
            int fd = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
        } else {
            dup2(err_pipe[1], 2);
        }
        // reader_pipe's ends stay -1 when there is no reader, hence the check.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                       reader_pipe[0], reader_pipe[1]})
            if (fd >= 0) close(fd);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE below, so
        // default handling is restored for the child.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // A folder that cannot be entered ends the child with 127, the same code as a program that
        // cannot be run.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // No PATH search here: `program` must be a path, and the child gets the merged
        // environment.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes the ends it does not use, so out and err reach their end once the child
    // and reader close theirs and the loop below can finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    for (int fd : reader_pipe)
        if (fd >= 0) close(fd);

    // Feed standard input, then close it so the child sees its end.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a child that closed its input makes write fail instead of killing the
    // test, and feeding stops early.
    std::size_t fed = 0;
    while (fed < options.stdin_text.size()) {
        ssize_t n =
            write(in_pipe[1], options.stdin_text.data() + fed, options.stdin_text.size() - fed);
        if (n <= 0) break;
        fed += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);

    RunResult result;
    // Deadlines are absolute monotonic times, 0 meaning none: at 5000 ms, signal_after_ms 200
    // gives 5200.
    long long signal_at = options.signal_after_ms > 0 ? now_ms() + options.signal_after_ms : 0;
    long long kill_at = options.kill_after_ms > 0 ? now_ms() + options.kill_after_ms : 0;
    // -pid reaches the whole group made by setpgid; clearing kill_at makes the kill fire once and
    // lets waitpid block afterwards.
    auto kill_when_due = [&] {
        if (kill_at != 0 && now_ms() >= kill_at) {
            kill(-pid, SIGKILL);
            kill_at = 0;
        }
    };
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    bool mark_met = false;
    while (open_count > 0) {
        // poll waits for the nearer deadline, or forever when there is none: a signal due in 150
        // ms and a kill in 80 ms give 80.
        int timeout = -1;
        if (signal_at != 0) timeout = static_cast<int>(std::max(0LL, signal_at - now_ms()));
        if (kill_at != 0) {
            int until_kill = static_cast<int>(std::max(0LL, kill_at - now_ms()));
            timeout = timeout < 0 ? until_kill : std::min(timeout, until_kill);
        }
        int ready = poll(fds, 2, timeout);
        kill_when_due();
        if (ready < 0 && errno == EINTR) continue;
        if (signal_at != 0 && now_ms() >= signal_at) {
            kill(options.signal_program_only ? pid : -pid, options.signal);
            signal_at = 0;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed writer can show as POLLHUP alone; read then returns 0, and that stream is
            // closed and counted out.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
            // The whole output so far is searched, so a mark split across two reads is still
            // found.
            if (i == 0 && !mark_met && options.on_output_mark &&
                result.out.find(options.output_mark) != std::string::npos) {
                mark_met = true;
                options.on_output_mark();
            }
        }
    }
    // Output ended before the delay ran out: the signal is still sent, once its time has come.
    if (signal_at != 0) {
        long long wait_ms = signal_at - now_ms();
        if (wait_ms > 0) usleep(static_cast<useconds_t>(wait_ms * 1000));
        kill(options.signal_program_only ? pid : -pid, options.signal);
    }
    int status = 0;
    for (;;) {
        // While a kill is pending, waitpid is polled every millisecond so the kill can fire;
        // otherwise it blocks.
        pid_t ended = waitpid(pid, &status, kill_at != 0 ? WNOHANG : 0);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (ended == 0) {
            usleep(1000);
            kill_when_due();
        }
    }
    // Death by signal becomes 128 plus its number: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The reader is reaped after the child and its status is dropped.
    if (reader > 0) {
        while (waitpid(reader, &status, 0) < 0 && errno == EINTR) {}
    }
    return result;
}

std::string output_route(const ScratchDir& dir, const std::string& target, OutputRoute route)
{
    // Each linked route makes "out" in the folder, so a folder can take only one of them; Named
    // makes no link.
    fs::path out = dir / "out";
    if (route == OutputRoute::SymbolicLink) fs::create_symlink(dir / target, out);
    if (route == OutputRoute::HardLink) fs::create_hard_link(dir / target, out);
    return (route == OutputRoute::Named ? dir / target : out).string();
}

std::string program_path(const std::string& name) { return std::string(DVK_BIN_DIR) + "/" + name; }
std::string standin_dir() { return DVK_STANDIN_DIR; }
std::string source_dir() { return DVK_SOURCE_DIR; }

fs::path find_on_path(const std::string& name)
{
    // An empty PATH entry, or an unset PATH, gives a bare name, tried against the current folder.
    // Example: "/a::/b" tries /a/name, name, then /b/name, returning the first that access finds
    // executable.
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (std::size_t start = 0;;) {
        std::size_t end = path.find(':', start);
        fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

}  // namespace dvk::test
