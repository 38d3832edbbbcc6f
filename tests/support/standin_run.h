// Runs a driver as a whole process in a work folder, with the stand-ins for
// revout.exe, diff.exe and merge.exe first on PATH, and collects what they
// were called with (one line per call, as tests/standins/standin.h writes).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dvk::test {

struct DriverRun {
    RunResult result;
    std::string calls;  // the stand-ins' log, one line per call
};

// `env` sets stand-in variables (DVK_DIFF_STATUS and the like) or others;
// `options` gives the rest (its cwd and PATH are set here).
DriverRun run_driver(const std::string& program, const ScratchDir& work,
                     const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     RunOptions options = {});

// An archive of f.c with the revisions 1.1 to 1.3 on the trunk, rel naming
// 1.2. `header` goes between the symbols and the revision records (locks,
// strict, comment, expand); `head` is the first part of the header.
std::string sample_archive(const std::string& header = "locks;\n",
                           const std::string& head = "head 1.3;\n");

// A work folder with DVK/f.c%v and the working file f.c, in which a driver
// runs with the stand-ins.
struct DriverWork {
    ScratchDir dir;
    explicit DriverWork(const std::string& archive_text = sample_archive(),
                        const std::string& working_text = "working text\n");
    DriverRun run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env = {},
                  RunOptions options = {}) const;
    // What is left in the folder besides the working file and the DVK folder.
    std::vector<std::string> leftovers() const;
};

// A folder with only the named stand-ins, for runs where the others must be
// missing; PATH then names it alone.
std::string standin_subset_dir(const ScratchDir& holder, const std::vector<std::string>& standins);

}  // namespace dvk::test
