// The one door to the operating system: environment, descriptors, file status,
// removal, the current directory, processes and signals. Nothing else in the
// project includes a system header; errno is read and translated only here.
//
// Every call that can fail returns 0 or the system's positive error code and
// hands its result through an out-parameter, so a caller keeps the code of
// the failure it judges and no later call can change it. The few that report
// otherwise say so: spawn_and_wait and spawn_and_time (a child's status),
// the calls that are safe in a signal handler, which have nobody to tell, and
// the advice on memory pages, which may go unheeded.
//
// A build for testing can make calls fail on purpose: see the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dvk::platform {

// --- error codes -----------------------------------------------------------

// The system's description of an error code (never null).
const char* error_text(int code);

// The classes into which the file-name pairing sorts a failed open.
enum class OpenFailure { NoSuchFile, InUse, Other };
OpenFailure classify_open_failure(int code);

// Error codes that callers name on purpose.
int error_out_of_range();  // a result that does not fit the caller's buffer
int error_no_such_file();
int error_out_of_memory();
int error_file_exists();
// An operation that the system or the file system does not offer.
int error_not_supported();
// A write whose bytes could not be read (see map_file).
int error_bad_address();

// --- environment ---------------------------------------------------------

// The value of an environment variable, or null when it is not set. The text
// belongs to the environment and may change when the environment does.
const char* environment_value(const char* name);

// --- descriptors and streams ---------------------------------------------

int stream_descriptor(std::FILE* stream);
// A stream on an open descriptor ("r" or "w"). On failure the descriptor
// stays open and the caller's to close.
int stream_on_descriptor(int fd, const char* mode, std::FILE*& stream);
// A stream on a named file, opened as std::fopen opens it (mode "r", "w"...).
int open_stream(const char* name, const char* mode, std::FILE*& stream);
// A stream on a new nameless file for reading and writing, gone when it is
// closed or the process ends.
int open_temporary_stream(std::FILE*& stream);

enum class OpenMode { Read, ReadWrite, WriteCreateTruncate };
// Opens a file, not inherited by children. Created files get the given
// permission bits; a file opened for writing is never reached through a
// symbolic link.
int open_descriptor(const char* name, OpenMode mode, int& fd, unsigned permission = 0600);
int close_descriptor(int fd);
// Opens the file that the name itself is (a symbolic link not followed) only
// to hold on to it, not inherited by children: while the descriptor is open
// the file stays in being, so no other file can take its device and inode.
// Its status can be had from the descriptor.
int hold_file(const char* name, int& fd);
// A second descriptor for the same open file (sharing its offset), not
// inherited by children.
int duplicate_descriptor(int fd, int& copy);
// Cuts an open file to nothing and puts its offset at the start.
int empty_descriptor(int fd);
// Puts an open file's offset at the start.
int rewind_descriptor(int fd);
// Writes all bytes to a descriptor without buffering; safe in signal handlers.
void write_descriptor(int fd, const char* bytes, std::size_t count);
// The same, for output whose failure matters.
int write_all(int fd, const char* bytes, std::size_t count);
// The same, with the count of bytes written before a failure.
int write_all(int fd, const char* bytes, std::size_t count, std::size_t& written);
// Whether the descriptor is a terminal.
bool is_terminal(int fd);
// Whether the descriptor is the writing end of a pipe whose every reader has
// gone: a write to it could only fail.
bool is_closed_pipe(int fd);
// Whether every write through the descriptor goes to the end of its file, as
// on a standard output that the shell opened with ">>".
bool is_appending(int fd);

// --- file status ----------------------------------------------------------

// The file status word (file type and permission bits), the number of names
// (hard links) that the file has, and what tells one file from another and a
// changed file from the same one unchanged.
struct FileStatus {
    unsigned mode = 0;
    unsigned long link_count = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long size = 0;         // in bytes
    long long modification_time_ns = 0;  // of the last change to data
    long long change_time_ns = 0;        // of the last change to data or status
};

int status_of_descriptor(int fd, FileStatus& status);
// The same, taken once no write that began before it can still be copying
// its bytes unseen. A write stamps the file's times as it starts, before it
// copies, so a status whose latest time is within a few timer ticks of now
// may be final while the bytes are not: it then waits until that time is
// older and takes the status again, until one is older (or a few rounds
// have passed: whoever compares it later finds the writes that went on).
// A file unchanged for longer costs one reading of the clock.
int settled_status_of_descriptor(int fd, FileStatus& status);
int status_of_name(const char* name, FileStatus& status);
// The status of the name itself: a symbolic link is not followed.
int status_of_link(const char* name, FileStatus& status);
// Whether two statuses are of one file (device and inode).
bool same_file(const FileStatus& a, const FileStatus& b);
// Whether two statuses are of one file unchanged: the same file with the
// same size, modification and change times.
bool same_unchanged_file(const FileStatus& a, const FileStatus& b);
bool is_regular_file(const FileStatus& status);
bool is_symbolic_link(const FileStatus& status);
bool is_directory(const FileStatus& status);
// The three write-permission bits (owner, group, others) and the owner's.
unsigned write_permission_bits();
unsigned owner_write_bit();
// The three execute-permission bits (owner, group, others).
unsigned execute_permission_bits();

