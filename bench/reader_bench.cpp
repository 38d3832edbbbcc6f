// The token reader and the archive reader over a large generated archive of
// 20,000 revisions: 10,000 on the trunk, and a one-revision branch on each,
// beside a plain block read and line scan of the same bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/archives.h"
#include "lib/archive_reader.h"
#include "lib/char_classes.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/tokens.h"

namespace dvk::bench {
namespace {

constexpr TreeShape large_archive{10000, 1, 1};

// Opens the archive as the pairing would, for one benchmark.
class OpenArchive {
public:
    OpenArchive() : name_(archive_with_shape(large_archive)), size_(read_whole_file(name_).size())
    {
        open_archive.input = std::fopen(name_.c_str(), "r");
        open_archive.name = name_.c_str();
        settings.quiet_mode = true;
    }
    ~OpenArchive()
    {
        std::fclose(open_archive.input);
        open_archive.input = nullptr;
        release_tracked();
    }
    std::size_t size() const { return size_; }

private:
    std::string name_;
    std::size_t size_;
};

// Every token of the archive, its strings stepped over. Numbers are taken
// as the archive reader takes them: a date looks like a number but names no
// revision, so it is stepped over and stays out of the table of revision
// numbers.
void BM_TokenReader(benchmark::State& state)
{
    OpenArchive archive;
    std::size_t tokens = 0;
    for (auto _ : state) {
        std::rewind(open_archive.input);
        reset_lexer();
        bool after_date = false;
        while (token_kind() != TokenEnd) {
            LexKind kind = token_kind();
            if (kind == TokenString) skip_string();
            bool date = kind == TokenIdentifier && token_text() == "date";
            if (kind == TokenNumber && !after_date)
                take_number();
            else
                next_token();
            after_date = date;
            ++tokens;
        }
        release_tracked();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
    state.counters["tokens"] =
        static_cast<double>(tokens / static_cast<std::size_t>(state.iterations()));
}
BENCHMARK(BM_TokenReader)->Unit(benchmark::kMillisecond);

// The floor for the token reader: the same bytes read in large blocks and
// scanned line by line with memchr, without looking at anything else.
void BM_PlainScan(benchmark::State& state)
{
    OpenArchive archive;
    constexpr std::size_t block_size = 1 << 20;
    std::string block(block_size, '\0');
    std::setvbuf(open_archive.input, nullptr, _IONBF, 0);
    std::size_t lines = 0;
    for (auto _ : state) {
        std::rewind(open_archive.input);
        for (;;) {
            std::size_t count = std::fread(block.data(), 1, block_size, open_archive.input);
            if (count == 0) break;
            const char* p = block.data();
            const char* end = p + count;
            while ((p = static_cast<const char*>(
                        std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
                ++p;
                ++lines;
            }
        }
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

void BM_ArchiveReader(benchmark::State& state)
{
    OpenArchive archive;
    for (auto _ : state) {
        std::rewind(open_archive.input);
        reset_lexer();
        read_admin_header();
        read_delta_tree();
        if (open_archive.header.delta_count !=
            static_cast<std::size_t>(revision_count(large_archive)))
            state.SkipWithError("the archive did not read whole");
        release_tracked();
    }
    state.counters["revisions"] = revision_count(large_archive);
}
BENCHMARK(BM_ArchiveReader)->Unit(benchmark::kMillisecond);

// Symbolic names bound to 50,000 numbers that differ only in their first
// field: a table keyed by the numbers' last characters would put them all
// in one chain and make the reading quadratic.
void BM_ManyAlikeNumbers(benchmark::State& state)
{
    constexpr int bindings = 50000;
    std::string text = "head;\naccess;\nsymbols\n";
    for (int i = 0; i < bindings; ++i) text += "s:" + std::to_string(i) + ".1.1.1.1\n";
    text += ";\nlocks;\ndesc\n@@\n";
    open_archive.input = std::tmpfile();
    if (open_archive.input == nullptr ||
        std::fwrite(text.data(), 1, text.size(), open_archive.input) != text.size()) {
        state.SkipWithError("cannot write the archive");
        return;
    }
    open_archive.name = "alike%v";
    settings.quiet_mode = true;
    for (auto _ : state) {
        std::rewind(open_archive.input);
        reset_lexer();
        read_admin_header();
        release_tracked();
    }
    std::fclose(open_archive.input);
    open_archive.input = nullptr;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ManyAlikeNumbers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dvk::bench
