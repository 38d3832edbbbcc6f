// The export's plan: the histories of many files gathered as plain records,
// grouped into commits on git branches, with the refs that the symbolic
// names become, and written as fast-import commands. Everything is owned by
// the plan records, which the caller keeps for the run.
//
// Rules (the manual page of dvkexport says the same to users):
// - Each line of development is one git branch, shared by every file with a
//   line of that name. Its commits are its check-ins: revisions of one
//   author and log, dated at most `window` seconds after the earliest of
//   them, one of each file. The revisions are taken by date, then path, a
//   revision never before the one it was made from; each joins the first
//   check-in of its author and log that it may join without a commit
//   having to come both before and after another, or starts one. A commit
//   has its earliest revision's date, and their author and log.
// - A commit comes after the commits of the revisions that its own were made
//   from; within that, the earliest date goes first, then the lowest path.
//   The order depends on the revisions alone: a history cut at any moment
//   gives the commits of the whole one, unless revisions checked in after
//   the cut join a check-in from before it or are dated before its commits.
// - Lines are written trunk first, then by depth and name, a line as soon as
//   every revision it grows from is in a commit. A branch grows from the
//   latest commit that holds one of the revisions it grows from; when that
//   commit does not hold them all, a commit of its own sets the branch's
//   files to them first.
// - A tag names one revision in each of its files; a line without revisions
//   names the revisions it grows from (its own commit, when one is needed,
//   is the branch start that its first check-in will grow from). The ref goes to the latest commit
//   holding one of them when that commit holds all of them; otherwise to a
//   commit of its own, made on that one, that sets the files to them.
// - Another name of a line is a ref to the line's last commit.
// - A line whose name is too long for a git ref (an automatic "dvk-" name
//   many levels deep) goes to "dvk-long-1", "dvk-long-2", ... in the order
//   of the names. A tag with the name of a branch goes to "<name>-tag" (or
//   "<name>-tag-2", ..., the first that no other ref has), and the branch
//   keeps the name. Both are reported as warnings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/authors_map.h"
#include "lib/fast_import.h"

namespace dvk {

// One archive's history as the export takes it.
struct ExportFile {
    struct Revision {
        std::string number;
        std::int64_t time = 0;  // seconds since 1970, UTC
        std::string author;
        std::string log;
        std::uint64_t blob = 0;  // the mark of its text in the stream
    };
    struct Line {
        std::string name;  // its git branch
        int depth = 1;     // the field count of its branch number; 1 for the trunk
        std::vector<std::uint32_t> revisions;  // oldest first
        std::int64_t sprout = -1;              // the revision it grows from; -1 for the trunk
    };
    std::string path;  // in the git tree
    bool executable = false;
    std::vector<Revision> revisions;
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::uint32_t>> tags;  // name and revision
    std::vector<std::pair<std::string, std::string>>
        aliases;  // another name of a line, and the line's
};

struct ExportPlan {
    struct Revision {
        std::uint32_t file = 0;
        std::int64_t time = 0;
        std::uint32_t author = 0;  // in authors
        std::uint32_t log = 0;     // in logs
        std::uint64_t blob = 0;
        std::string number;
    };
    struct LineFile {
        std::uint32_t file = 0;
        std::vector<std::uint32_t> revisions;  // in revisions, oldest first
        std::int64_t sprout = -1;
    };
    struct Line {
        std::string name;
        int depth = 1;
        std::vector<LineFile> files;
    };
    std::vector<std::string> paths;  // of each file, in the order added
    std::vector<bool> executable;
    std::vector<Revision> revisions;
    std::vector<std::string> authors;
    std::vector<std::string> logs;
    std::unordered_map<std::string, std::uint32_t> author_ids;
    std::unordered_map<std::string, std::uint32_t> log_ids;
    std::vector<Line> lines;
    std::map<std::string, std::uint32_t> line_ids;
    std::map<std::string, std::vector<std::uint32_t>> tags;  // name and the revisions it names
    std::vector<std::pair<std::string, std::string>> aliases;
    // Who the authors are in git, by login; without it, or for a login that
    // it lacks, "login <login>". The caller's, kept while the plan is written.
    const AuthorsMap* identities = nullptr;
};

// Adds a file to the plan; files are best added in path order, which then
// orders the changes of a commit.
void add_file(ExportPlan& plan, const ExportFile& file);

struct PlannedCommit {
    // A check-in's revisions; the files of a branch set to the revisions it
    // grows from, before its first check-in; or the files set to the
    // revisions that a tag or a branch without revisions names.
    enum class Kind { check_in, branch_start, names };
    Kind kind = Kind::check_in;
    std::string ref;  // "refs/heads/main", "refs/tags/v1", ...
    // The commit it grows from when that is not the previous one on its ref:
    // an index into the commits, or -1.
    std::int64_t parent = -1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>>
        changes;  // file and revision, in file order
    std::uint32_t author = 0;
    std::int64_t time = 0;
    std::uint32_t log = 0;  // in the plan's logs
};

struct PlannedRef {
    std::string ref;
    std::size_t commit = 0;
};

struct PlannedExport {
    std::vector<PlannedCommit> commits;  // in the order they are written
    std::vector<PlannedRef> refs;        // set after them
};

// Plans the commits and refs by the rules above. The messages of the commits
// that set files to named revisions are added to the plan's logs; names that cannot be kept are
// reported as warnings.
PlannedExport plan_export(ExportPlan& plan, std::int64_t window);

// Checks that what earlier runs exported (the revisions whose blobs have
// marks up to `last_exported_mark`) is planned now as it was then: each
// commit that a run over those revisions alone would make is among the
// planned commits, on the same parent. A history in which revisions checked
// in since regroup what was exported, come before it, or change where a
// branch grows from is fatal: git's history can then only be made anew.
void check_exported_history(const ExportPlan& plan, const PlannedExport& planned,
                            std::int64_t window, std::uint64_t last_exported_mark);

// Writes the planned commits and refs to the fast-import stream, every blob
// already in it.
void write_planned_export(const ExportPlan& plan, const PlannedExport& planned);

// Who made the commit, as git shows it: the author's login, or who the
// authors map says it is, with the commit's date. Valid while the plan is.
Signature commit_signature(const ExportPlan& plan, const PlannedCommit& commit);

}  // namespace dvk
