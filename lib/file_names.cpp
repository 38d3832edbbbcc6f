// File name pairing and the opening of the archive.
#include "lib/file_names.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/archive_reader.h"
#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/revision_text.h"
#include "lib/tokens.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr std::string_view archive_directory = "DVK/";
// The characters that no working file or archive name may hold.
constexpr const char* name_faults = " \t\n$";

// The derived name and the archive names tried, one instance: built here,
// so that open_archive.working_name and open_archive.name may point into them
// until the next pairing.
struct PairedNames {
    GrowBuffer derived;
    GrowBuffer archive;
};

PairedNames names;

struct CommentLeader {
    const char* suffix;
    const char* leader;
};

// Comment leaders by file name suffix, compared exactly (case matters).
constexpr CommentLeader comment_leaders[] = {
    {"a", "-- "},     {"c", " * "},   {"C", "// "},     {"CC", "// "}, {"c++", "// "},
    {"cc", "// "},    {"cxx", "// "}, {"cl", ";;; "},   {"cmf", "C "}, {"cs", " * "},
    {"el", "; "},     {"f", "c "},    {"for", "c "},    {"h", " * "},  {"l", " * "},
    {"lisp", ";;; "}, {"mac", "; "},  {"me", ".\\\" "}, {"ml", "; "},  {"mm", ".\\\" "},
    {"ms", ".\\\" "}, {"p", " * "},   {"pl", "% "},     {"tex", "% "}, {"y", " * "},
};
constexpr const char* default_comment_leader = "# ";

// Makes folder + middle + name the archive name.
void set_archive_candidate(std::string_view folder, std::string_view middle, const char* name)
{
    open_archive.name = set_buffer_parts(names.archive, {folder, middle, name});
}

bool no_such_file(int error)
{
    return platform::classify_open_failure(error) == platform::OpenFailure::NoSuchFile;
}

// Every way of not finding the archive (a folder part that names a plain
// file among them) gives the one code for a missing file, so the message
// reads the same for all of them.
int try_open(Opener opener, const char* name)
{
    int code = opener(name, open_archive.input);
    if (code == 0) return 0;
    open_archive.input = nullptr;
    return no_such_file(code) ? platform::error_no_such_file() : code;
}

// `code` is that of the status query: a working file that is not there
// passes.
int check_regular(int code)
{
    if (code != 0 || platform::is_regular_file(open_archive.working_status)) return 1;
    report_error("%s isn't a regular file", open_archive.working_name);
    return 0;
}

}  // namespace

const char* after_last(const char* text, char c)
{
    const char* after = text;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == c) after = p + 1;
    return after;
}

const char* child_file_name(const char* name)
{
    if (name[0] != '-' && name[0] != '+') return name;
    std::size_t length = std::strlen(name);
    char* shown = static_cast<char*>(allocate_tracked(length + 3));
    std::memcpy(shown, "./", 2);
    std::memcpy(shown + 2, name, length + 1);
    return shown;
}

const char* take_partner(int count, const char** next_word, const char* derived_name)
{
    if (count <= 0 || *next_word == nullptr) return derived_name;
    if (std::strcmp(after_last(*next_word, '/'), derived_name) != 0) return derived_name;
    const char* partner = *next_word;
    // The driver's pass for the partner word then finds nothing to do.
    *next_word = nullptr;
    return partner;
}

namespace {

// What a file word names before anything is opened: the working file, the
// archive's name as given or derived, and where a derived name lies.
struct WordNames {
    const char* working_name = nullptr;
    const char* candidate = nullptr;
    bool partner_taken = false;
    std::string_view folder;  // the word's folder, for a derived archive name
};

// Names the word at `word`, taking its partner from the next word when that
// names the same file. The derived name lives in `names` until the next call.
WordNames name_word(int count, const char** word)
{
    const char* w = *word;
    const char* last = after_last(w, '/');
    std::string_view base = last;
    WordNames named;
    const char* derived;
    if (base.size() > archive_suffix.size() && base.ends_with(archive_suffix)) {
        // Named by its archive: the working file is in the current directory.
        base.remove_suffix(archive_suffix.size());
        derived = set_buffer_parts(names.derived, {base});
        named.working_name = take_partner(count - 1, word + 1, derived);
        named.partner_taken = named.working_name != derived;
        named.candidate = w;
    } else {
        named.working_name = w;
        derived = set_buffer_parts(names.derived, {base, archive_suffix});
        named.candidate = take_partner(count - 1, word + 1, derived);
        named.partner_taken = named.candidate != derived;
    }
    // Only a derived name goes beside the working file; a name given on the
    // command line without "/" is looked for in the current directory.
    named.folder =
        std::string_view(w, named.candidate == derived ? static_cast<std::size_t>(last - w) : 0);
    return named;
}

// The pairing; an archive name's length is limited only for `limit_length`.
int pair_and_open(int count, const char** word, Opener opener, bool must_exist, bool output_option,
                  bool limit_length)
{
    const char* w = *word;
    if (w == nullptr) return 0;
    if (w[0] == '-') {
        report_error("%s option is ignored after file names", w);
        return 0;
    }
    if (!check_name_characters(w)) return 0;
    WordNames named = name_word(count, word);
    open_archive.working_name = named.working_name;
    const char* candidate = named.candidate;
    bool partner_taken = named.partner_taken;
    std::string_view folder = named.folder;

    int open_code;
    if (std::strchr(candidate, '/') != nullptr) {
        open_archive.name = candidate;
        open_code = try_open(opener, candidate);
    } else {
        set_archive_candidate(folder, archive_directory, candidate);
        open_code = try_open(opener, open_archive.name);
        if (open_archive.input == nullptr && no_such_file(open_code)) {
            int absent_allowed = settings.allow_absent_archive;
            set_archive_candidate(folder, "", candidate);
            open_code = try_open(opener, open_archive.name);
            // An archive in neither place is reported under its usual name.
            if (open_archive.input == nullptr && no_such_file(open_code) &&
                (must_exist || absent_allowed != 0))
                set_archive_candidate(folder, archive_directory, candidate);
        }
    }

    if (open_archive.input != nullptr) {
        int code = platform::status_of_descriptor(platform::stream_descriptor(open_archive.input),
                                                  open_archive.status);
        if (code != 0) report_system_fatal(open_archive.name, code);
        if (!platform::is_regular_file(open_archive.status)) {
            report_error("%s isn't a regular file -- ignored", open_archive.name);
            return 0;
        }
        reset_lexer();
        read_admin_header();
    } else {
        if (no_such_file(open_code) && !must_exist && settings.allow_absent_archive) {
            start_empty_header();
        } else {
            if (platform::classify_open_failure(open_code) == platform::OpenFailure::InUse) {
                report_error("DVK file %s is in use", open_archive.name);
            } else {
                report_system_error(open_archive.name, open_code);
            }
            return 0;
        }
    }

    if (limit_length && std::strlen(after_last(open_archive.name, '/')) > archive_component_limit) {
        report_error("DVK file name %s is too long", open_archive.name);
        return 0;
    }
    if (output_option && partner_taken)
        report_warning("Option -p is set; ignoring output file %s", open_archive.working_name);
    return open_archive.input != nullptr ? 1 : -1;
}

}  // namespace

