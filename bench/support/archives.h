// Large archives and revision trees for the benchmarks, and a quiet way to
// run a built program. Archive files live in the benchmark data folder for
// later runs; in-memory trees live in plain memory until the process ends.
#pragma once

#include <string>
#include <vector>

namespace dvk::bench {

// Shape of a generated tree: a trunk 1.1 to 1.<trunk>, and on every
// <branch_every>-th trunk revision one branch of <branch_length> revisions.
struct TreeShape {
    int trunk;
    int branch_every;
    int branch_length;
};

int revision_count(const TreeShape& shape);

// Builds the tree in memory and makes it the open archive's: its head goes
// into open_archive.header. Nothing of it is tracked, so release_tracked() leaves
// it alone.
void build_tree(const TreeShape& shape);

// An archive of the given shape written by the library's writer, with a
// few symbols, locks and access entries and a short text per revision.
std::string archive_with_shape(const TreeShape& shape);

// An archive made by mkhistory from a generated history of that many
// revisions of a file of that many lines.
std::string generated_history(int revisions, int lines);

// Runs a built program (by name) with its standard output thrown away;
// returns its exit status.
int run_program(const std::string& name, const std::vector<std::string>& args);

std::string read_whole_file(const std::string& name);

}  // namespace dvk::bench
