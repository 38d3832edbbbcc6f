// Made-up histories of several files, for testing the export's shape: a
// seeded series of check-ins on the trunk, on branches and on branches of
// branches, with what each check-in saw, turned into the export's file
// records or into archives. Everything lives in the returned record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/export_plan.h"

namespace dvk::test {

// How far apart the revisions of one check-in may be dated for the export.
constexpr std::int64_t generated_window = 60;

struct GeneratedRevision {
    std::string number;
    std::int64_t time = 0;
    std::size_t check_in = 0;
    int line = 0;            // 0 for the trunk, else the branch
    std::int64_t base = -1;  // the revision of the file it was made from, or -1
};

struct GeneratedBranch {
    std::string name;  // br1, br2, ...
    int depth = 3;     // 5 for a branch of a branch
    // For each file: the revision it sprouts from, or -1 when the file is not
    // on the branch; the branch number; its revisions, oldest first.
    std::vector<std::int64_t> sprout;
    std::vector<std::string> number;
    std::vector<std::vector<std::size_t>> revisions;
    std::vector<std::size_t> joined;  // for each file on it: the check-ins made by then
};

// A symbolic name on one revision of some files, given once the first
// `made_after` check-ins were made.
struct GeneratedTag {
    std::string name;  // t1, t2, ...
    std::size_t made_after = 0;
    std::vector<std::int64_t> revision;  // for each file, or -1
};

struct GeneratedFile {
    std::string path;  // f0.c, f1.c, ...
    std::vector<GeneratedRevision> revisions;
    std::vector<std::size_t> trunk;  // oldest first
};

struct GeneratedCheckIn {
    int line = 0;
    std::string author;
    std::string log;
    std::int64_t time = 0;                                  // of its earliest revision
    std::vector<std::pair<std::size_t, std::size_t>> made;  // file and revision
    // For each file, the revision on the check-in's line that it saw: -1 for
    // none yet, -2 for a file not on the branch then.
    std::vector<std::int64_t> saw;
};

struct GeneratedHistory {
    // Plain histories have a log of their own for every check-in and dates
    // that follow the order of the check-ins, all revisions of one check-in
    // dated alike; the others reuse logs and have check-ins dated earlier
    // than those before them, and revisions of a check-in seconds apart.
    bool plain = true;
    std::vector<GeneratedFile> files;       // with at least one revision each
    std::vector<GeneratedBranch> branches;  // index 0 is unused: the trunk
    std::vector<GeneratedCheckIn> check_ins;
    std::vector<GeneratedTag> tags;
};

GeneratedHistory generate_history(std::uint64_t seed);
// Adds tags to a history: given at random moments, each names the latest
// revision of the trunk in most files, and an older one in others.
void add_tags(GeneratedHistory& history, std::uint64_t seed);
// The history as it stood once its first `count` check-ins (at least one)
// were made: their revisions, and the branches and tags given by then.
GeneratedHistory history_after(const GeneratedHistory& history, std::size_t count);

// The file as the export reads it from its archive.
ExportFile export_file(const GeneratedHistory& history, std::size_t file);
// The file's archive: each revision's text is "<path> <number>\n".
std::string archive_text(const GeneratedHistory& history, std::size_t file);
std::string revision_text(const GeneratedHistory& history, std::size_t file, std::size_t revision);

}  // namespace dvk::test
