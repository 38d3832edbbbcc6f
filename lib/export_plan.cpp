// The export's plan: files gathered, commits grouped, refs resolved, and the
// whole written as fast-import commands.
#include "lib/export_plan.h"

#include <algorithm>
#include <queue>
#include <tuple>

#include "lib/diagnostics.h"
#include "lib/fast_import.h"

namespace dvk {

namespace {

constexpr const char* heads_prefix = "refs/heads/";
constexpr const char* tags_prefix = "refs/tags/";
// A file's revision in a tree; 0 when the file is not in it.
constexpr std::uint32_t no_revision = 0;

std::uint32_t intern(std::vector<std::string>& texts, std::unordered_map<std::string, std::uint32_t>& ids,
                     const std::string& text)
{
    // Looked up first: most authors and logs are there already.
    auto known = ids.find(text);
    if (known != ids.end()) return known->second;
    auto id = static_cast<std::uint32_t>(texts.size());
    ids.emplace(text, id);
    texts.push_back(text);
    return id;
}

// A ref that must name certain revisions: a tag, or a line without
// revisions of its own (the revisions it grows from).
struct PinnedRef {
    std::string ref;
    std::string name;
    std::vector<std::uint32_t> revisions;
    std::int64_t line = -1;  // the line, for a line's ref
};

class Planner {
public:
    Planner(ExportPlan& plan, std::int64_t window) : plan_(plan), window_(window) {}

    PlannedExport run()
    {
        commit_of_.assign(plan_.revisions.size(), -1);
        line_head_.assign(plan_.lines.size(), -1);
        plan_lines();
        for (const auto& [name, revisions] : plan_.tags) pinned_.push_back({tags_prefix + name, name, revisions, -1});
        take_snapshots();
        for (const PinnedRef& pinned : pinned_) resolve(pinned);
        add_aliases();
        return std::move(out_);
    }

private:
    ExportPlan& plan_;
    std::int64_t window_;
    PlannedExport out_;
    std::vector<std::int64_t> commit_of_;  // for each revision, its commit
    std::vector<std::int64_t> line_head_;  // for each line, its last commit
    std::vector<bool> line_start_;         // for each commit, whether it starts its line
    std::vector<PinnedRef> pinned_;
    std::map<std::int64_t, std::vector<std::uint32_t>> snapshots_;  // the tree of a commit: each file's revision + 1

    bool ready(const ExportPlan::Line& line) const
    {
        for (const ExportPlan::LineFile& f : line.files)
            if (f.sprout >= 0 && commit_of_[static_cast<std::size_t>(f.sprout)] < 0) return false;
        return true;
    }

    void plan_lines()
    {
        std::vector<std::uint32_t> pending(plan_.lines.size());
        for (std::uint32_t i = 0; i < pending.size(); ++i) pending[i] = i;
        std::sort(pending.begin(), pending.end(), [&](std::uint32_t a, std::uint32_t b) {
            const ExportPlan::Line& la = plan_.lines[a];
            const ExportPlan::Line& lb = plan_.lines[b];
            return std::tie(la.depth, la.name) < std::tie(lb.depth, lb.name);
        });
        while (!pending.empty()) {
            // A line whose branch points are not all committed yet can only
            // come from names that make lines grow from each other; the
            // first in order goes then, and grows from what there is.
            auto next = std::find_if(pending.begin(), pending.end(),
                                     [&](std::uint32_t line) { return ready(plan_.lines[line]); });
            if (next == pending.end()) next = pending.begin();
            std::uint32_t line = *next;
            pending.erase(next);
            plan_line(line);
        }
    }

    struct Head {
        std::int64_t time;
        std::uint32_t file;
        std::size_t index;  // in the line's files
        bool operator>(const Head& other) const
        {
            return std::tie(time, file, index) > std::tie(other.time, other.file, other.index);
        }
    };

