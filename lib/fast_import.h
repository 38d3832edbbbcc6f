// The stream that "git fast-import" reads, written to standard output: blobs,
// commits with their file changes, and refs, with paths, names and ref names
// in the forms git accepts. The output is gathered in one buffer of plain
// memory that lives for the run and goes out in large writes; a failed
// write is fatal (status 2), except one from bytes of a mapped archive that
// someone cut shorter meanwhile: NULs take the place of the lost bytes, and
// reading the archive reports the cut. Texts handed in are copied (or
// written) before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dvk {

// Sends the stream to the open file `fd` (named `name` in messages)
// instead of standard output; called before start_fast_import. The caller
// keeps the file open until finish_fast_import and closes it.
void send_fast_import_to(int fd, const char* name);
// Writes each ref ("refs/heads/main") under `prefix` instead of "refs/"
// ("refs/staged/heads/main"): git then sets those, and the caller moves the
// refs themselves when it has seen the import through.
void put_refs_under(std::string_view prefix);

// Opens the stream with "feature done", written at once: git fast-import
// then refuses a stream that ends before finish_fast_import, so an export
// that stops midway, or before it began, never passes for a whole one.
void start_fast_import();
// Writes "done" and everything still buffered.
void finish_fast_import();
// Writes what is buffered.
void flush_fast_import();
// Marks name blobs and commits within the stream: 1, 2, ... in the order asked.
std::uint64_t next_mark();
// For a run that adds to what earlier runs imported: the marks asked after
// start_fast_import go on after `mark`, which git already holds.
void continue_marks_after(std::uint64_t mark);
// The last mark handed out, or the one marks went on after.
std::uint64_t last_mark_given();

// A blob of `length` bytes: the header, then exactly that many bytes through
// put_blob_bytes, then end_blob.
void begin_blob(std::uint64_t mark, std::size_t length);
void put_blob_bytes(const char* bytes, std::size_t count);
void end_blob();

// Who made a commit and when: a name and an e-mail address, and seconds
// since 1970 (UTC).
struct Signature {
    std::string_view name;
    std::string_view email;
    std::int64_t time = 0;
};

// The header of a commit on `ref` (such as "refs/heads/main"): its mark,
// author and committer, message, and its parent (0: the ref's current commit,
// or none for a ref not written before). File changes follow, then end_commit.
void begin_commit(std::string_view ref, std::uint64_t mark, const Signature& signature,
                  std::string_view message, std::uint64_t parent);
// The file at `path` becomes the blob of that mark.
void put_file_change(std::string_view path, std::uint64_t blob, bool executable);
// The file at `path` becomes these bytes.
void put_inline_file_change(std::string_view path, std::string_view bytes);
void end_commit();
// Points `ref` at the commit of that mark.
void put_reset(std::string_view ref, std::uint64_t mark);

// A path as the stream carries it: as it is, or quoted in C style when git
// would otherwise misread it (a leading double quote, a control character).
std::string stream_path(std::string_view path);
// Whether git takes `name` as one name in a path of its trees, so that a
// commit holding it can be checked out and passes "git fsck": not "." or
// "..", nor any name that git takes for its own ".git" on the file systems
// it guards: ".git" in any case; on NTFS also with dots and blanks after it,
// its short name "git~1", either of them before a ":", and after a "\",
// which NTFS reads as a folder separator; on HFS+ also with code points that
// HFS+ ignores anywhere in it.
bool is_valid_path_component(std::string_view name);
// A name or address for a signature: "<" and ">", which would end it early,
// become "_".
std::string signature_text(std::string_view text);
// Whether git accepts a full ref name ("refs/tags/v1") and can keep it in a
// file: no part that is empty, begins with "." or ends with ".lock"; no
// "..", "@{", control characters, blanks or any of ~^:?*[\; not ending in
// "/" or ".", nor "@"; no part longer than 250 bytes (a file name less the
// ".lock" that git adds while it writes one), and at most 1024 bytes in all.
bool is_valid_ref_name(std::string_view ref);

}  // namespace dvk
