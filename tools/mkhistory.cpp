// mkhistory: turns a series of versions of one file into an archive, through
// the library's archive writer and the edit scripts of "diff -n". The head
// is stored whole, every older trunk revision as the script that turns the
// next newer one into it, and every branch revision as the script that turns
// the revision it grows from (the sprout, or the previous one on its branch)
// into it.
//
//   mkhistory [-f] [-a author] [-d date] [-i seconds] [-s name:rev]...
//             [-l login:rev]... -o archive rev=file...
//       one revision per rev=file word, trunk (1.3) or branch (1.2.1.1),
//       dated from the first date on, that many seconds apart;
//   mkhistory [-f] [-s name:rev]... [-l login:rev]... -o archive -m manifest
//       one revision per line of the manifest, with its own file, author,
//       date and log: a real history in one command;
//   mkhistory [-f] [-a author] [-d date] [-i seconds] [-P pattern] -o archive -g revisions:lines
//       a generated trunk history of that many revisions of a file that
//       starts with that many lines, each revision changing it in the way
//       that the pattern names (spread, the default, or hunks);
//   mkhistory [-F name] [-P pattern] -e -g revisions:lines
//       the same generated history as a "git fast-import" stream on standard
//       output, so that other tools can be measured on the same texts.
//
// What the other programs would refuse later is refused here, before
// anything is written: an archive name without "%v" or with a blank, a
// symbolic name given twice or naming a revision that is not made, a date
// before that of the revision it was made from.
//
// An existing archive is replaced only with -f. The new archive is written
// under a temporary name beside it and renamed into place when complete, so
// an error leaves the old archive as it was and no partial file behind.
// Without -f that last step never replaces a file, so an archive that
// appeared during the run is kept. With -f an archive that is a symbolic
// link keeps being one: the file it leads to is replaced, with its
// permission bits, and the new file is written beside that file.
// Diff's scripts go through temporary files in the current directory, which
// are removed at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/archive_writer.h"
#include "lib/diagnostics.h"
#include "lib/file_names.h"
#include "lib/manifest.h"
#include "lib/memory.h"
#include "lib/option_words.h"
#include "lib/paths.h"
#include "lib/program_info.h"
#include "lib/programs.h"
#include "lib/records.h"
#include "lib/replace_file.h"
#include "lib/signals.h"
#include "lib/temp_files.h"
#include "lib/tokens.h"
#include "lib/version.h"
#include "platform/platform.h"
#include "tools/generated_history.h"
#include "tools/history_tree.h"

