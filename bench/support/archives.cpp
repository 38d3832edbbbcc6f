// Builders of large archives and trees for the benchmarks.
#include "bench/support/archives.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "lib/archive_writer.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "platform/platform.h"

namespace dvk {

const char* const command_name = "dvkbench";

// Ends the process at once with status 2 through the platform layer.
void exit_on_error() { platform::exit_now(2); }

}  // namespace dvk

namespace dvk::bench {
namespace {

template <typename T>
T* plain_record()
{
    // Placement new into memory from allocate_checked; the T{} value-initialisation starts every
    // field zeroed or null, so callers set only what they need.
    return new (allocate_checked(sizeof(T))) T{};
}

Delta* plain_delta(const std::string& number, int index)
{
    Delta* d = plain_record<Delta>();
    d->number = copy_string(number.c_str());
    char date[32];
    // The date is derived from index as seconds: 2419200 is 28 days, so months wrap at 12 and days
    // at 28. For example index 90061 gives month 1, day 2, hour 1, minute 1, second 1,
    // "2020.01.02.01.01.01".
    std::snprintf(date, sizeof date, "2020.%02d.%02d.%02d.%02d.%02d", 1 + index / 2419200 % 12,
                  1 + index / 86400 % 28, index / 3600 % 24, index / 60 % 60, index % 60);
    d->date = copy_string(date);
    d->author = copy_string(index % 3 == 0 ? "ann" : "joe");
    d->state = copy_string("Exp");
    d->selected = 1;
    return d;
}

std::string data_file(const std::string& name)
{
    // Creates the data directory on every call; an existing directory is left as it is.
    std::filesystem::create_directories(DVK_BENCH_DATA_DIR);
    return std::string(DVK_BENCH_DATA_DIR) + "/" + name;
}

// The Deltas in the order in which the writer walks the tree; a generated
// tree is a trunk whose branches carry no branches of their own.
std::vector<const Delta*> walk_order(const Delta* head)
{
    std::vector<const Delta*> trunk;
    for (const Delta* d = head; d != nullptr; d = d->next) trunk.push_back(d);
    std::vector<const Delta*> order = trunk;
    // Trunk lists run newest first, so reverse iteration visits branches from the lowest trunk
    // revision up, after the whole trunk; each branch is walked from its first revision on.
    for (auto t = trunk.rbegin(); t != trunk.rend(); ++t) {
        for (const BranchLink* b = (*t)->branches; b != nullptr; b = b->next) {
            for (const Delta* d = b->delta; d != nullptr; d = d->next) order.push_back(d);
        }
    }
    return order;
}

}  // namespace

int revision_count(const TreeShape& shape)
{
    // Integer division drops a partial tail: {20000, 10, 20} gives 20000 + 2000 * 20 = 60000, and
    // {10000, 1, 1} gives 20000.
    return shape.trunk +
           (shape.branch_every == 0 ? 0 : shape.trunk / shape.branch_every * shape.branch_length);
}

void build_tree(const TreeShape& shape)
{
    // The tree lives in the global open_archive.header, which is replaced wholesale here.
    open_archive.header = AdminHeader{};
    Delta* below = nullptr;
    int index = 0;
    for (int i = 1; i <= shape.trunk; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "1.%d", i);
        Delta* d = plain_delta(number, index++);
        // Each new trunk Delta points at the one below it, so head_delta ends as the highest
        // number and the list runs newest first.
        d->next = below;
        below = d;
        if (shape.branch_every != 0 && i % shape.branch_every == 0) {
            Delta* first = nullptr;
            // `last` holds the next-link to fill, appending 1.i.1.1, 1.i.1.2, ... in ascending
            // order.
            Delta** last = &first;
            for (int j = 1; j <= shape.branch_length; ++j) {
                std::snprintf(number, sizeof number, "1.%d.1.%d", i, j);
                *last = plain_delta(number, index++);
                last = &(*last)->next;
            }
            // Each branching trunk revision gets exactly one BranchLink.
            d->branches = plain_record<BranchLink>();
            d->branches->delta = first;
        }
    }
    open_archive.header.head_delta = below;
}