    void plan_line(std::uint32_t line_id)
    {
        const ExportPlan::Line& line = plan_.lines[line_id];
        std::string ref = heads_prefix + line.name;
        std::int64_t parent = -1;
        std::vector<std::uint32_t> sprouts;
        for (const ExportPlan::LineFile& f : line.files) {
            if (f.sprout < 0) continue;
            sprouts.push_back(static_cast<std::uint32_t>(f.sprout));
            parent = std::max(parent, commit_of_[static_cast<std::size_t>(f.sprout)]);
        }

        std::vector<std::size_t> cursor(line.files.size(), 0);
        std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
        auto push_head = [&](std::size_t index) {
            const ExportPlan::LineFile& f = line.files[index];
            if (cursor[index] < f.revisions.size())
                heads.push({plan_.revisions[f.revisions[cursor[index]]].time, f.file, index});
        };
        for (std::size_t i = 0; i < line.files.size(); ++i) push_head(i);
        if (heads.empty()) {
            pinned_.push_back({ref, line.name, sprouts, line_id});
            return;
        }

        bool first = true;
        while (!heads.empty()) {
            Head start = heads.top();
            heads.pop();
            const ExportPlan::Revision& lead = plan_.revisions[line.files[start.index].revisions[cursor[start.index]]];
            std::vector<Head> members{start};
            std::vector<Head> held;
            while (!heads.empty() && heads.top().time - start.time <= window_) {
                Head h = heads.top();
                heads.pop();
                const ExportPlan::Revision& r = plan_.revisions[line.files[h.index].revisions[cursor[h.index]]];
                bool other_file = std::none_of(members.begin(), members.end(), [&](const Head& m) { return m.file == h.file; });
                if (r.author == lead.author && r.log == lead.log && other_file)
                    members.push_back(h);
                else
                    held.push_back(h);
            }
            for (const Head& h : held) heads.push(h);

            PlannedCommit commit;
            commit.ref = ref;
            commit.author = lead.author;
            commit.time = start.time;
            commit.log = lead.log;
            auto index = static_cast<std::int64_t>(out_.commits.size());
            for (const Head& m : members) {
                std::uint32_t revision = line.files[m.index].revisions[cursor[m.index]++];
                commit.changes.emplace_back(m.file, revision);
                commit_of_[revision] = index;
                push_head(m.index);
            }
            if (first) {
                // Every file of the line starts from its branch point.
                commit.parent = parent;
                for (const ExportPlan::LineFile& f : line.files) {
                    bool changed = std::any_of(commit.changes.begin(), commit.changes.end(),
                                               [&](const auto& c) { return c.first == f.file; });
                    if (f.sprout >= 0 && !changed) commit.changes.emplace_back(f.file, static_cast<std::uint32_t>(f.sprout));
                }
            }
            std::sort(commit.changes.begin(), commit.changes.end());
            out_.commits.push_back(std::move(commit));
            line_start_.push_back(first);
            first = false;
        }
        line_head_[line_id] = static_cast<std::int64_t>(out_.commits.size()) - 1;
    }

    // The latest commit that holds one of the revisions.
    std::int64_t latest_holder(const std::vector<std::uint32_t>& revisions) const
    {
        std::int64_t latest = -1;
        for (std::uint32_t r : revisions) latest = std::max(latest, commit_of_[r]);
        return latest;
    }

    // The trees of the commits that lines grow from and that refs may name.
    void take_snapshots()
    {
        std::vector<bool> wanted(out_.commits.size(), false);
        for (const PlannedCommit& c : out_.commits)
            if (c.parent >= 0) wanted[static_cast<std::size_t>(c.parent)] = true;
        for (const PinnedRef& p : pinned_) {
            std::int64_t holder = latest_holder(p.revisions);
            if (holder >= 0) wanted[static_cast<std::size_t>(holder)] = true;
        }
        std::vector<std::uint32_t> tree;
        for (std::size_t i = 0; i < out_.commits.size(); ++i) {
            const PlannedCommit& c = out_.commits[i];
            if (line_start_[i]) {
                auto parent = snapshots_.find(c.parent);
                if (parent != snapshots_.end())
                    tree = parent->second;
                else
                    tree.assign(plan_.paths.size(), no_revision);
            }
            for (const auto& [file, revision] : c.changes) tree[file] = revision + 1;
            if (wanted[i]) snapshots_[static_cast<std::int64_t>(i)] = tree;
        }
    }