// --- names in the file system ---------------------------------------------

int remove_file(const char* name);
// Makes a folder with the permission bits given, less the process's mask;
// error_file_exists() when the name is taken, by a folder or anything else.
int make_directory(const char* name, unsigned permission);
// Removes an empty folder.
int remove_directory(const char* name);
// Removes a folder and everything in it. Symbolic links are removed, never
// followed; what cannot be removed stays. System calls only, on memory of
// its own: a signal handler may call it.
void remove_folder_tree(const char* name);
int rename_file(const char* from, const char* to);
// Moves a file to a name that must not exist yet, in one step that never
// replaces what is there (a symbolic link of that name counts as taken):
// error_file_exists() when the name is taken, both names then as they were.
// Where the file system cannot rename so, it goes by rename_by_link.
int rename_without_replacing(const char* from, const char* to);
// Swaps the files of two names in one step: each name then leads to the
// file that the other led to, and no moment sees either name missing.
// error_not_supported() where the system or the file system cannot, both
// names then as they were.
int exchange_files(const char* first, const char* second);
// The same in two steps: the file gets the new name as a second name, which
// never replaces what is there, then loses the first. 0 once the new name is
// made; a first name that cannot be removed then stays as a second name.
int rename_by_link(const char* from, const char* to);
// Calls visit(name, context) for each entry of a folder other than "." and
// "..", in the order the system lists them; the name lives for the call.
int list_directory(const char* name, void (*visit)(const char* entry, void* context),
                   void* context);
// The absolute name of the file that a name leads to, with every symbolic
// link on the way followed as the system follows it (a dangling link gives
// no such file).
int resolve_links(const char* name, std::string& resolved);
// Writes the absolute path of the current directory into the buffer
// (error_out_of_range() when it does not fit).
int current_directory(char* buffer, std::size_t size);

// --- processes -------------------------------------------------------------

// Runs a program and waits for it. The program is searched for as the
// drivers' program search describes (never implicitly in the current
// directory). input_fd and output_fd, when not negative, become the child's
// standard input and output. Returns the child's exit code, killed_by_signal
// plus the signal number when a signal ended it, or -1 when it could not be
// started. The child starts with the default action for every stop signal
// that is not ignored here. While it runs it is the running child below.
constexpr int killed_by_signal = 256;
int spawn_and_wait(const char* const* argv, int input_fd, int output_fd);
// The same, with the CPU time (user and system) that the child used, in
// microseconds, for measuring programs.
int spawn_and_time(const char* const* argv, int input_fd, int output_fd,
                   std::uint64_t& cpu_microseconds);
// Sends a signal to the running child, if there is one; safe in a signal
// handler.
void signal_running_child(int signal);
// Waits until the running child, if there is one, has ended; safe in a
// signal handler.
void wait_for_running_child();
// The file that the program search finds for a name, or an empty text.
// The returned text lives until the next call.
const char* find_program(const char* name);

// Ends the process at once: no exit procedures, no flushing of streams.
[[noreturn]] void exit_now(int status);

// --- signals ---------------------------------------------------------------

// The signals that end a program unless it catches them, and that the
// programs catch to clean up.
constexpr int hangup_signal = 1;
constexpr int interrupt_signal = 2;
constexpr int quit_signal = 3;
constexpr int pipe_signal = 13;
constexpr int termination_signal = 15;
constexpr int file_size_signal = 25;
constexpr int stop_signals[] = {hangup_signal, interrupt_signal,   quit_signal,
                                pipe_signal,   termination_signal, file_size_signal};

// Installs a handler unless the signal is ignored now; returns false when it
// was ignored (and stays so).
bool install_handler_unless_ignored(int signal, void (*handler)(int));

// --- new files, permission bits and memory streams ---------------------------