namespace dvk {

const char* const command_name = "mkhistory";

namespace {

constexpr const char* usage_text =
    "mkhistory usage: mkhistory [-f] [-a author] [-d date] [-i seconds] [-s name:rev]... [-l login:rev]...\n"
    "                           -o archive rev=file...\n"
    "                 mkhistory [-f] [-s name:rev]... [-l login:rev]... -o archive -m manifest\n"
    "                 mkhistory [-f] [-a author] [-d date] [-i seconds] [-P pattern] -o archive\n"
    "                           -g revisions:lines\n"
    "                 mkhistory [-F name] [-P pattern] -e -g revisions:lines";

// The letters that take a value: the rest of their word, or the next word.
constexpr const char* value_letters = "aosglFdimP";

bool takes_value_word(const char* word)
{
    return word[1] != '\0' && word[2] == '\0' && std::strchr(value_letters, word[1]) != nullptr;
}

const CommandHelp help = {
    usage_text,
    "Makes an archive from versions of a file: one rev=file word per revision,\n"
    "trunk (1.1, 1.2, ...) or branch (1.2.1.1), oldest first (the revisions are\n"
    "dated in that order); the highest trunk revision becomes the head.\n"
    "Status 0: archive written, 2: trouble.\n",
    "  -o archive  the archive to write, such as DVK/f.c%v\n"
    "  -m manifest one line per revision instead of rev=file words:\n"
    "              revision file author date log-file; the date as\n"
    "              2020.01.01.00.00.00 or 2020-01-01T00:00:00 (ISO 8601: UTC\n"
    "              unless Z or an offset such as +02:00 follows)\n"
    "  -f          replace an existing archive (through a symbolic link: the file\n"
    "              that it leads to)\n"
    "  -a author   the author of every revision (default: dvk)\n"
    "  -d date     the date of the first revision, as 2020.01.01.00.00.00 (the default)\n"
    "  -i seconds  the time between one revision and the next (default: 1)\n"
    "  -s name:rev\n"
    "              a symbolic name for a revision; may be repeated\n"
    "  -l login:rev\n"
    "              a lock held by login on a revision; may be repeated\n"
    "  -g revisions:lines\n"
    "              a generated trunk history instead of rev=file words\n"
    "  -P pattern  with -g: how each revision changes the text: spread (the\n"
    "              default: single lines here and there) or hunks (longer runs\n"
    "              of lines at fewer places)\n"
    "  -e          with -g: the history as a git fast-import stream\n"
    "  -F name     with -e: the file's name in that stream (default: file)\n"
    "  --          the end of the options: every later word is a rev=file word\n",
    true,
    takes_value_word,
};

}  // namespace

void exit_on_error()
{
    remove_temps();
    platform::exit_now(2);
}

namespace {

constexpr int diff_slot = 0;
constexpr int older_slot = 1;
constexpr int newer_slot = 2;
constexpr const char* default_author = "dvk";
constexpr const char* state_name = "Exp";

[[noreturn]] void usage_error(const char* message, const char* word)
{
    report_fatal("%s%s\n%s", message, word, usage_text);
}

// Without a manifest the versions are dated in the order they were given:
// from the first date on, -i seconds apart.
constexpr const char* default_first_date = "2020.01.01.00.00.00";

char* tracked(const std::string& text) { return copy_string_tracked(text.c_str()); }

// The temporary files are written and read through what was made, never
// reopened by name.
void write_temp_file(int slot, const std::string& text)
{
    std::FILE* file = temp_stream(slot, "w");
    checked_write_block(text.data(), text.size(), file);
    close_checked(file);
}

std::string read_temp_file(int slot)
{
    std::FILE* file = temp_stream(slot, "r");
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) != 0) text.append(chunk, got);
    close_checked(file);
    return text;
}

// Runs "diff -n" from one file to another into the diff slot.
void run_diff(const char* from, const char* to)
{
    const char* script = temp_name(diff_slot);
    int status = run_command(nullptr, script, "diff", "-a", "-n", "--", from, to);
    if (status < 0) report_fatal("can't run diff");
    if (status > 1) report_fatal("diff -n %s %s failed", from, to);
}

// The generated trunk 1.1 to 1.n, each older revision's script made by
// "diff -n" through the temporary files.
void generate_trunk(std::vector<Version>& versions, unsigned revisions, unsigned lines,
                    EditPattern pattern)
{
    std::vector<std::string> texts = generated_trunk(
        revisions, lines, pattern, [](const std::string& from, const std::string& to) {
            write_temp_file(older_slot, to);
            write_temp_file(newer_slot, from);
            run_diff(temp_name(newer_slot), temp_name(older_slot));
            return read_temp_file(diff_slot);
        });
    versions.resize(revisions);
    for (unsigned i = 1; i <= revisions; ++i) {
        versions[i - 1].fields = {1, i};
        versions[i - 1].number = "1." + std::to_string(i);
        versions[i - 1].text = std::move(texts[i - 1]);
    }
}

