// Archives whose revision texts are broken, shared by the tests of the two
// readers of texts: the rebuilding of a revision (revision_text) and the
// listing's count of changed lines (revision_log). Each breakage shows
// without the texts themselves, so both readers end with the same message;
// what only the rebuilding can find (a line number beyond its text) stays in
// its own test.
#pragma once

#include <string>
#include <vector>

namespace dvk::test {

struct BrokenArchive {
    std::string archive;
    std::string message;  // as the test program prints it, reading the texts down to 1.1
};

// A trunk of 1.2 (the head, "one\ntwo\nthree\n") and 1.1, each broken in
// its own way. Built once; lives for the test program.
const std::vector<BrokenArchive>& archives_with_broken_texts();

// The fatal messages as the test program ("dvktest") prints them: one found
// at a line of DVK/f.c%v, and one of no line.
std::string archive_fatal(unsigned line, const std::string& message);
std::string fatal(const std::string& message);

}  // namespace dvk::test