// Creates a file that must not exist yet (a symbolic link of that name
// counts as taken) and opens it for reading and writing, not inherited by
// children; the permission bits are those given, less the process's mask.
// error_file_exists() when the name is taken.
int create_new_file(const char* name, unsigned permission, int& fd);
// The permission bits of a status (the mode without the file type).
unsigned permission_bits(const FileStatus& status);
// Sets the permission bits of an open file exactly.
int set_permission_bits(int fd, unsigned permission);
// Writes an open file's data through to the disk.
int sync_descriptor(int fd);
// Takes the exclusive advisory lock of an open file without waiting. It is
// held until the descriptor (and every copy of it) is closed or the process
// ends. error_lock_held() when another open of the file holds it; another
// code when the file system keeps no such locks.
int try_lock_file(int fd);
int error_lock_held();
// A write stream that collects its output in memory. After each flush and
// after the close, *text holds the bytes written (NUL-terminated) and *length
// their count; after the close the caller releases *text with free_memory_text.
int open_memory_output(char** text, std::size_t* length, std::FILE*& stream);
void free_memory_text(char* text);

// --- reading a file through memory -----------------------------------------

// Maps the regular file open on `fd`, whose status (size more than 0) is
// given, for reading; 0 and the bytes in `bytes`, else the system's error
// code. Mapping the file costs far less than copying it into fresh memory,
// whose every page the system must provide.
// One mapping at a time. Should the file be cut shorter while mapped, the
// lost pages read as NUL bytes instead of ending the process, and a write
// from them fails with error_bad_address(); bytes past the new end within
// the last page read as NULs with no sign at all. Whoever reads the mapping
// asks mapped_file_change before trusting what it made of it. The file's
// times tell of later writes when `status` has settled (see
// settled_status_of_descriptor), the file system keeps times finer than a
// second and no one has the file open for writing (asked through a read
// lease, let go at once; from the first mapping on, a handler that does
// nothing takes the signal of a lease's break); elsewhere the system is
// asked to tell of each write, which costs the process a wait at its end.
int map_file(int fd, const FileStatus& status, const char*& bytes);
void unmap_file();
// Whether a byte lies within the mapping.
bool is_mapped(const char* byte);

// What someone else did to the mapped file, open on `fd`, since its status
// was given to map_file: CutShort when it is shorter now; Changed when its
// size, modification or change time differs otherwise (the change time not
// when the number of its names differs, which moves it too), some of its
// pages were lost, or a write to it ended since it was mapped, also one
// that had begun before (where the system tells of writes: Linux); None
// when it is as it was, when `fd` is another file, and when nothing is
// mapped.
enum class FileChange { None, CutShort, Changed };
FileChange mapped_file_change(int fd);
// Lets the system take back the whole pages of the mapping within [from, to)
// until they are read again, which reads them from the file anew.
void release_mapped_pages(const char* from, const char* to);

// --- memory -------------------------------------------------------------------

// Asks the system to provide the whole pages within [start, start + length)
// now, in one call, instead of one fault at a time as they are first written:
// on some machines a fault costs more than providing the page. Without the
// means for it nothing happens; the pages then come as they are written.
void provide_pages(void* start, std::size_t length);

// --- user accounts ----------------------------------------------------------

// The login name of the account of the process's real user id in the
// system's user database, or null when the database has no such account.
// The text lives until the next call.
const char* real_user_login();
// Whether the user database has an account of this name whose user id is
// the process's real user id.
bool names_real_user(const char* login);

// --- failures arranged by tests -------------------------------------------------

// Only in a build for testing (the CMake option DVK_FAILURE_SEAM, which the
// debug and sanitize presets turn on and the release, bench and fuzz builds
// leave off) can a test make a kind of call fail with an error code of its
// choosing at its n-th use in the process, the call then doing nothing:
//   open    open_descriptor, open_stream, create_new_file, hold_file
//   write   write_all, and the writes of streams on descriptors made by
//           stream_on_descriptor while a write failure is arranged
//   rename  rename_file, rename_without_replacing, exchange_files,
//           rename_by_link
//   sync    sync_descriptor
//   map     map_file
//   list    list_directory
// A plan is a list of failures "call:use:code" parted by commas, the code a
// name such as EIO, ENOSPC or EACCES, or a number: "rename:2:EIO,sync:1:EIO"
// fails the second rename and the first sync with those codes. A program
// takes its plan from the environment variable DVK_FAIL once, as it starts,
// and removes it from its environment so that the programs it runs have
// none; one that cannot read the plan says so and ends with status 2. Other
// builds have none of this: their programs never read DVK_FAIL.
#ifdef DVK_FAILURE_SEAM
// Arranges the failures of `plan` ("" for none) in place of any before, and
// counts every kind of call afresh. Returns false, nothing then arranged,
// when the plan is not of that form.
bool arrange_failures(const char* plan);
#endif

}  // namespace dvk::platform