void write_text(const Version& v, std::FILE* output)
{
    std::string log = v.has_log        ? v.log
                      : v.file.empty() ? "generated revision " + v.number
                                       : "from " + v.file;
    CountedText counted{log.c_str(), log.size()};
    bool script = v.base != nullptr;
    if (!v.file.empty()) {
        if (script) {
            run_diff(v.base->file.c_str(), v.file.c_str());
            std::FILE* script_input = temp_stream(diff_slot, "r");
            write_delta_text(v.number.c_str(), counted, script_input, output, true);
            close_checked(script_input);
        } else if (write_delta_text_from_file(v.number.c_str(), counted, v.file.c_str(), output,
                                              false) == 0) {
            abort_program(true);
        }
        return;
    }
    std::FILE* input = nullptr;
    int code = platform::open_temporary_stream(input);
    if (code != 0) report_system_fatal("tmpfile", code);
    checked_write_block(v.text.data(), v.text.size(), input);
    std::rewind(input);
    write_delta_text(v.number.c_str(), counted, input, output, script);
    close_checked(input);
}

struct Options {
    // Null when not given: a manifest gives each revision its own.
    const char* author = nullptr;
    const char* first_date = nullptr;
    const char* interval = nullptr;
    const char* archive = nullptr;
    const char* manifest = nullptr;
    const char* generate = nullptr;
    const char* pattern = nullptr;
    const char* git_file = "file";
    bool fast_import = false;
    bool replace = false;
    std::vector<std::pair<std::string, std::string>> symbols;
    std::vector<std::pair<std::string, std::string>> locks;
    std::vector<const char*> words;
};

// Splits "left:right" for -s and -l.
std::pair<std::string, std::string> split_pair(const char* option, const char* word)
{
    const char* colon = std::strchr(word, ':');
    if (colon == nullptr || colon == word || colon[1] == '\0') usage_error(option, word);
    return {std::string(word, colon), std::string(colon + 1)};
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.size() < 2 || word[0] != '-') {
            o.words.push_back(argv[i]);
            continue;
        }
        // After "--" every word is a rev=file word, even one that begins with "-".
        if (ends_options(argv[i])) {
            o.words.insert(o.words.end(), argv + i + 1, argv + argc);
            break;
        }
        if (word == "-e") {
            o.fast_import = true;
            continue;
        }
        if (word == "-f") {
            o.replace = true;
            continue;
        }
        const char letter = word[1];
        if (std::strchr(value_letters, letter) == nullptr) usage_error("unknown option: ", argv[i]);
        const char* value = word.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value == nullptr) usage_error("missing value after ", argv[i]);
        switch (letter) {
        case 'a': o.author = value; break;
        case 'o': o.archive = value; break;
        case 'g': o.generate = value; break;
        case 'P': o.pattern = value; break;
        case 'F': o.git_file = value; break;
        case 'd': o.first_date = value; break;
        case 'i': o.interval = value; break;
        case 'm': o.manifest = value; break;
        case 's': o.symbols.push_back(split_pair("bad -s value: ", value)); break;
        case 'l': o.locks.push_back(split_pair("bad -l value: ", value)); break;
        }
    }
    return o;
}

// Refuses an existing archive unless -f was given, and says where the new
// archive goes: with -f, when the archive is a symbolic link, to the file
// that it leads to, keeping its permission bits. This is only the early
// answer: without -f, the archive is put in place by a step that never
// replaces a file, since one may appear during a long run.
ReplacedFile place_archive(const Options& o)
{
    if (o.archive == nullptr) usage_error("no archive given (-o)", "");
    // Refused in the drivers' own words, before the long run.
    if (!check_name_characters(o.archive)) abort_program(true);
    if (!std::string_view(o.archive).ends_with(archive_suffix))
        report_fatal("archive name %s doesn't end in %s", o.archive, archive_suffix.data());
    platform::FileStatus status;
    if (platform::status_of_link(o.archive, status) == 0 && !o.replace)
        report_fatal("%s exists; use -f to replace it", o.archive);
    return file_to_replace(o.archive);
}

// --- manifests ------------------------------------------------------------------------

