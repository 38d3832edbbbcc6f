// Replacing a file whole through a partial file beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/replace_file.h"
#include "lib/temp_files.h"
#include "platform/platform.h"
#include "tests/support/process.h"

namespace dvk {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

const std::string old_text = "old line\n";
const std::string new_text = "new line 1\nnew line 2\n";

unsigned bits_of(const fs::path& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Moves a file's times back, so that a write in the test's own instant
// always shows in its modification time.
void age(const fs::path& path)
{
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

TEST(ReplaceFile, PutsANewTextInPlaceAsAskedAndLeavesNothingBehind)
{
    struct Case {
        const char* what;
        bool target_exists;
        Placing how;
        int bits;
        int expected_code;
        std::string expected_text;
        unsigned expected_bits;
    };
    const Case cases[] = {
        {"replaces a file, with the bits asked", true, Placing::Replace, 0640, 0, new_text, 0640},
        {"makes a new file", false, Placing::NeverReplace, 0604, 0, new_text, 0604},
        {"never replaces one that is there", true, Placing::NeverReplace, keep_no_bits,
         platform::error_file_exists(), old_text, 0644},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        if (c.target_exists) {
            dir.write("f", old_text);
            fs::permissions(dir / "f", fs::perms(0644));
        }
        // A name that is taken is passed over and left as it is.
        dir.write("NEW1.$$$", "someone's");
        std::string target = (dir / "f").string();
        int code = replace_file_with(target.c_str(), "NEW", c.bits, c.how, new_text);
        remove_temps();
        EXPECT_EQ(code, c.expected_code) << c.what;
        EXPECT_EQ(dir.read("f"), c.expected_text) << c.what;
        EXPECT_EQ(bits_of(dir / "f"), c.expected_bits) << c.what;
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"NEW1.$$$", "f"})) << c.what;
        EXPECT_EQ(dir.read("NEW1.$$$"), "someone's") << c.what;
    }
}

TEST(ReplaceFile, ALinkStaysALinkAndItsFileKeepsItsBits)
{
    ScratchDir dir;
    dir.write("real/f", old_text);
    fs::permissions(dir / "real/f", fs::perms(0751));
    fs::create_symlink("real/f", dir / "link");
    ReplacedFile replaced = file_to_replace((dir / "link").c_str());
    EXPECT_TRUE(replaced.exists);
    EXPECT_EQ(replaced.bits, 0751);
    auto write = [](std::FILE* stream, void*) { std::fputs("written\n", stream); };
    EXPECT_EQ(replace_file_by(replaced.name.c_str(), "NEW", replaced.bits, Placing::Replace, write,
                              nullptr),
              0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(dir.read("link"), "written\n");
    EXPECT_EQ(bits_of(dir / "real/f"), 0751u);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"link"}));
    EXPECT_FALSE(file_to_replace((dir / "none").c_str()).exists);
}

// What an editor does at the moment under test.
std::function<void(const char*)> editor_step;

void run_editor_step(const char* target)
{
    if (editor_step) editor_step(target);
}

// The old file, noted and held open as merge holds it, and a partial file
// with the new text ready to be put in its place.
struct Exchange {
    ScratchDir dir;
    std::string target = (dir / "f").string();
    int held_fd = -1;
    platform::FileStatus noted;
    PartialFile partial;

    Exchange()
    {
        dir.write("f", old_text);
        age(dir / "f");
        held_fd = open(target.c_str(), O_RDWR);
        platform::status_of_descriptor(held_fd, noted);
        partial = create_partial_file(target.c_str(), "NEW", keep_no_bits);
        platform::write_all(partial.fd, new_text.data(), new_text.size());
        seal_partial_file(partial);
    }
    ~Exchange()
    {
        close(held_fd);
        remove_temps();
        set_step_after_exchange(nullptr);
        editor_step = nullptr;
    }
};

TEST(ReplaceFile, AnExchangeKeepsAnEditSavedAtItsVeryInstant)
{
    // Each editor opens the file before the exchange (as an editor that
    // saves in place may), or saves a new file by rename, and acts at the
    // instant after the exchange, before what was displaced is inspected.
    struct Case {
        const char* what;
        std::function<void(Exchange&, int editor_fd)> act;
        Exchanged expected;
        std::string expected_text;
        std::string left_behind = "";  // under the partial name; nothing when empty
    };
    auto append = [](Exchange&, int fd) { EXPECT_EQ(write(fd, "saved\n", 6), 6); };
    auto rewrite = [](Exchange&, int fd) {
        EXPECT_EQ(ftruncate(fd, 0), 0);
        EXPECT_EQ(pwrite(fd, "old lin!\n", 9, 0), 9);
    };
    auto rename_over = [](Exchange& e, int) {
        e.dir.write("saved", "saved by rename\n");
        fs::rename(e.dir / "saved", e.target);
    };
    auto link = [](Exchange& e, int) { fs::create_hard_link(e.dir / "NEW1.$$$", e.dir / "g"); };
    const Case cases[] = {
        {"nothing", [](Exchange&, int) {}, Exchanged::Placed, new_text},
        {"appended through a descriptor opened before", append, Exchanged::Refused,
         old_text + "saved\n"},
        {"rewritten in place, the same size", rewrite, Exchanged::Refused, "old lin!\n"},
        {"given a second name", link, Exchanged::Refused, old_text},
        // A save by rename after the exchange replaces the new text, as any
        // later save would; the edit is what the file then holds.
        {"saved by rename after", rename_over, Exchanged::Placed, "saved by rename\n"},
        // Two edits: the later save goes back to the name, the earlier one
        // that it replaced is kept beside it.
        {"appended to, then saved by rename",
         [&](Exchange& e, int fd) {
             append(e, fd);
             rename_over(e, fd);
         },
         Exchanged::Refused, "saved by rename\n", old_text + "saved\n"},
    };
    for (const Case& c : cases) {
        Exchange e;
        int editor_fd = open(e.target.c_str(), O_WRONLY | O_APPEND);
        editor_step = [&](const char*) { c.act(e, editor_fd); };
        set_step_after_exchange(run_editor_step);
        EXPECT_EQ(exchange_into_place(e.partial, e.held_fd, e.noted), c.expected) << c.what;
        close(editor_fd);
        remove_temps();
        EXPECT_EQ(e.dir.read("f"), c.expected_text) << c.what;
        std::vector<std::string> left = e.dir.files();
        std::erase(left, "g");
        if (c.left_behind.empty()) {
            EXPECT_EQ(left, (std::vector<std::string>{"f"})) << c.what;
        } else {
            EXPECT_EQ(left, (std::vector<std::string>{"NEW1.$$$", "f"})) << c.what;
            EXPECT_EQ(e.dir.read("NEW1.$$$"), c.left_behind) << c.what;
        }
    }
}

TEST(ReplaceFile, AnExchangeGivesBackAFileSavedByRenameJustBefore)
{
    Exchange e;
    e.dir.write("saved", "saved by rename\n");
    fs::rename(e.dir / "saved", e.target);
    EXPECT_EQ(exchange_into_place(e.partial, e.held_fd, e.noted), Exchanged::Refused);
    remove_temps();
    EXPECT_EQ(e.dir.read("f"), "saved by rename\n");
    EXPECT_EQ(e.dir.files(), (std::vector<std::string>{"f"}));
}

}  // namespace
}  // namespace dvk
