// Finding archives: each folder listed through the platform layer, its
// entries taken in byte order.
#include "lib/archive_tree.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "lib/diagnostics.h"
#include "lib/fast_import.h"
#include "lib/file_names.h"
#include "platform/platform.h"

namespace dvk {

namespace {

constexpr const char* archive_folder = "DVK";
constexpr const char* git_folder = ".git";

// A repository's own folder: ".git" in any case, as it may be named where
// case is ignored. The walk passes it over; other names that git takes for
// it are walked, and their archives left out with a warning.
bool is_repository_folder(const std::string& name)
{
    if (name.size() != std::strlen(git_folder)) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != git_folder[i]) return false;
    return true;
}

// The first part of a working file's path that git refuses to hold, if any.
std::optional<std::string_view> refused_part(std::string_view path)
{
    for (std::size_t start = 0;;) {
        std::size_t end = path.find('/', start);
        std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!is_valid_path_component(part)) return part;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// What one walk gathers.
struct Walk {
    std::string folder;  // as given, without a "/" at its end
    std::string top;     // the folder's name with "/" after it, or "" for "."
    std::vector<FoundArchive> found;
    std::vector<bool> in_archive_folder;  // for each found: whether it came from a "DVK" folder
};

void add_name(const char* entry, void* context)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(entry);
}

// The entries of a folder, sorted; 0 or the system's error code.
int list_sorted(const std::string& name, std::vector<std::string>& entries)
{
    entries.clear();
    int code = platform::list_directory(name.empty() ? "." : name.c_str(), add_name, &entries);
    std::sort(entries.begin(), entries.end());
    return code;
}

bool is_archive_name(const std::string& name)
{
    return name.size() > archive_suffix.size() && std::string_view(name).ends_with(archive_suffix);
}

// A name that the file-name pairing takes as it stands: with a "/" in it, and
// not starting with "-", which would read as an option.
std::string name_to_open(const std::string& name)
{
    if (name.find('/') == std::string::npos || name[0] == '-') return "./" + name;
    return name;
}

void add_archive(Walk& walk, const std::string& relative_folder, const std::string& archive_part,
                 const std::string& entry, bool from_archive_folder)
{
    FoundArchive found;
    found.archive = name_to_open(walk.top + relative_folder + archive_part + entry);
    found.path = relative_folder + entry.substr(0, entry.size() - archive_suffix.size());
    walk.found.push_back(std::move(found));
    walk.in_archive_folder.push_back(from_archive_folder);
}

void report_unreadable(const std::string& name, int code)
{
    report_system_error(name.empty() ? "." : name.c_str(), code);
}

// The archives in the "DVK" folder of `relative_folder`.
void walk_archive_folder(Walk& walk, const std::string& relative_folder)
{
    std::string folder = walk.top + relative_folder + archive_folder;
    std::vector<std::string> entries;
    if (int code = list_sorted(folder, entries); code != 0) {
        report_unreadable(folder, code);
        return;
    }
    for (const std::string& entry : entries) {
        platform::FileStatus status;
        // A folder named like an archive is none; anything else is opened
        // and judged as the other programs judge it.
        if (!is_archive_name(entry)) continue;
        if (platform::status_of_link((folder + "/" + entry).c_str(), status) == 0 &&
            platform::is_directory(status))
            continue;
        add_archive(walk, relative_folder, std::string(archive_folder) + "/", entry, true);
    }
}

void walk_folder(Walk& walk, const std::string& relative_folder)
{
    std::string folder = walk.top + relative_folder;
    std::vector<std::string> entries;
    if (int code = list_sorted(folder, entries); code != 0) {
        if (relative_folder.empty()) report_system_fatal(walk.folder.c_str(), code);
        report_unreadable(folder.substr(0, folder.size() - 1), code);
        return;
    }
    for (const std::string& entry : entries) {
        std::string name = folder + entry;
        platform::FileStatus status;
        if (int code = platform::status_of_link(name.c_str(), status); code != 0) {
            report_system_error(name.c_str(), code);
            continue;
        }
        if (entry == archive_folder) {
            // A "DVK" that links to a shared folder is a common way to keep
            // archives apart; only its archives are read, nothing below it.
            platform::FileStatus target;
            bool folder_link = platform::is_symbolic_link(status) &&
                               platform::status_of_name(name.c_str(), target) == 0 &&
                               platform::is_directory(target);
            if (platform::is_directory(status) || folder_link) {
                walk_archive_folder(walk, relative_folder);
                continue;
            }
        }
        if (platform::is_directory(status)) {
            if (!is_repository_folder(entry)) walk_folder(walk, relative_folder + entry + "/");
            continue;
        }
        if (is_archive_name(entry)) add_archive(walk, relative_folder, "", entry, false);
    }
}

}  // namespace

std::vector<FoundArchive> find_archives(const char* folder)
{
    Walk walk;
    walk.folder = folder;
    while (walk.folder.size() > 1 && walk.folder.back() == '/') walk.folder.pop_back();
    if (walk.folder != ".") walk.top = walk.folder == "/" ? walk.folder : walk.folder + "/";
    walk_folder(walk, "");

    // Sorted by path, the archive from the "DVK" folder first among those of
    // one working file.
    std::vector<std::size_t> order(walk.found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (walk.found[a].path != walk.found[b].path)
            return walk.found[a].path < walk.found[b].path;
        return walk.in_archive_folder[a] && !walk.in_archive_folder[b];
    });
    // A git tree cannot hold a file where it holds a folder: a file whose
    // name is a folder of other working files is left out.
    std::unordered_set<std::string> folders;
    for (const FoundArchive& found : walk.found) {
        if (refused_part(found.path)) continue;
        for (std::size_t slash = found.path.find('/'); slash != std::string::npos;
             slash = found.path.find('/', slash + 1))
            folders.insert(found.path.substr(0, slash));
    }
    std::vector<FoundArchive> archives;
    for (std::size_t i : order) {
        FoundArchive& found = walk.found[i];
        const std::optional<std::string_view> refused = refused_part(found.path);
        if (!archives.empty() && archives.back().path == found.path) {
            report_warning("%s left out: %s is the archive of %s", found.archive.c_str(),
                           archives.back().archive.c_str(), found.path.c_str());
        } else if (refused) {
            const char* what =
                refused->data() + refused->size() == found.path.data() + found.path.size()
                    ? "file"
                    : "folder";
            report_warning("%s left out: git takes no %s named %.*s", found.archive.c_str(), what,
                           static_cast<int>(refused->size()), refused->data());
        } else if (folders.count(found.path) != 0) {
            report_warning("%s left out: %s is a folder of other working files",
                           found.archive.c_str(), found.path.c_str());
        } else {
            archives.push_back(std::move(found));
        }
    }
    return archives;
}

}  // namespace dvk