// A file named as a revision's text or log must be a regular file that can
// be opened: diff would wait forever on a named pipe, and a folder's
// reading fails with nothing to say what was wrong. `where` starts the
// message: the manifest line that names the file, or nothing.
void check_input_file(const std::string& where, const char* name)
{
    int fd = -1;
    int code = platform::open_descriptor(name, platform::OpenMode::Read, fd);
    platform::FileStatus status;
    if (code == 0) code = platform::status_of_descriptor(fd, status);
    if (fd >= 0) platform::close_descriptor(fd);
    if (code != 0) report_fatal("%s%s: %s", where.c_str(), name, platform::error_text(code));
    if (platform::is_directory(status)) report_fatal("%s%s is a folder", where.c_str(), name);
    if (!platform::is_regular_file(status))
        report_fatal("%s%s isn't a regular file", where.c_str(), name);
}

// One revision per line of the manifest. The files that each good line
// names are checked before a later line's fault is reported, so the run
// stops at the first fault in the order of the lines. A log's last line
// ends are not kept, as an editor adds one.
void read_manifest(const char* name, std::vector<Version>& versions)
{
    Manifest manifest = parse_manifest(read_regular_file(name), name);
    for (ManifestEntry& entry : manifest.entries) {
        check_input_file(entry.where, entry.file.c_str());
        check_input_file(entry.where, entry.log_file.c_str());
        Version v;
        v.log = read_regular_file(entry.log_file.c_str());
        while (!v.log.empty() && (v.log.back() == '\n' || v.log.back() == '\r')) v.log.pop_back();
        v.has_log = true;
        v.where = std::move(entry.where);
        v.number = std::move(entry.number);
        v.fields = std::move(entry.fields);
        v.file = std::move(entry.file);
        v.author = std::move(entry.author);
        v.time = entry.time;
        versions.push_back(std::move(v));
    }
    if (!manifest.error.empty()) report_fatal("%s", manifest.error.c_str());
}

