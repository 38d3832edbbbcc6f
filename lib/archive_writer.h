// The archive writer: the administrative header, the revision records and the
// revision texts, written in archive syntax to the caller's stream. It borrows
// what it writes and keeps nothing after a call.
#pragma once

#include <cstdio>

#include "lib/records.h"

namespace dvk {

// Of the programs only mkhistory writes archives (the tests use the same
// operations to build theirs); write_delta_record is called by
// write_delta_tree alone. The header written is the caller's, whether it was
// read from an archive or made afresh.
void write_admin_header(const AdminHeader& header, std::FILE* output);
void write_delta_record(const Delta* delta, std::FILE* output);
void write_delta_tree(const Delta* delta, std::FILE* output);
int write_delta_text(const char* number, CountedText log, std::FILE* input, std::FILE* output,
                     bool edit_script);
int write_delta_text_from_file(const char* number, CountedText log, const char* input_name,
                               std::FILE* output, bool edit_script);

}  // namespace dvk
