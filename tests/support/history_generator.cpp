// Made-up histories of several files: a series of check-ins, each of some
// files on one line of development, with the dates, authors and logs that
// make the export's grouping hard.
#include "tests/support/history_generator.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "lib/version.h"

namespace dvk::test {

namespace {

// The same numbers from a seed on every platform (the standard
// distributions are not).
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        // Each call adds a fixed odd constant to state and scrambles the sum with multiply and
        // xor-shift rounds, so a seed always yields the same sequence.
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Returns a value in [0, n); n must not be zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // True with a chance of about one in n.
    bool one_in(std::size_t n) { return below(n) == 0; }
};

struct Generator {
    // The history being built is held by reference, so every step writes straight into the
    // caller's GeneratedHistory.
    Random random;
    GeneratedHistory& history;
    // Seconds. step moves it forward, and check_in may date a check-in a little before it.
    std::int64_t clock = 1000000000;
    // Numbers the distinct "change N" logs so that they never repeat.
    std::size_t logs = 0;
    // heads[line][file] is an index into that file's revisions. When a file joins a branch its
    // entry is set to the sprout, so the branch's first revision takes the sprout as its base.
    std::vector<std::vector<std::int64_t>>
        heads;  // for each line and file, the latest revision, or -1
    // Supplies the branch component of a new branch number: the second branch from revision 1.3 of
    // a file gets 1.3.2.
    std::map<std::pair<std::size_t, std::size_t>, int>
        branches_from;  // file and revision: branches so far

    std::size_t file_count() const { return history.files.size(); }

    // Some of the candidates, at least one.
    std::vector<std::size_t> some_of(const std::vector<std::size_t>& candidates)
    {
        std::vector<std::size_t> chosen;
        // Each candidate is kept with a chance of one half. If none is kept, one is picked at
        // random, so the result is never empty as long as candidates is not empty.
        for (std::size_t f : candidates)
            if (random.one_in(2)) chosen.push_back(f);
        if (chosen.empty()) chosen.push_back(candidates[random.below(candidates.size())]);
        return chosen;
    }

    void check_in(int line, const std::vector<std::size_t>& files)
    {
        GeneratedCheckIn c;
        c.line = line;
        c.author = random.one_in(2) ? "ann" : "bob";
        static const char* const common_logs[] = {"typo", "tidy"};
        // In non-plain histories a third of the logs reuse "typo" or "tidy", so unrelated
        // check-ins share a log. Otherwise the log is a fresh "change N".
        c.log = !history.plain && random.one_in(3) ? common_logs[random.below(2)]
                                                   : "change " + std::to_string(++logs);
        std::int64_t time = clock;
        // One in six non-plain check-ins is dated 1 to 200 seconds before the clock, so dates can
        // run backwards.
        if (!history.plain && random.one_in(6))
            time -= 1 + static_cast<std::int64_t>(random.below(200));
        // saw records each file's head on this line before the check-in: -2 if the file is not on
        // the line, -1 if it has no revision there yet.
        for (std::size_t f = 0; f < file_count(); ++f) {
            bool on_line =
                line == 0 || history.branches[static_cast<std::size_t>(line)].sprout[f] >= 0;
            c.saw.push_back(!on_line ? -2 : heads[static_cast<std::size_t>(line)][f]);
        }
        // The check-in's time becomes the earliest of its revisions' times.
        c.time = INT64_MAX;
        for (std::size_t f : files) {
            GeneratedFile& file = history.files[f];
            GeneratedRevision r;
            // In non-plain histories each file's revision may be 0 to 2 seconds later than the
            // check-in's time.
            r.time = history.plain ? time : time + static_cast<std::int64_t>(random.below(3));
            r.check_in = history.check_ins.size();
            r.line = line;
            r.base = heads[static_cast<std::size_t>(line)][f];
            std::size_t index = file.revisions.size();
            if (line == 0) {
                // The k-th trunk revision of a file is 1.k. The third, for example, is 1.3.
                r.number = "1." + std::to_string(file.trunk.size() + 1);
                file.trunk.push_back(index);
            } else {
                GeneratedBranch& branch = history.branches[static_cast<std::size_t>(line)];
                branch.revisions[f].push_back(index);
                // Branch revisions count up from the branch number: the second on branch 1.3.2 is
                // 1.3.2.2.
                r.number = branch.number[f] + "." + std::to_string(branch.revisions[f].size());
            }
            c.time = std::min(c.time, r.time);
            c.made.emplace_back(f, index);
            file.revisions.push_back(r);
            heads[static_cast<std::size_t>(line)][f] = static_cast<std::int64_t>(index);
        }
        history.check_ins.push_back(std::move(c));
    }