int make_history(const Options& o)
{
    std::vector<Version> versions;
    ReplacedFile place;
    if (o.generate != nullptr) {
        if (!o.words.empty()) usage_error("versions given with -g: ", o.words.front());
        if (o.manifest != nullptr) usage_error("-m given with -g", "");
        unsigned revisions = 0, lines = 0;
        if (!parse_generate_value(o.generate, revisions, lines))
            usage_error("bad -g value: ", o.generate);
        EditPattern pattern = EditPattern::Spread;
        if (o.pattern != nullptr && !parse_edit_pattern(o.pattern, pattern))
            usage_error("bad -P value: ", o.pattern);
        if (o.fast_import) {
            write_generated_fast_import(revisions, lines, pattern, o.git_file);
            return 0;
        }
        place = place_archive(o);
        generate_trunk(versions, revisions, lines, pattern);
    } else if (o.pattern != nullptr) {
        usage_error("-P needs -g", "");
    } else if (o.manifest != nullptr) {
        if (o.fast_import) usage_error("-e needs -g", "");
        if (!o.words.empty()) usage_error("versions given with -m: ", o.words.front());
        if (o.author != nullptr || o.first_date != nullptr || o.interval != nullptr)
            usage_error(
                "-a, -d and -i don't go with -m: the manifest dates and signs each revision", "");
        read_manifest(o.manifest, versions);
        place = place_archive(o);
    } else {
        if (o.fast_import) usage_error("-e needs -g", "");
        if (o.words.empty()) usage_error("no versions given", "");
        for (const char* word : o.words) {
            const char* equals = std::strchr(word, '=');
            Version v;
            if (equals == nullptr || equals[1] == '\0') usage_error("not a rev=file word: ", word);
            std::string number(word, equals);
            v.file = equals + 1;
            if (!parse_revision_fields(number, v.fields) || v.fields.size() % 2 != 0)
                usage_error("not a revision number: ", number.c_str());
            v.number = revision_text(v.fields);
            check_input_file("", v.file.c_str());
            versions.push_back(std::move(v));
        }
        place = place_archive(o);
    }

    if (o.manifest == nullptr) {
        const char* first_date = o.first_date != nullptr ? o.first_date : default_first_date;
        std::int64_t first = 0;
        if (!date_seconds(first_date, first, DateCheck::Exists))
            usage_error("bad -d value: ", first_date);
        const char* interval = o.interval != nullptr ? o.interval : "1";
        char tail = 0;
        long long step = 0;
        if (std::sscanf(interval, "%lld%c", &step, &tail) != 1 || step < 0 || step > 86400LL * 366)
            usage_error("bad -i value: ", interval);
        for (unsigned i = 0; i < versions.size(); ++i) {
            versions[i].author = o.author != nullptr ? o.author : default_author;
            versions[i].time = first + step * static_cast<std::int64_t>(i);
        }
    }
    std::map<const Delta*, Version*> of;
    for (Version& v : versions) {
        v.delta = allocate_tracked_record<Delta>();
        v.delta->number = tracked(v.number);
        char date[date_text_size];
        format_archive_date(v.time, date);
        v.delta->date = tracked(date);
        v.delta->author = tracked(v.author);
        validate_whole_identifier(v.delta->author);
        v.delta->state = tracked(state_name);
        v.delta->selected = 1;
        of[v.delta] = &v;
    }
    AdminHeader header;
    header.head_delta = build_tree(versions);
    check_dates(versions);

    // Symbols and locks keep the order in which they were given.
    SymbolBinding** last_symbol = &header.symbol_bindings;
    std::set<std::string> symbol_names;
    for (const auto& [name, number] : o.symbols) {
        std::vector<unsigned> fields;
        if (!parse_revision_fields(number, fields))
            usage_error("not a revision number: ", number.c_str());
        auto* binding = allocate_tracked_record<SymbolBinding>();
        binding->name = tracked(name);
        validate_whole_identifier(binding->name);
        if (!symbol_names.insert(name).second)
            report_fatal("symbolic name %s given twice", name.c_str());
        if (!names_made_revision(fields, versions))
            report_fatal("symbolic name %s on %s, which is not given", name.c_str(),
                         number.c_str());
        binding->number = tracked(revision_text(fields));
        *last_symbol = binding;
        last_symbol = &binding->next;
    }
    LockEntry** last_lock = &header.lock_entries;
    for (const auto& [login, number] : o.locks) {
        auto* entry = allocate_tracked_record<LockEntry>();
        entry->login = tracked(login);
        validate_whole_identifier(entry->login);
        std::vector<unsigned> fields;
        bool read = parse_revision_fields(number, fields);
        for (const Version& v : versions) {
            if (read && v.fields == fields) entry->delta = v.delta;
        }
        if (entry->delta == nullptr) report_fatal("lock on %s, which is not given", number.c_str());
        *last_lock = entry;
        last_lock = &entry->next;
    }

    // Beside the old archive, or the file that it leads to.
    PartialFile partial = create_partial_file(place.name.c_str(), "MKH", place.bits);
    partial.shown = o.archive;
    std::FILE* output = partial_stream(partial);
    write_admin_header(header, output);
    write_delta_tree(header.head_delta, output);
    checked_print(output, "\n\n%s\n%c%c\n", "desc", '@', '@');
    for (const Version* v : walk_order(header.head_delta, of)) write_text(*v, output);
    close_checked(output);
    if (put_in_place(partial, o.replace ? Placing::Replace : Placing::NeverReplace) != 0)
        report_fatal("%s exists; use -f to replace it", o.archive);
    release_signals();
    // The programs that pair a working file with its archive refuse longer
    // archive names.
    if (std::strlen(after_last(o.archive, '/')) > archive_component_limit)
        report_warning(
            "DVK file name %s is longer than %zu characters; dvkdiff, dvkmerge, dvklog and revout refuse it",
            after_last(o.archive, '/'), archive_component_limit);
    return 0;
}

}  // namespace
}  // namespace dvk

int main(int argc, char** argv)
{
    dvk::install_signal_handlers();
    if (dvk::answer_help_or_version(argc, argv, dvk::help)) return 0;
    int status = dvk::make_history(dvk::parse_options(argc, argv));
    dvk::remove_temps();
    return status;
}
