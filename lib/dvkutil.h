// Run-time support: checked and tracked memory, checked block output and
// stream copy, signals, running other programs, the version option and date
// text, and the caller's identity with locks and access.
// Plain blocks live until freed; tracked blocks until release_tracked().
#pragma once

#include <cstddef>
#include <cstdio>
#include <new>

#include "lib/dvkbase.h"

namespace dvk {

// --- memory -----------------------------------------------------------------
// None of these returns null: a failed request is the fatal "out of memory".

void* allocate_checked(std::size_t size);
void* reallocate_checked(void* block, std::size_t size);
void free_checked(void* block);
void* track_block(void* block);
void* allocate_tracked(std::size_t size);
void release_tracked();
void free_tracked_block(void* block);
char* copy_string(const char* text);
char* copy_string_tracked(const char* text);
// A plain copy of an environment variable's value, or null when it is unset.
char* copy_environment(const char* name);

// A new tracked record of type T, value-initialised.
template <typename T>
T* allocate_tracked_record()
{
    return new (allocate_tracked(sizeof(T))) T{};
}

// --- checked block output -------------------------------------------------------

std::size_t checked_write_block(const void* bytes, std::size_t count, std::FILE* stream);
void copy_stream(std::FILE* input, std::FILE* output);

// --- version option and date text ------------------------------------------------

void set_version_option(const char* word);
// Forgets the -V option, for a caller that reads several command lines.
void clear_version_option();
void write_date_text(std::FILE* stream, const char* date, const char* separator);

// --- signals -----------------------------------------------------------------

// The stop signals: hangup, interrupt, quit, a closed pipe, termination and
// an exceeded file size limit. Each ends the program through exit_on_error
// with status 2, after a child that is running has ended.
void install_signal_handlers();
void handle_stop_signal(int signal);
void defer_signals();
void release_signals();
// For a program whose work a child has just finished although a stop signal
// is pending (dvkmerge after merge replaced the working file): says that the
// signal came after `after` and drops it. Signals stay deferred, so that the
// program ends as the finished work says, not with status 2.
void report_late_signal(const char* after);

// --- running other programs ---------------------------------------------------------
// A RunVector: input file or null, output file or null, program name, the
// arguments, a terminating null.

constexpr int run_command_entries = 20;

int run_vector(const char* const* vector);
template <typename... Texts>
int run_command(const char* input, const char* output, const char* program, Texts... arguments);
int run_command_list(const char* const* entries);

template <typename... Texts>
int run_command(const char* input, const char* output, const char* program, Texts... arguments)
{
    const char* entries[] = {input, output, program, arguments..., nullptr};
    return run_command_list(entries);
}

// --- caller identity, locks and access ---------------------------------------------------

const char* caller_login();
int find_caller_lock(bool remove, Delta** place);
int lock_revision(Delta* delta);
int bind_symbol(char* number, char* name, bool rebind);
int check_access();

}  // namespace dvk
