// Archives whose revision texts are broken.
#include "tests/support/broken_archives.h"

#include "tests/support/archive_text.h"

namespace dvk::test {

namespace {

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is replaced. `from` must occur, because a npos position makes
    // std::string::replace throw std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The archive up to and including the first `text` in it.
std::string cut_after(const std::string& archive, const std::string& text)
{
    // The cut makes the reader meet end of file straight after the matched text.
    return archive.substr(0, archive.find(text) + text.size());
}

std::vector<BrokenArchive> make_broken_archives()
{
    const std::string head = "one\ntwo\nthree\n";
    // good is a valid trunk in which 1.1 deletes the head's first line. Most broken cases edit or
    // cut this archive.
    const std::string good = trunk_archive({head, "d1 1\n"});
    return {
        {trunk_archive({head, "d0 1\n"}),
         archive_fatal(36, "edit command d0 1 of revision 1.1 is out of range")},
        {trunk_archive({head, "d2 1\nd1 1\n"}), fatal("backward deletion in diff output: d1 1")},
        {trunk_archive({head, "a1 1\nx\na1 1\ny\n"}),
         fatal("backward insertion in diff output: a1 1")},
        {trunk_archive({head, "d1 0\n"}), fatal("incorrect range 0 in diff output: d1 0")},
        {trunk_archive({head, "a1 3\nx\ny\n"}),
         archive_fatal(39, "text of revision 1.1 ends inside an insertion")},
        {trunk_archive({head, "a1 3\nx\ny"}),
         archive_fatal(38, "text of revision 1.1 ends inside an insertion")},
        {trunk_archive({head, head}), fatal("bad diff output: one")},
        // An "@" in a command line: a doubled one, or the string's end.
        {trunk_archive({head, "d1 1\n@@x\n"}),
         archive_fatal(37, "bad edit script in the text of revision 1.1")},
        {trunk_archive({head, "d1 1@\na3 1\nx\n"}),
         archive_fatal(36, "bad edit script in the text of revision 1.1")},
        {trunk_archive({head, "d1 1 @@\n"}),
         archive_fatal(36, "bad edit script in the text of revision 1.1")},
        {cut_after(good, "d1 1"), fatal("unexpected EOF in diff output")},
        {cut_after(trunk_archive({head, "a1 1\nx\n"}), "a1 1\nx"),
         archive_fatal(37, "unterminated string")},
        {cut_after(good, "\n\n1.2\nlog\n@chan"), archive_fatal(24, "unterminated string")},
        {good.substr(0, good.rfind("\n\n1.1")),
         archive_fatal(30, "can't find the text of revision 1.1")},
        {replace(good, "\n1.1\nlog", "\nrev\nlog"), archive_fatal(32, "missing revision number")},
        {replace(good, "\n1.1\nlog\n@change@\ntext", "\n1.1\nlog\n@change@\ntxt"),
         archive_fatal(35, "missing 'text' keyword")},
        {replace(good, "\n1.2\nlog\n@change@", "\n1.2\nlog\nchange"),
         archive_fatal(24, "missing string after 'log' keyword")},
        {replace(good, "\n\ndesc\n@@\n", "\n\ndesc\n"),
         archive_fatal(21, "missing string after 'desc' keyword")},
    };
}

}  // namespace

const std::vector<BrokenArchive>& archives_with_broken_texts()
{
    // The function-local static is built once, on the first call, and every test then shares the
    // same vector.
    static const std::vector<BrokenArchive> archives = make_broken_archives();
    return archives;
}

std::string archive_fatal(unsigned line, const std::string& message)
{
    // The archive name is the fixed default name that the start helpers use.
    return "dvktest: DVK/f.c%v:" + std::to_string(line) + ": " + message + "\ndvktest aborted\n";
}

std::string fatal(const std::string& message)
{
    return "dvktest error: " + message + "\ndvktest aborted\n";
}

}  // namespace dvk::test
