// Test helpers: scratch folders that clean up after themselves, file
// helpers, and a runner that starts a program and collects what it did.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dvk::test {

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a file relative to the folder, making its parent folders.
    void write(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names of the plain files directly in the folder, sorted.
    std::vector<std::string> files() const;

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& contents);
// Writes `contents` over the file's first bytes without cutting it first, so
// that a program reading the file while it changes never meets its end early.
void overwrite_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

struct RunOptions {
    std::filesystem::path cwd;                              // empty: inherit
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::string stdin_text;                                 // fed on standard input
    std::string stdout_file;     // when set, standard output goes to this file instead
    bool stdout_append = false;  // stdout_file is appended to (">>"), not emptied first (">")
    // When set, standard output goes into a pipe that this command (searched
    // on PATH) reads; what it writes is `out`.
    std::vector<std::string> stdout_reader;
    std::string stderr_file;  // when set, standard error goes to this file instead
    int signal_after_ms = 0;  // when set, send `signal` to the child after this delay
    int signal = 0;
    bool signal_program_only = false;  // the program alone, not everything it runs
    // When set, a guard against a hang: the child and what it runs are
    // killed if the child is still running after this delay.
    int kill_after_ms = 0;
    // When set, called once the output read so far holds `output_mark`, and
    // only then is the rest read: a program whose output is larger than a
    // pipe holds is then kept writing until the call has returned.
    std::string output_mark;
    std::function<void()> on_output_mark;
};

struct RunResult {
    int status = -1;  // exit code, or 128 + signal number
    std::string out;
    std::string err;
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// How a test's standard output reaches a file of a folder: by the file's own
// name, or through a symbolic or a hard link named "out" made beside it.
enum class OutputRoute { Named, SymbolicLink, HardLink };
// The name to open as standard output to reach `target` (relative to `dir`)
// by `route`; the link is made here.
std::string output_route(const ScratchDir& dir, const std::string& target, OutputRoute route);

// A built program of the project, by name (dvkdiff, dvkmerge, revout, merge).
std::string program_path(const std::string& name);
// The folder of stand-in programs (revout.exe, diff.exe, merge.exe).
std::string standin_dir();
std::string source_dir();
// The file that the test's own PATH finds for a program, or an empty path.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace dvk::test
