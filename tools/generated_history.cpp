// mkhistory's generated histories.
#include "tools/generated_history.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/fast_import.h"

namespace dvk {

namespace {

// A text that changes a little with every revision: three lines rewritten,
// one added and one removed at places drawn from a fixed pseudo-random
// sequence, so the same request always gives the same history. Some lines
// hold "@", which the archive doubles.
struct Generator {
    std::vector<std::string> lines;
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    unsigned revision = 1;

    explicit Generator(unsigned count)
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

    void advance()
    {
        ++revision;
        std::string tag = " in revision " + std::to_string(revision) + "\n";
        for (int i = 0; i < 3 && !lines.empty(); ++i) {
            std::size_t at = draw(lines.size());
            lines[at] = "line " + std::to_string(at + 1) + " changed" + tag;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(draw(lines.size() + 1)),
                     "line added" + tag);
        if (lines.size() > 1)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(draw(lines.size())));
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

// The scripts are made on the way up, so only two whole texts are ever held.
std::vector<std::string> generated_trunk(unsigned revisions, unsigned lines,
                                         const ScriptMaker& script)
{
    Generator generator(lines);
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

void write_generated_fast_import(unsigned revisions, unsigned lines, const char* file_name)
{
    constexpr std::int64_t first_time = 1577836800;  // the first date of the archive's revisions
    Generator generator(lines);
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