    // The file joins branch b from a revision of the line it grows from.
    void branch_file(std::size_t b, std::size_t f, const std::vector<std::size_t>& from,
                     bool from_old)
    {
        const GeneratedFile& file = history.files[f];
        // With from_old, any revision of the source line may be chosen; otherwise its latest. from
        // must not be empty.
        std::size_t sprout = from_old ? from[random.below(from.size())] : from.back();
        GeneratedBranch& branch = history.branches[b];
        branch.sprout[f] = static_cast<std::int64_t>(sprout);
        // joined counts the check-ins made before the join. history_after uses it to drop joins
        // that fall outside the cut.
        branch.joined[f] = history.check_ins.size();
        branch.number[f] =
            file.revisions[sprout].number + "." + std::to_string(++branches_from[{f, sprout}]);
        heads[b][f] = static_cast<std::int64_t>(sprout);
    }

    void add_branch()
    {
        GeneratedBranch branch;
        // Branch 0 stands for the trunk, so branch names start at br1 and a branch's index equals
        // its line number.
        branch.name = "br" + std::to_string(history.branches.size());
        branch.sprout.assign(file_count(), -1);
        branch.number.assign(file_count(), "");
        branch.joined.assign(file_count(), 0);
        branch.revisions.resize(file_count());
        // Now and then a branch of a branch, in files with revisions on it.
        std::size_t parent = history.branches.size() > 1 && random.one_in(3)
                                 ? 1 + random.below(history.branches.size() - 1)
                                 : 0;
        std::vector<std::size_t> candidates;
        for (std::size_t f = 0; f < file_count(); ++f)
            if (parent == 0 || !history.branches[parent].revisions[f].empty())
                candidates.push_back(f);
        // If no file has revisions on the chosen parent, the branch grows from the trunk instead.
        if (candidates.empty()) parent = 0;
        // A branch of a branch is two deeper than its parent.
        if (parent != 0) branch.depth = history.branches[parent].depth + 2;
        history.branches.push_back(std::move(branch));
        heads.emplace_back(file_count(), -1);
        if (parent == 0) {
            // On a trunk branch every file is a candidate. Each file has trunk revisions, because
            // the first check-in added all of them.
            candidates.resize(file_count());
            for (std::size_t f = 0; f < candidates.size(); ++f) candidates[f] = f;
        }
        for (std::size_t f : some_of(candidates)) {
            const std::vector<std::size_t>& from =
                parent == 0 ? history.files[f].trunk : history.branches[parent].revisions[f];
            branch_file(history.branches.size() - 1, f, from, random.one_in(3));
        }
    }

    // A file that was not on a branch joins it, from its latest trunk revision.
    void extend_branch()
    {
        // Needs a branch besides the trunk; step only calls this when there is one.
        std::size_t b = 1 + random.below(history.branches.size() - 1);
        std::vector<std::size_t> off;
        for (std::size_t f = 0; f < file_count(); ++f)
            if (history.branches[b].sprout[f] < 0) off.push_back(f);
        // Only a branch of depth 3 takes a file; for any other branch, or when every file is
        // already on it, nothing happens.
        if (history.branches[b].depth == 3 && !off.empty()) {
            std::size_t f = off[random.below(off.size())];
            branch_file(b, f, history.files[f].trunk, false);
        }
    }

    void step()
    {
        // Three steps in ten jump 100 to 999 seconds, three move 1 to 5 seconds and four keep the
        // clock, so check-ins can share a second.
        std::size_t pause = random.below(10);
        if (pause >= 7)
            clock += 100 + static_cast<std::int64_t>(random.below(900));
        else if (pause >= 4)
            clock += 1 + static_cast<std::int64_t>(random.below(5));
        // 0 adds a branch while fewer than five entries exist, 1 extends a branch, 2 to 4 check in
        // on a branch, and the rest check in on the trunk. A branch case whose condition fails
        // falls through to a later case.
        std::size_t kind = random.below(10);
        if (kind == 0 && history.branches.size() < 5) {
            add_branch();
        } else if (kind == 1 && history.branches.size() > 1) {
            extend_branch();
        } else if (kind < 5 && history.branches.size() > 1) {
            std::size_t b = 1 + random.below(history.branches.size() - 1);
            std::vector<std::size_t> on;
            // on is never empty, because add_branch always puts at least one file on a new branch.
            for (std::size_t f = 0; f < file_count(); ++f)
                if (history.branches[b].sprout[f] >= 0) on.push_back(f);
            check_in(static_cast<int>(b), some_of(on));
        } else {
            std::vector<std::size_t> all(file_count());
            for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
            check_in(0, some_of(all));
        }
    }
};

std::string date_text(std::int64_t seconds)
{
    char text[date_text_size];
    format_archive_date(seconds, text);
    return text;
}

}  // namespace

