// The reader of diff edit scripts.
#include "lib/edit_script.h"

#include <cstring>

#include "lib/decimal.h"
#include "lib/diagnostics.h"
#include "lib/tokens.h"

namespace dvk {

void start_edit_script(EditCommand& command)
{
    command.lowest_line = 0;
    command.deleted_end = 0;
}

namespace {

// Skips the blanks of a command line; only spaces count.
const char* skip_spaces(const char* p)
{
    while (*p == ' ') ++p;
    return p;
}

constexpr std::uint64_t largest_number = UINT64_MAX;

// a + b, or the largest number when that does not fit: the line after the
// largest still lies beyond every text.
std::uint64_t sum_or_largest(std::uint64_t a, std::uint64_t b)
{
    return a > largest_number - b ? largest_number : a + b;
}

}  // namespace

namespace {

// Checks one command line (its NUL in place of the newline) against the
// script so far and records it in `command`.
int take_command_line(const char* line, std::size_t length, std::FILE* echo, EditCommand& command)
{
    char letter = line[0];
    const char* p = skip_spaces(line + (length > 0 ? 1 : 0));
    if ((letter != 'a' && letter != 'd') || *p < '0' || *p > '9')
        report_fatal("bad diff output: %s", line);
    // A number too large for 64 bits stays at the largest.
    DecimalRead number_read = read_decimal(p, largest_number);
    std::uint64_t number = number_read.value;
    std::uint64_t count = read_decimal(skip_spaces(number_read.end), largest_number).value;
    if (count == 0)
        report_fatal("incorrect range %lu in diff output: %s", static_cast<unsigned long>(count),
                     line);

    if (letter == 'a') {
        if (number < command.lowest_line)
            report_fatal("backward insertion in diff output: %s", line);
        command.lowest_line = sum_or_largest(number, 1);
    } else {
        if (number < command.lowest_line || number < command.deleted_end)
            report_fatal("backward deletion in diff output: %s", line);
        command.lowest_line = number;
        command.deleted_end = sum_or_largest(number, count);
    }
    if (echo != nullptr) checked_print(echo, "%s\n", line);
    command.line_number = number;
    command.line_count = count;
    return letter == 'a' ? 1 : 0;
}

}  // namespace

int read_edit_command(std::FILE* input, int stop_char, std::FILE* echo, EditCommand& command)
{
    int c = std::getc(input);
    if (c == stop_char) {
        if (c != end_of_input && echo != nullptr) checked_put_char(c, echo);
        return -1;
    }

    // The line and its NUL; the newline is not kept.
    char line[edit_line_limit + 1];
    std::size_t length = 0;
    while (c != '\n') {
        if (c == EOF) report_fatal("unexpected EOF in diff output");
        if (length == edit_line_limit) report_fatal("diff output command line too long");
        line[length++] = static_cast<char>(c);
        c = std::getc(input);
    }
    line[length] = '\0';
    return take_command_line(line, length, echo, command);
}

namespace {

// Numbers of up to 18 digits are read where they lie; longer ones go to the
// full reader.
constexpr std::ptrdiff_t usual_digits = 18;

}  // namespace

int read_usual_edit_command(const char*& next, const char* end, EditCommand& command,
                            std::uint32_t& line_count)
{
    // A usual line is shorter than `room`: with that much ahead, the digits
    // read never pass the archive's end.
    constexpr std::ptrdiff_t room = 2 * usual_digits + 3;
    const char* p = next;
    if (end - p < room) return not_usual;
    char letter = *p;
    if (letter != 'a' && letter != 'd') return not_usual;
    std::uint64_t number = 0;
    std::uint64_t count = 0;
    p = read_short_decimal(p + 1, usual_digits, number);
    if (p == nullptr || *p != ' ') return not_usual;
    // Most counts are one digit.
    auto digit = static_cast<unsigned>(static_cast<unsigned char>(p[1])) - '0';
    if (digit <= 9 && p[2] == '\n') {
        count = digit;
        p += 2;
    } else {
        p = read_short_decimal(p + 1, usual_digits, count);
        if (p == nullptr || *p != '\n') return not_usual;
    }
    if (count == 0) return not_usual;
    // The checks of the full reader, which gives the message when one fails.
    if (letter == 'a') {
        if (number < command.lowest_line) return not_usual;
        command.lowest_line = number + 1;
    } else {
        if (number < command.lowest_line || number < command.deleted_end) return not_usual;
        command.lowest_line = number;
        command.deleted_end = number + count;
    }
    command.line_number = number;
    command.line_count = count;
    next = p + 1;
    ++line_count;
    return letter == 'a' ? 1 : 0;
}

int read_edit_command(const char*& next, const char* end, EditCommand& command,
                      std::uint32_t& line_count)
{
    if (next < end && *next == '@') {
        ++next;
        return -1;
    }
    // The same checks in the same order as the byte-by-byte reader: the end
    // of input before a line that is too long.
    std::size_t available = static_cast<std::size_t>(end - next);
    std::size_t window = available < edit_line_limit + 1 ? available : edit_line_limit + 1;
    const auto* newline = static_cast<const char*>(std::memchr(next, '\n', window));
    if (newline == nullptr) {
        if (available <= edit_line_limit) report_fatal("unexpected EOF in diff output");
        report_fatal("diff output command line too long");
    }
    char line[edit_line_limit + 1];
    auto length = static_cast<std::size_t>(newline - next);
    std::memcpy(line, next, length);
    line[length] = '\0';
    next = newline + 1;
    ++line_count;
    return take_command_line(line, length, nullptr, command);
}

void start_script_walk(ScriptWalk& walk, const char* number, std::uint64_t lines)
{
    walk.number = number;
    walk.lines = lines;
    walk.lines_left = 0;
    walk.string_open = true;
    start_edit_script(walk.command);
}

int next_script_command(ScriptWalk& walk)
{
    const char* text = nullptr;
    std::size_t length = 0;
    bool decoded = false;
    while (next_inserted_line(walk, text, length, decoded)) {}
    if (!walk.string_open) return -1;
    int kind = read_archive_edit_command(walk.command, walk.number);
    if (kind < 0) {
        // The "@" that ended the script must close the string: a doubled one
        // is an "@" at the start of a command line.
        if (read_lookahead() == '@')
            report_archive_fatal("bad edit script in the text of revision %s", walk.number);
        return kind;
    }
    if (!command_in_range(kind, walk.command, walk.lines))
        report_out_of_range(kind, walk.command, walk.number);
    if (kind == 1) walk.lines_left = walk.command.line_count;
    return kind;
}

bool next_inserted_line(ScriptWalk& walk, const char*& text, std::size_t& length, bool& decoded)
{
    if (walk.lines_left == 0) return false;
    bool string_ended = !read_string_line(text, length, decoded);
    if (string_ended && (walk.lines_left > 1 || length == 0))
        report_archive_fatal("text of revision %s ends inside an insertion", walk.number);
    --walk.lines_left;
    if (string_ended) {
        walk.string_open = false;
        walk.lines_left = 0;
    }
    return true;
}

bool command_in_range(int kind, const EditCommand& command, std::uint64_t lines)
{
    std::uint64_t at = command.line_number;
    if (kind == 1) return at <= lines;
    // Lines at to at + count - 1, without a sum that could overflow.
    return at != 0 && command.line_count <= lines && at - 1 <= lines - command.line_count;
}

void report_out_of_range(int kind, const EditCommand& command, const char* number)
{
    report_archive_fatal_at(
        archive_line() - 1, "edit command %c%llu %llu of revision %s is out of range",
        kind == 1 ? 'a' : 'd', static_cast<unsigned long long>(command.line_number),
        static_cast<unsigned long long>(command.line_count), number);
}

}  // namespace dvk