std::string archive_with_shape(const TreeShape& shape)
{
    char base[64];
    // The name encodes the shape: {10000, 1, 1} gives "t10000e1l1%v", the doubled percent printing
    // a literal "%v".
    std::snprintf(base, sizeof base, "t%de%dl%d%%v", shape.trunk, shape.branch_every,
                  shape.branch_length);
    std::string name = data_file(base);
    // A file already under this name is reused as it stands, without rebuilding.
    if (std::filesystem::exists(name)) return name;

    build_tree(shape);
    AdminHeader& h = open_archive.header;
    const char* logins[] = {"joe", "ann", "bob", "kim", "lee"};
    for (const char* login : logins) {
        auto* entry = plain_record<AccessEntry>();
        entry->login = copy_string(login);
        // Entries are prepended, so the list ends in reverse order, "lee" first.
        entry->next = h.access_entries;
        h.access_entries = entry;
    }
    int symbol = 0;
    int lock = 0;
    for (Delta* d = h.head_delta; d != nullptr; d = d->next) {
        // Counting from the head, every 50th trunk revision gets a binding named rel50, rel100,
        // ...; the binding shares the Delta's number string.
        if (++symbol % 50 == 0) {
            auto* binding = plain_record<SymbolBinding>();
            char symbol_name[32];
            std::snprintf(symbol_name, sizeof symbol_name, "rel%d", symbol);
            binding->name = copy_string(symbol_name);
            binding->number = d->number;
            binding->next = h.symbol_bindings;
            h.symbol_bindings = binding;
        }
        // A lock falls on every 1000th trunk revision from the head, at most five, one per login.
        if (symbol % 1000 == 0 && lock < 5) {
            auto* entry = plain_record<LockEntry>();
            entry->login = copy_string(logins[lock++]);
            entry->delta = d;
            entry->next = h.lock_entries;
            h.lock_entries = entry;
        }
    }
    h.strict_flag = 1;

    // Writing to ".part" and renaming at the end means an interrupted build leaves nothing under
    // the final name for the reuse check to find.
    std::string part = name + ".part";
    std::FILE* output = nullptr;
    int code = platform::open_stream(part.c_str(), "w", output);
    if (code != 0) report_system_fatal(part.c_str(), code);
    write_admin_header(h, output);
    write_delta_tree(h.head_delta, output);
    checked_print(output, "\n\n%s\n%c%s%c\n", "desc", '@', "a generated archive", '@');

    std::FILE* whole = std::tmpfile();
    std::FILE* script = std::tmpfile();
    for (int i = 1; i <= 20; ++i)
        std::fprintf(whole, "line %d of the text, mailed to dvk@example.org\n", i);
    std::fputs("d3 1\na3 1\nline 3 changed @ here\n", script);
    const std::string log = "a change of a few lines";
    for (const Delta* d : walk_order(h.head_delta)) {
        std::FILE* input = d == h.head_delta ? whole : script;
        std::rewind(input);
        // The final argument is true for every revision except the head, whose input is the
        // 20-line text.
        write_delta_text(d->number, {log.c_str(), log.size()}, input, output, input == script);
    }
    std::fclose(whole);
    std::fclose(script);
    close_checked(output);
    std::filesystem::rename(part, name);
    // Only the header is cleared; the records' memory is not released here.
    open_archive.header = AdminHeader{};
    return name;
}

std::string generated_history(int revisions, int lines)
{
    // Short enough for an archive name's last component.
    char base[64];
    // For 2000 revisions of 3000 lines this gives "h2000x3000%v".
    std::snprintf(base, sizeof base, "h%dx%d%%v", revisions, lines);
    std::string name = data_file(base);
    if (std::filesystem::exists(name)) return name;
    char command[1024];
    std::snprintf(command, sizeof command, "cd '%s' && '%s/mkhistory' -o '%s' -g %d:%d",
                  DVK_BENCH_DATA_DIR, DVK_BIN_DIR, base, revisions, lines);
    // Any non-zero status from the shell is fatal.
    if (std::system(command) != 0) report_fatal("could not make %s", name.c_str());
    return name;
}

int run_program(const std::string& name, const std::vector<std::string>& args)
{
    std::string path = std::string(DVK_BIN_DIR) + "/" + name;
    std::vector<const char*> argv{path.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int sink = -1;
    // Output goes to /dev/null; the status of the open is not checked.
    platform::open_descriptor("/dev/null", platform::OpenMode::WriteCreateTruncate, sink);
    int status = platform::spawn_and_wait(argv.data(), -1, sink);
    platform::close_descriptor(sink);
    return status;
}

std::string read_whole_file(const std::string& name)
{
    std::string text;
    std::FILE* file = std::fopen(name.c_str(), "r");
    // A file that cannot be opened yields an empty string rather than an error.
    if (file == nullptr) return text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) != 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

}  // namespace dvk::bench