    void resolve(const PinnedRef& pinned)
    {
        std::int64_t holder = latest_holder(pinned.revisions);
        if (holder < 0) return;
        const std::vector<std::uint32_t>& tree = snapshots_.at(holder);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
        for (std::uint32_t r : pinned.revisions) {
            std::uint32_t file = plan_.revisions[r].file;
            if (tree[file] != r + 1) missing.emplace_back(file, r);
        }
        if (missing.empty()) {
            out_.refs.push_back({pinned.ref, static_cast<std::size_t>(holder)});
            if (pinned.line >= 0) line_head_[static_cast<std::size_t>(pinned.line)] = holder;
            return;
        }

        // A commit of its own, signed as the latest of the revisions named.
        std::vector<std::uint32_t> named = pinned.revisions;
        std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
            return plan_.revisions[a].file < plan_.revisions[b].file;
        });
        const ExportPlan::Revision* latest = &plan_.revisions[named.front()];
        std::string message = "Symbolic name " + pinned.name + "\n\n";
        for (std::uint32_t r : named) {
            const ExportPlan::Revision& revision = plan_.revisions[r];
            if (revision.time > latest->time) latest = &revision;
            message += plan_.paths[revision.file] + " " + revision.number + "\n";
        }
        PlannedCommit commit;
        commit.ref = pinned.ref;
        commit.parent = holder;
        std::sort(missing.begin(), missing.end());
        commit.changes = std::move(missing);
        commit.author = latest->author;
        commit.time = latest->time;
        commit.log = static_cast<std::uint32_t>(plan_.logs.size());
        plan_.logs.push_back(std::move(message));
        out_.commits.push_back(std::move(commit));
        if (pinned.line >= 0) line_head_[static_cast<std::size_t>(pinned.line)] = static_cast<std::int64_t>(out_.commits.size()) - 1;
    }

    void add_aliases()
    {
        std::map<std::string, std::string> taken;
        for (const auto& [alias, line_name] : plan_.aliases) {
            auto line = plan_.line_ids.find(line_name);
            if (line == plan_.line_ids.end() || line_head_[line->second] < 0) continue;
            auto [at, added] = taken.emplace(alias, line_name);
            if (!added && at->second == line_name) continue;
            if (!added || plan_.line_ids.count(alias) != 0) {
                report_warning("symbolic name %s, another name of branch %s, names another branch too; left out",
                               alias.c_str(), line_name.c_str());
                continue;
            }
            out_.refs.push_back({heads_prefix + alias, static_cast<std::size_t>(line_head_[line->second])});
        }
    }
};

}  // namespace

void add_file(ExportPlan& plan, const ExportFile& file)
{
    auto file_id = static_cast<std::uint32_t>(plan.paths.size());
    plan.paths.push_back(file.path);
    plan.executable.push_back(file.executable);
    auto first = static_cast<std::uint32_t>(plan.revisions.size());
    for (const ExportFile::Revision& r : file.revisions) {
        ExportPlan::Revision revision;
        revision.file = file_id;
        revision.time = r.time;
        revision.author = intern(plan.authors, plan.author_ids, r.author);
        revision.log = intern(plan.logs, plan.log_ids, r.log);
        revision.blob = r.blob;
        revision.number = r.number;
        plan.revisions.push_back(std::move(revision));
    }
    for (const ExportFile::Line& l : file.lines) {
        auto [at, added] = plan.line_ids.emplace(l.name, static_cast<std::uint32_t>(plan.lines.size()));
        if (added) plan.lines.push_back({l.name, l.depth, {}});
        ExportPlan::Line& line = plan.lines[at->second];
        line.depth = std::min(line.depth, l.depth);
        ExportPlan::LineFile f;
        f.file = file_id;
        for (std::uint32_t r : l.revisions) f.revisions.push_back(first + r);
        f.sprout = l.sprout < 0 ? -1 : first + l.sprout;
        line.files.push_back(std::move(f));
    }
    for (const auto& [name, revision] : file.tags) plan.tags[name].push_back(first + revision);
    for (const auto& alias : file.aliases) plan.aliases.push_back(alias);
}

PlannedExport plan_export(ExportPlan& plan, std::int64_t window) { return Planner(plan, window).run(); }

void write_planned_export(const ExportPlan& plan, const PlannedExport& planned)
{
    std::vector<std::uint64_t> marks(planned.commits.size());
    for (std::size_t i = 0; i < planned.commits.size(); ++i) {
        const PlannedCommit& c = planned.commits[i];
        marks[i] = next_mark();
        const std::string& author = plan.authors[c.author];
        std::uint64_t parent = c.parent >= 0 ? marks[static_cast<std::size_t>(c.parent)] : 0;
        begin_commit(c.ref, marks[i], Signature{author, author, c.time}, plan.logs[c.log], parent);
        for (const auto& [file, revision] : c.changes)
            put_file_change(plan.paths[file], plan.revisions[revision].blob, plan.executable[file]);
        end_commit();
    }
    for (const PlannedRef& r : planned.refs) put_reset(r.ref, marks[r.commit]);
}

}  // namespace dvk