GeneratedHistory generate_history(std::uint64_t seed)
{
    GeneratedHistory history;
    Generator g{{seed}, history};
    // Half of the seeds give plain histories: no shared logs, no backward dates and no per-file
    // time offsets.
    history.plain = g.random.one_in(2);
    // Between 2 and 5 files.
    std::size_t files = 2 + g.random.below(4);
    for (std::size_t f = 0; f < files; ++f)
        history.files.push_back({"f" + std::to_string(f) + ".c", {}, {}});
    // Entry 0 of branches and of heads stands for the trunk.
    history.branches.emplace_back();
    g.heads.emplace_back(files, -1);
    // Every file is added by the first check-in, so that each has an archive.
    std::vector<std::size_t> all(files);
    for (std::size_t f = 0; f < files; ++f) all[f] = f;
    g.check_in(0, all);
    // Between 20 and 59 steps after the first check-in.
    std::size_t steps = 20 + g.random.below(40);
    for (std::size_t i = 0; i < steps; ++i) g.step();
    return history;
}

void add_tags(GeneratedHistory& history, std::uint64_t seed)
{
    // The seed is mixed with a constant so the tag choices do not repeat generate_history's
    // sequence for the same seed.
    Random random{seed ^ 0x7461677321ULL};
    std::size_t count = 1 + random.below(3);
    for (std::size_t t = 1; t <= count; ++t) {
        GeneratedTag tag;
        tag.name = "t" + std::to_string(t);
        // A tag sees the check-ins with index below made_after, which lies between 1 and the
        // number of check-ins.
        tag.made_after = 1 + random.below(history.check_ins.size());
        for (const GeneratedFile& file : history.files) {
            std::vector<std::size_t> made;
            // made is never empty: made_after is at least 1, and check-in 0 gave every file its
            // first trunk revision.
            for (std::size_t r : file.trunk)
                if (file.revisions[r].check_in < tag.made_after) made.push_back(r);
            std::size_t at = made.size() - 1;
            // Usually the latest trunk revision is tagged; one time in four an older one is.
            if (random.one_in(4)) at = random.below(made.size());
            // One file in five is left out of the tag (-1).
            tag.revision.push_back(random.one_in(5) ? -1 : static_cast<std::int64_t>(made[at]));
        }
        history.tags.push_back(std::move(tag));
    }
}

GeneratedHistory history_after(const GeneratedHistory& history, std::size_t count)
{
    GeneratedHistory cut = history;
    cut.check_ins.resize(count);
    auto made = [&](const std::vector<GeneratedRevision>& revisions, std::size_t r) {
        return revisions[r].check_in < count;
    };
    for (GeneratedFile& file : cut.files) {
        // The trunk list holds only indices, so dropping the indices of later revisions is enough.
        std::erase_if(file.trunk, [&](std::size_t r) { return !made(file.revisions, r); });
        // A file's revisions are in the order of their check-ins.
        while (!file.revisions.empty() && !made(file.revisions, file.revisions.size() - 1))
            file.revisions.pop_back();
    }
    for (std::size_t b = 1; b < cut.branches.size(); ++b) {
        GeneratedBranch& branch = cut.branches[b];
        for (std::size_t f = 0; f < cut.files.size(); ++f) {
            std::erase_if(branch.revisions[f],
                          [&](std::size_t r) { return !made(cut.files[f].revisions, r); });
            // A join whose joined count exceeds count happened after the cut, so the file is taken
            // off the branch.
            if (branch.joined[f] > count) branch.sprout[f] = -1;
        }
    }
    // A tag made after the cut is dropped.
    std::erase_if(cut.tags, [&](const GeneratedTag& tag) { return tag.made_after > count; });
    return cut;
}

