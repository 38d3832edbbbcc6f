// dvkexport's option words.
#include "drivers/options/dvkexport.h"

#include <cstring>
#include <string>
#include <string_view>

#include "lib/decimal.h"
#include "lib/diagnostics.h"
#include "lib/option_words.h"
#include "lib/records.h"

namespace dvk::dvkexport {

namespace {

// Each message that adds the usage text puts it on its own line, after the message, because the
// text begins with a newline.
constexpr const char* usage_text =
    "\ndvkexport usage: dvkexport [-q] [-s] [-w seconds] [-k mode] [-Vn]\n"
    "                           [-A file] [--into repository] [folder]\n"
    "                 dvkexport --check repository [-w seconds] [-k mode] [-Vn]\n"
    "                           [-A file] [-q] [-s] [folder]\n"
    "                 dvkexport --authors [-A file] [-q] [-s] [folder]";
// Nine digits: windows of up to 31 years, far from any overflow.
constexpr int window_digit_limit = 9;
constexpr const char* authors_word = "--authors";
// Each of these takes a value, either in the same word after '=' or in the next word; none is the
// start of another, so at most one of them can match a word.
constexpr std::string_view long_words[] = {"--marks", "--into", "--check"};

// The option as the user wrote it, for messages: the word itself, or the
// letter and the next word.
std::string shown_option(const char* word, const char* value)
{
    // The pointers are equal only when the value is the rest of the option word itself: "-w30"
    // shows as "-w30", while "-w" followed by "30" shows as "-w 30".
    return word + 2 == value ? std::string(word) : std::string(word) + " " + value;
}

void take_window(Command& command, const char* word, const char* value)
{
    // `digits` counts what read_decimal consumed. "300" gives 300, "30s" stops at 's' and is
    // refused, and ten digits are refused before any overflow.
    DecimalRead read = read_decimal(value);
    auto digits = read.end - value;
    if (digits == 0 || digits > window_digit_limit || *read.end != '\0')
        report_fatal("%s isn't a number of seconds%s", shown_option(word, value).c_str(),
                     usage_text);
    command.window = static_cast<std::int64_t>(read.value);
}

void take_mode(Command& command, const char*, const char* value)
{
    command.shared.expand_mode = lookup_expand_mode(value);
    // Named as the other programs name a bad mode: the one word "-k<mode>",
    // also when the mode stood in the next word.
    if (!command.shared.expand_mode) report_fatal("unknown option: -k%s%s", value, usage_text);
}

// Says which words use up the next word, so that word is not taken for an option. That holds for
// exactly "--marks", "--into" and "--check", and for "-k", "-w" and "-A" alone. "-kkv" carries its
// own value, and "-V" never takes the next word.
bool takes_value_word(const char* word)
{
    for (std::string_view long_word : long_words)
        if (long_word == word) return true;
    // The word[1] check is needed because strchr also finds the terminating null: without it, "-"
    // would count as taking a value.
    return word[0] == '-' && word[1] != '\0' && std::strchr("kwA", word[1]) != nullptr &&
           word[2] == '\0';
}

// "--marks file" or "--marks=file", and the same for --into and --check.
bool take_long_word(Command& command, int argc, char** argv, int& index)
{
    const char* word = argv[index];
    std::string_view whole = word;
    for (std::string_view long_word : long_words) {
        if (whole.substr(0, long_word.size()) != long_word) continue;
        std::string name(long_word);
        const char* value = nullptr;
        if (whole.size() > long_word.size() && whole[long_word.size()] == '=') {
            value = word + long_word.size() + 1;
        } else if (whole.size() != long_word.size()) {
            // A word such as "--intox" shares a prefix but is not this option. It falls through to
            // the letter switch, where '-' reports it as unknown.
            return false;
        } else {
            if (index + 1 >= argc)
                report_fatal("%s needs following argument%s", name.c_str(), usage_text);
            // The index moves onto the value word, and the caller's loop increment then steps past
            // it.
            value = argv[++index];
        }
        // Refuses both "--into=" and an empty next word.
        if (*value == '\0') report_fatal("%s needs a file name%s", name.c_str(), usage_text);
        if (long_word == "--marks")
            command.marks_file = value;
        else if (long_word == "--into")
            command.into = value;
        else
            command.check = value;
        return true;
    }
    return false;
}

}  // namespace

const CommandHelp help = {
    usage_text,
    "Writes the history of every archive under the folder (default: the current one)\n"
    "as a stream for git fast-import on standard output, or imports it into a git\n"
    "repository: every revision, with its author, date and log, the trunk on the\n"
    "branch main, each branch and symbolic name as a git branch or tag. Status 0:\n"
    "all exported, 1: damaged archives skipped, 2: trouble (the stream is then\n"
    "incomplete, and git refuses it; nothing is imported).\n",
    "  -A file     the authors map: one line per login, login = Full Name <address>;\n"
    "              a login that it lacks is an error, and nothing is written\n"
    "  --authors   list every login of the archives as a map to fill in; no stream\n"
    "  --into repository\n"
    "              import into the repository (made when missing); a later run adds\n"
    "              what was checked in since, from the record kept in its git folder\n"
    "  --check repository\n"
    "              compare the repository with what one run would make: status 0\n"
    "              when equal, 1 with what differs; nothing is written\n"
    "  -k mode     keyword expansion: kv, kvl, k, v, o (default: texts as stored)\n"
    "  -q          quiet: no progress line, no warning about unknown phrases\n"
    "  -s          strict: stop at the first damaged archive (status 2)\n"
    "  -w seconds  revisions of several files with one author and log, at most\n"
    "              this far apart, are one commit (default: 300)\n"
    "  -Vn         archive format version 3, 4 or 5 for dates in keywords\n"
    "  --          the end of the options: a folder named -x may follow\n",
    false,
    takes_value_word,
};

// One letter per word; "k", "w" and "A" take the rest of their word or the
// next word, "V" only the rest of its word (alone it means the newest format).
void parse_command_line(Command& command, int argc, char** argv)
{
    int index = 1;
    // A lone "-" stops the scan and is taken as the folder.
    for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
        const char* word = argv[index];
        // After "--", the next word is the folder even if it starts with '-'.
        if (ends_options(word)) {
            ++index;
            break;
        }
        // "--authors" takes no value. It is matched whole, before the long words with values.
        if (std::strcmp(word, authors_word) == 0) {
            command.list_authors = true;
            continue;
        }
        if (take_long_word(command, argc, argv, index)) continue;
        switch (word[1]) {
        case 'k':
            // take_option_value may advance the index when the value is the next word.
            take_mode(command, word, take_option_value(argc, argv, index, word + 1, usage_text));
            break;
        case 'V': take_version(command.shared, word); break;
        case 'w':
            take_window(command, word, take_option_value(argc, argv, index, word + 1, usage_text));
            break;
        case 'A':
            command.authors_file = take_option_value(argc, argv, index, word + 1, usage_text);
            break;
        case 'q':
        case 's':
            // One letter per word: "-qs" is refused rather than read as -q and -s.
            if (word[2] != '\0') report_fatal("unknown option: %s%s", word, usage_text);
            if (word[1] == 'q')
                settings.quiet_mode = true;
            else
                command.strict = true;
            break;
        default: report_fatal("unknown option: %s%s", word, usage_text);
        }
    }
    // The folder stays unset when no word is left.
    if (index < argc) command.folder = argv[index++];
    if (index < argc) report_fatal("more than one folder: %s%s", argv[index], usage_text);
    // --marks is still parsed like the other long words. Giving it ends here, whatever else was
    // given, with this explanation rather than "unknown option".
    if (command.marks_file != nullptr)
        report_fatal(
            "--marks is gone: a stream piped elsewhere can't tell what git took from "
            "it; export with --into repository, which keeps its record there");
    // These checks come after the whole line is read, so the order in which the options are given
    // does not matter.
    if (command.into != nullptr && command.check != nullptr)
        report_fatal("--into and --check can't be given together%s", usage_text);
    if (command.list_authors && (command.into != nullptr || command.check != nullptr))
        report_fatal("--authors writes no history: not with --into or --check%s", usage_text);
}

}  // namespace dvk::dvkexport