bool check_name_characters(const char* name)
{
    // The first of them names the fault.
    const char* bad = std::strpbrk(name, name_faults);
    if (bad == nullptr) return true;
    if (*bad == '$')
        report_error("DVK file name `%s' contains %c", name, '$');
    else
        report_error("DVK file name `%s' contains white space", name);
    return false;
}

int pair_names(int count, const char** word, Opener opener, bool must_exist, bool output_option)
{
    return pair_and_open(count, word, opener, must_exist, output_option, true);
}

std::vector<PairedFiles> paired_files(int count, const char* const* words)
{
    // The pairing takes a partner word by putting null in its place: a copy
    // of the words takes that here.
    std::vector<const char*> copy(words, words + count);
    std::vector<PairedFiles> paired;
    for (int i = 0; i < count; ++i) {
        const char* w = copy[static_cast<std::size_t>(i)];
        if (w == nullptr || w[0] == '-' || std::strpbrk(w, name_faults) != nullptr) continue;
        WordNames named = name_word(count - i, copy.data() + i);
        PairedFiles files{named.working_name, ""};
        // The places that pair_and_open tries, in its order: a name with a
        // folder as it stands, a derived one in "DVK/" and then beside.
        std::vector<std::string> places = {named.candidate};
        if (std::strchr(named.candidate, '/') == nullptr) {
            std::string folder(named.folder);
            places = {folder + std::string(archive_directory) + named.candidate,
                      folder + named.candidate};
        }
        for (const std::string& place : places) {
            platform::FileStatus status;
            int code = platform::status_of_name(place.c_str(), status);
            if (code == 0) files.archive_name = place;
            if (code == 0 || !no_such_file(code)) break;
        }
        paired.push_back(files);
    }
    return paired;
}

int open_listed_archive(const char* name, Opener opener)
{
    return pair_and_open(1, &name, opener, true, false, false);
}

int open_for_reading(const char* name, std::FILE*& stream)
{
    // Through a descriptor of the platform layer, so that the programs that
    // are started later do not inherit the archive.
    stream = nullptr;
    int fd = -1;
    int code = platform::open_descriptor(name, platform::OpenMode::Read, fd);
    if (code != 0) return code;
    code = platform::stream_on_descriptor(fd, "r", stream);
    if (code != 0) platform::close_descriptor(fd);
    return code;
}

int check_working_file()
{
    return check_regular(
        platform::status_of_name(open_archive.working_name, open_archive.working_status));
}

int check_open_working_file(int fd)
{
    return check_regular(platform::status_of_descriptor(fd, open_archive.working_status));
}

void start_empty_header()
{
    AdminHeader& header = open_archive.header;
    header.head_delta = nullptr;
    header.default_branch = nullptr;
    header.access_entries = nullptr;
    header.symbol_bindings = nullptr;
    header.lock_entries = nullptr;
    header.strict_flag = 1;

    // The suffix is what follows the last "." anywhere in the name.
    const char* suffix = after_last(open_archive.working_name, '.');
    if (suffix == open_archive.working_name) suffix = "";
    const char* leader = default_comment_leader;
    for (const CommentLeader& row : comment_leaders) {
        if (std::strcmp(row.suffix, suffix) == 0) {
            leader = row.leader;
            break;
        }
    }
    header.comment_leader = CountedText{leader, std::strlen(leader)};
    reset_lexer();
}

void open_archive_bytes(const char* name, std::string_view bytes)
{
    open_archive.input = nullptr;
    open_archive.name = name;
    open_archive.working_name = nullptr;
    open_archive.status = platform::FileStatus{};
    open_archive.working_status = platform::FileStatus{};
    reset_lexer_on(bytes);
}

void close_open_archive()
{
    // Forgotten before the close: a failed close is the input/output failure,
    // whose check for a changed archive must not look at a stream that the
    // close has freed.
    std::FILE* input = open_archive.input;
    open_archive.input = nullptr;
    if (input != nullptr) close_checked(input);
}

void start_file_step()
{
    open_archive.input = nullptr;
    release_tracked();
    release_revision_texts();
    diagnostics.error_count = 0;
}

bool finish_file_step()
{
    bool had_errors = diagnostics.error_count != 0;
    close_open_archive();
    return had_errors;
}

}  // namespace dvk
