// The -V option (the archive format version to write and show) and the text
// of a revision date as the programs print it. The option's word is kept by
// reference and must live for the run; nothing here hands out storage.
#pragma once

#include <cstdio>

namespace dvk {

void set_version_option(const char* word);
// Forgets the -V option, for a caller that reads several command lines.
void clear_version_option();
void write_date_text(std::FILE* stream, const char* date, const char* separator);

}  // namespace dvk
