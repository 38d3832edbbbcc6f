// The common body of the stand-ins for the programs that the drivers start.
// A stand-in appends one line to the file named by DVK_STANDIN_LOG: its
// argument list as given, then " <" and " >" with the files that its standard
// input and output are, when those are plain files (relative to the working
// folder when inside it). Then, steered by environment variables named after
// it (DVK_REVOUT_..., DVK_DIFF_..., DVK_MERGE_...):
//   _IGNORE    a signal number that it ignores from its start
//   _LINK      "name:target": replaces the file `name` with a symbolic link
//              to `target`, as someone planting a link in the folder would
//   _OUTPUT    text written to standard output
//   _PARENT_SIGNAL  a signal number that it sends the program that started it
//   _SIGNAL    a signal number that it sends itself
//   _SLEEP_MS  a pause before it ends, for tests that interrupt a run
//   _REPLACE   "name:text": puts a new file with that text in the place of
//              `name` in one step, as merge does
//   _REWRITE   "name:text": writes that text over the file `name` itself,
//              emptied first, as `cat new > name` does
//   _STATUS    its exit status; a comma-separated list gives the status of
//              each call in turn (counted in the log), the last one repeating
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace standin {

inline std::string variable(const std::string& prefix, const char* suffix)
{
    const char* value = std::getenv((prefix + suffix).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

// The plain file behind a descriptor, or an empty text.
inline std::string file_of_descriptor(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    char target[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<std::size_t>(n));
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        std::string here = std::string(cwd) + "/";
        if (path.compare(0, here.size(), here) == 0) path.erase(0, here.size());
    }
    return path;
}

// How many calls of this program the log already holds.
inline int earlier_calls(const std::string& log, const std::string& program)
{
    std::ifstream in(log);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.compare(0, program.size() + 1, program + " ") == 0 || line == program) ++count;
    return count;
}

inline int status_for_call(const std::string& list, int call)
{
    if (list.empty()) return 0;
    std::stringstream items(list);
    std::string item;
    std::string chosen;
    for (int i = 0; std::getline(items, item, ','); ++i) {
        chosen = item;
        if (i == call) break;
    }
    return std::atoi(chosen.c_str());
}

inline int run(const char* name, int argc, char** argv)
{
    std::string prefix = std::string("DVK_") + name + "_";
    std::string log = variable("DVK_STANDIN_", "LOG");
    int call = 0;
    if (!log.empty()) {
        call = earlier_calls(log, argv[0]);
        std::string line = argv[0];
        for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
        std::string input = file_of_descriptor(0);
        std::string output = file_of_descriptor(1);
        if (!input.empty()) line += " <" + input;
        if (!output.empty()) line += " >" + output;
        std::ofstream out(log, std::ios::app);
        out << line << '\n';
    }
    std::string ignored = variable(prefix, "IGNORE");
    if (!ignored.empty()) signal(std::atoi(ignored.c_str()), SIG_IGN);
    std::string link = variable(prefix, "LINK");
    if (auto colon = link.find(':'); colon != std::string::npos) {
        std::string linked = link.substr(0, colon);
        if (unlink(linked.c_str()) != 0 ||
            symlink(link.substr(colon + 1).c_str(), linked.c_str()) != 0)
            return 98;
    }
    std::string text = variable(prefix, "OUTPUT");
    if (!text.empty() && write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return 99;
    std::string parent_signal = variable(prefix, "PARENT_SIGNAL");
    if (!parent_signal.empty()) kill(getppid(), std::atoi(parent_signal.c_str()));
    std::string signal_number = variable(prefix, "SIGNAL");
    if (!signal_number.empty()) raise(std::atoi(signal_number.c_str()));
    std::string sleep_ms = variable(prefix, "SLEEP_MS");
    if (!sleep_ms.empty()) {
        long ms = std::atol(sleep_ms.c_str());
        timespec pause{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {}
    }
    std::string replace = variable(prefix, "REPLACE");
    if (auto colon = replace.find(':'); colon != std::string::npos) {
        std::string replaced = replace.substr(0, colon);
        std::ofstream(replaced + ".new") << replace.substr(colon + 1);
        if (std::rename((replaced + ".new").c_str(), replaced.c_str()) != 0) return 97;
    }
    std::string rewrite = variable(prefix, "REWRITE");
    if (auto colon = rewrite.find(':'); colon != std::string::npos) {
        std::ofstream out(rewrite.substr(0, colon), std::ios::binary | std::ios::trunc);
        if (!(out << rewrite.substr(colon + 1))) return 96;
    }
    return status_for_call(variable(prefix, "STATUS"), call);
}

}  // namespace standin