ExportFile export_file(const GeneratedHistory& history, std::size_t f)
{
    const GeneratedFile& file = history.files[f];
    ExportFile out;
    out.path = file.path;
    for (const GeneratedRevision& r : file.revisions) {
        const GeneratedCheckIn& c = history.check_ins[r.check_in];
        // Revisions keep their index order, so line and tag indices point straight into
        // out.revisions.
        out.revisions.push_back({r.number, r.time, c.author, c.log, 0});
    }
    ExportFile::Line trunk;
    trunk.name = "main";
    for (std::size_t r : file.trunk) trunk.revisions.push_back(static_cast<std::uint32_t>(r));
    out.lines.push_back(trunk);
    // Branches the file never joined are skipped, so the trunk line "main" is always first and the
    // file's branches follow in creation order.
    for (std::size_t b = 1; b < history.branches.size(); ++b) {
        const GeneratedBranch& branch = history.branches[b];
        if (branch.sprout[f] < 0) continue;
        ExportFile::Line line;
        line.name = branch.name;
        line.depth = branch.depth;
        line.sprout = branch.sprout[f];
        for (std::size_t r : branch.revisions[f])
            line.revisions.push_back(static_cast<std::uint32_t>(r));
        out.lines.push_back(line);
    }
    for (const GeneratedTag& tag : history.tags)
        if (tag.revision[f] >= 0)
            out.tags.emplace_back(tag.name, static_cast<std::uint32_t>(tag.revision[f]));
    return out;
}

std::string revision_text(const GeneratedHistory& history, std::size_t file, std::size_t revision)
{
    // Each revision's text is a single line naming the file and the number, so any rebuilt text
    // can be told apart, e.g. "f0.c 1.2\n".
    return history.files[file].path + " " + history.files[file].revisions[revision].number + "\n";
}

std::string archive_text(const GeneratedHistory& history, std::size_t f)
{
    const GeneratedFile& file = history.files[f];
    // Trunk revisions from the head down, then each branch's from its first.
    std::vector<std::size_t> order(file.trunk.rbegin(), file.trunk.rend());
    std::string symbols;
    for (std::size_t b = 1; b < history.branches.size(); ++b) {
        const GeneratedBranch& branch = history.branches[b];
        if (branch.sprout[f] < 0) continue;
        // Branch symbols map the name to the branch number; tag symbols map it to the tagged
        // revision's number.
        symbols += " " + branch.name + ":" + branch.number[f];
        order.insert(order.end(), branch.revisions[f].begin(), branch.revisions[f].end());
    }
    for (const GeneratedTag& tag : history.tags)
        if (tag.revision[f] >= 0)
            symbols += " " + tag.name + ":" +
                       file.revisions[static_cast<std::size_t>(tag.revision[f])].number;
    // A trunk revision's next is the trunk revision before it, and empty for the first. A branch
    // revision's next is the one after it on its branch, and empty for the last.
    auto successor = [&](std::size_t r) -> std::string {
        const GeneratedRevision& revision = file.revisions[r];
        if (revision.line == 0) {
            std::size_t at = static_cast<std::size_t>(
                std::find(file.trunk.begin(), file.trunk.end(), r) - file.trunk.begin());
            return at == 0 ? "" : file.revisions[file.trunk[at - 1]].number;
        }
        const std::vector<std::size_t>& on =
            history.branches[static_cast<std::size_t>(revision.line)].revisions[f];
        auto at = std::find(on.begin(), on.end(), r) + 1;
        return at == on.end() ? "" : file.revisions[*at].number;
    };

    std::string text = "head " + file.revisions[file.trunk.back()].number + ";\naccess;\nsymbols" +
                       symbols + ";\nlocks; strict;\n\n";
    for (std::size_t r : order) {
        const GeneratedRevision& revision = file.revisions[r];
        std::string branches;
        for (std::size_t b = 1; b < history.branches.size(); ++b) {
            const GeneratedBranch& branch = history.branches[b];
            // Lists the first revision of each branch that sprouts at r. A branch the file joined
            // but never checked in on adds nothing.
            if (branch.sprout[f] == static_cast<std::int64_t>(r) && !branch.revisions[f].empty())
                branches += " " + file.revisions[branch.revisions[f].front()].number;
        }
        text += revision.number + "\ndate " + date_text(revision.time) + "; author " +
                history.check_ins[revision.check_in].author + "; state Exp;\nbranches" + branches +
                ";\nnext " + successor(r) + ";\n\n";
    }
    text += "desc\n@@\n";
    for (std::size_t r : order) {
        // Every text but the head's is one line replaced in the text it is
        // stored against.
        std::string body = r == file.trunk.back() ? revision_text(history, f, r)
                                                  : "d1 1\na1 1\n" + revision_text(history, f, r);
        text += "\n\n" + file.revisions[r].number + "\nlog\n@" +
                history.check_ins[file.revisions[r].check_in].log + "\n@\ntext\n@" + body + "@\n";
    }
    return text;
}

}  // namespace dvk::test
