// mkhistory's generated histories.
#include "tools/generated_history.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "lib/fast_import.h"

namespace dvk {

namespace {

// A text that changes a little with every revision, at places and by
// amounts drawn from a fixed pseudo-random sequence, so the same request
// always gives the same history. Some lines hold "@", which the archive
// doubles.
struct Generator {
    std::vector<std::string> lines;
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    unsigned revision = 1;
    EditPattern pattern;
    std::size_t first_length;

    Generator(unsigned count, EditPattern edits) : pattern(edits), first_length(count)
    {
        for (unsigned i = 1; i <= count; ++i)
            lines.push_back(i % 37 == 0 ? "line " + std::to_string(i) + " mails dvk@example.org\n"
                                        : "line " + std::to_string(i) + " of the first version\n");
    }

    std::size_t draw(std::size_t bound)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return bound == 0 ? 0 : static_cast<std::size_t>(state >> 33) % bound;
    }

    std::vector<std::string>::iterator at(std::size_t index)
    {
        return lines.begin() + static_cast<std::ptrdiff_t>(index);
    }

    void advance()
    {
        ++revision;
        if (pattern == EditPattern::Hunks)
            change_runs();
        else
            change_single_lines();
    }

    // Three lines rewritten, one added and one removed.
    void change_single_lines()
    {
        std::string tag = " in revision " + std::to_string(revision) + "\n";
        for (int i = 0; i < 3 && !lines.empty(); ++i) {
            std::size_t where = draw(lines.size());
            lines[where] = "line " + std::to_string(where + 1) + " changed" + tag;
        }
        lines.insert(at(draw(lines.size() + 1)), "line added" + tag);
        if (lines.size() > 1) lines.erase(at(draw(lines.size())));
    }

    // New lines, each told apart from every other line of the history.
    std::vector<std::string> new_run(std::size_t count, const char* what)
    {
        std::vector<std::string> run;
        for (std::size_t i = 1; i <= count; ++i)
            run.push_back("line " + std::to_string(i) + " " + what + " in revision " +
                          std::to_string(revision) +
                          (i % 11 == 0 ? " mails dvk@example.org\n" : "\n"));
        return run;
    }

    // A run of 5 to 40 lines rewritten; then, one time in eight, a run moved
    // elsewhere, else a run added when the text is no longer than at first
    // and removed when it is.
    void change_runs()
    {
        std::size_t length = 5 + draw(36);
        std::size_t from = draw(lines.size() + 1);
        std::size_t to = std::min(lines.size(), from + length);
        lines.erase(at(from), at(to));
        std::vector<std::string> rewritten = new_run(length, "rewritten");
        lines.insert(at(from), rewritten.begin(), rewritten.end());

        length = 5 + draw(36);
        std::size_t kind = draw(8);
        if (kind == 0 || lines.size() > first_length) {
            from = draw(lines.size() + 1);
            to = std::min(lines.size(), from + length);
            std::vector<std::string> moved(at(from), at(to));
            lines.erase(at(from), at(to));
            if (kind == 0) lines.insert(at(draw(lines.size() + 1)), moved.begin(), moved.end());
            return;
        }
        std::vector<std::string> added = new_run(length, "added");
        lines.insert(at(draw(lines.size() + 1)), added.begin(), added.end());
    }

    std::string text() const
    {
        std::string all;
        for (const std::string& line : lines) all += line;
        return all;
    }
};

}  // namespace

bool parse_generate_value(const char* word, unsigned& revisions, unsigned& lines)
{
    char tail = 0;
    return std::sscanf(word, "%u:%u%c", &revisions, &lines, &tail) == 2 && revisions != 0 &&
           revisions <= 65535;
}

bool parse_edit_pattern(const char* word, EditPattern& pattern)
{
    const std::string_view name = word;
    if (name == "spread")
        pattern = EditPattern::Spread;
    else if (name == "hunks")
        pattern = EditPattern::Hunks;
    else
        return false;
    return true;
}

// The scripts are made on the way up, so only two whole texts are ever held.
std::vector<std::string> generated_trunk(unsigned revisions, unsigned lines, EditPattern pattern,
                                         const ScriptMaker& script)
{
    Generator generator(lines, pattern);
    std::vector<std::string> texts(revisions);
    std::string older = generator.text();
    for (unsigned i = 1; i <= revisions; ++i) {
        if (i == revisions) {
            texts[i - 1] = older;
            break;
        }
        generator.advance();
        std::string newer = generator.text();
        texts[i - 1] = script(newer, older);
        older = std::move(newer);
    }
    return texts;
}

void write_generated_fast_import(unsigned revisions, unsigned lines, EditPattern pattern,
                                 const char* file_name)
{
    constexpr std::int64_t first_time = 1577836800;  // the first date of the archive's revisions
    Generator generator(lines, pattern);
    start_fast_import();
    for (unsigned i = 1; i <= revisions; ++i) {
        if (i > 1) generator.advance();
        std::string message = "Revision 1." + std::to_string(i) + "\n";
        begin_commit("refs/heads/main", next_mark(),
                     Signature{"dvk", "dvk@example.org", first_time + i}, message, 0);
        put_inline_file_change(file_name, generator.text());
        end_commit();
    }
    finish_fast_import();
}

}  // namespace dvk
