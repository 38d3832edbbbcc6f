// The export's plan: files gathered, commits grouped, refs resolved, and the
// whole written as fast-import commands.
#include "lib/export_plan.h"

#include <algorithm>
#include <queue>
#include <set>
#include <tuple>

#include "lib/diagnostics.h"
#include "lib/fast_import.h"

namespace dvk {

namespace {

constexpr const char* heads_prefix = "refs/heads/";
constexpr const char* tags_prefix = "refs/tags/";
constexpr const char* long_branch_prefix = "dvk-long-";
constexpr const char* renamed_tag_suffix = "-tag";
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

// The planning's state: the plan it reads (and adds messages to), and what
// it has planned so far.
struct Planning {
    ExportPlan& plan;
    std::int64_t window;
    PlannedExport out;
    std::vector<std::int64_t> commit_of;       // for each revision, its commit
    std::vector<std::int64_t> line_head;       // for each line, its last commit
    std::vector<bool> line_start;              // for each commit, whether it starts its line
    std::vector<std::int64_t> taken_by;        // for each file, the commit being made that has it
    std::vector<PinnedRef> pinned;
    std::map<std::int64_t, std::vector<std::uint32_t>> snapshots;  // a commit's tree: each file's revision + 1
};

bool ready(const Planning& p, const ExportPlan::Line& line)
{
    for (const ExportPlan::LineFile& f : line.files)
        if (f.sprout >= 0 && p.commit_of[static_cast<std::size_t>(f.sprout)] < 0) return false;
    return true;
}

// The next revision of a line's file that is in no commit yet.
struct Head {
    std::int64_t time;
    std::uint32_t file;
    std::size_t index;  // in the line's files
    bool operator>(const Head& other) const
    {
        return std::tie(time, file, index) > std::tie(other.time, other.file, other.index);
    }
};

void plan_line(Planning& p, std::uint32_t line_id)
{
    const ExportPlan::Line& line = p.plan.lines[line_id];
    std::string ref = heads_prefix + line.name;
    std::int64_t parent = -1;
    std::vector<std::uint32_t> sprouts;
    for (const ExportPlan::LineFile& f : line.files) {
        if (f.sprout < 0) continue;
        sprouts.push_back(static_cast<std::uint32_t>(f.sprout));
        parent = std::max(parent, p.commit_of[static_cast<std::size_t>(f.sprout)]);
    }

    std::vector<std::size_t> cursor(line.files.size(), 0);
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    auto revision_at = [&](const Head& h) { return line.files[h.index].revisions[cursor[h.index]]; };
    auto push_head = [&](std::size_t index) {
        const ExportPlan::LineFile& f = line.files[index];
        if (cursor[index] < f.revisions.size()) heads.push({p.plan.revisions[f.revisions[cursor[index]]].time, f.file, index});
    };
    for (std::size_t i = 0; i < line.files.size(); ++i) push_head(i);
    if (heads.empty()) {
        p.pinned.push_back({ref, line.name, sprouts, line_id});
        return;
    }

    bool first = true;
    while (!heads.empty()) {
        auto index = static_cast<std::int64_t>(p.out.commits.size());
        Head start = heads.top();
        heads.pop();
        const ExportPlan::Revision& lead = p.plan.revisions[revision_at(start)];
        std::vector<Head> members{start};
        p.taken_by[start.file] = index;
        std::vector<Head> held;
        while (!heads.empty() && heads.top().time - start.time <= p.window) {
            Head h = heads.top();
            heads.pop();
            const ExportPlan::Revision& r = p.plan.revisions[revision_at(h)];
            if (r.author == lead.author && r.log == lead.log && p.taken_by[h.file] != index) {
                members.push_back(h);
                p.taken_by[h.file] = index;
            } else {
                held.push_back(h);
            }
        }
        for (const Head& h : held) heads.push(h);

        PlannedCommit commit;
        commit.ref = ref;
        commit.author = lead.author;
        commit.time = start.time;
        commit.log = lead.log;
        for (const Head& m : members) {
            std::uint32_t revision = line.files[m.index].revisions[cursor[m.index]++];
            commit.changes.emplace_back(m.file, revision);
            p.commit_of[revision] = index;
            push_head(m.index);
        }
        if (first) {
            // Every file of the line starts from its branch point.
            commit.parent = parent;
            for (const ExportPlan::LineFile& f : line.files)
                if (f.sprout >= 0 && p.taken_by[f.file] != index)
                    commit.changes.emplace_back(f.file, static_cast<std::uint32_t>(f.sprout));
        }
        std::sort(commit.changes.begin(), commit.changes.end());
        p.out.commits.push_back(std::move(commit));
        p.line_start.push_back(first);
        first = false;
    }
    p.line_head[line_id] = static_cast<std::int64_t>(p.out.commits.size()) - 1;
}

void plan_lines(Planning& p)
{
    std::vector<std::uint32_t> pending(p.plan.lines.size());
    for (std::uint32_t i = 0; i < pending.size(); ++i) pending[i] = i;
    std::sort(pending.begin(), pending.end(), [&](std::uint32_t a, std::uint32_t b) {
        const ExportPlan::Line& la = p.plan.lines[a];
        const ExportPlan::Line& lb = p.plan.lines[b];
        return std::tie(la.depth, la.name) < std::tie(lb.depth, lb.name);
    });
    while (!pending.empty()) {
        // A line whose branch points are not all committed yet can only
        // come from names that make lines grow from each other; the first
        // in order goes then, and grows from what there is.
        auto next = std::find_if(pending.begin(), pending.end(),
                                 [&](std::uint32_t line) { return ready(p, p.plan.lines[line]); });
        if (next == pending.end()) next = pending.begin();
        std::uint32_t line = *next;
        pending.erase(next);
        plan_line(p, line);
    }
}

// The latest commit that holds one of the revisions.
std::int64_t latest_holder(const Planning& p, const std::vector<std::uint32_t>& revisions)
{
    std::int64_t latest = -1;
    for (std::uint32_t r : revisions) latest = std::max(latest, p.commit_of[r]);
    return latest;
}

// The trees of the commits that lines grow from and that refs may name.
void take_snapshots(Planning& p)
{
    std::vector<bool> wanted(p.out.commits.size(), false);
    for (const PlannedCommit& c : p.out.commits)
        if (c.parent >= 0) wanted[static_cast<std::size_t>(c.parent)] = true;
    for (const PinnedRef& pinned : p.pinned) {
        std::int64_t holder = latest_holder(p, pinned.revisions);
        if (holder >= 0) wanted[static_cast<std::size_t>(holder)] = true;
    }
    std::vector<std::uint32_t> tree;
    for (std::size_t i = 0; i < p.out.commits.size(); ++i) {
        const PlannedCommit& c = p.out.commits[i];
        if (p.line_start[i]) {
            auto parent = p.snapshots.find(c.parent);
            if (parent != p.snapshots.end())
                tree = parent->second;
            else
                tree.assign(p.plan.paths.size(), no_revision);
        }
        for (const auto& [file, revision] : c.changes) tree[file] = revision + 1;
        if (wanted[i]) p.snapshots[static_cast<std::int64_t>(i)] = tree;
    }
}

void resolve(Planning& p, const PinnedRef& pinned)
{
    std::int64_t holder = latest_holder(p, pinned.revisions);
    if (holder < 0) return;
    const std::vector<std::uint32_t>& tree = p.snapshots.at(holder);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    for (std::uint32_t r : pinned.revisions) {
        std::uint32_t file = p.plan.revisions[r].file;
        if (tree[file] != r + 1) missing.emplace_back(file, r);
    }
    if (missing.empty()) {
        p.out.refs.push_back({pinned.ref, static_cast<std::size_t>(holder)});
        if (pinned.line >= 0) p.line_head[static_cast<std::size_t>(pinned.line)] = holder;
        return;
    }

    // A commit of its own, signed as the latest of the revisions named.
    std::vector<std::uint32_t> named = pinned.revisions;
    std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
        return p.plan.revisions[a].file < p.plan.revisions[b].file;
    });
    const ExportPlan::Revision* latest = &p.plan.revisions[named.front()];
    std::string message = "Symbolic name " + pinned.name + "\n\n";
    for (std::uint32_t r : named) {
        const ExportPlan::Revision& revision = p.plan.revisions[r];
        if (revision.time > latest->time) latest = &revision;
        message += p.plan.paths[revision.file] + " " + revision.number + "\n";
    }
    PlannedCommit commit;
    commit.ref = pinned.ref;
    commit.parent = holder;
    std::sort(missing.begin(), missing.end());
    commit.changes = std::move(missing);
    commit.author = latest->author;
    commit.time = latest->time;
    commit.log = static_cast<std::uint32_t>(p.plan.logs.size());
    p.plan.logs.push_back(std::move(message));
    p.out.commits.push_back(std::move(commit));
    if (pinned.line >= 0)
        p.line_head[static_cast<std::size_t>(pinned.line)] = static_cast<std::int64_t>(p.out.commits.size()) - 1;
}

void add_aliases(Planning& p)
{
    std::map<std::string, std::string> taken;
    for (const auto& [alias, line_name] : p.plan.aliases) {
        auto line = p.plan.line_ids.find(line_name);
        if (line == p.plan.line_ids.end() || p.line_head[line->second] < 0) continue;
        auto [at, added] = taken.emplace(alias, line_name);
        if (!added && at->second == line_name) continue;
        if (!added || p.plan.line_ids.count(alias) != 0) {
            report_warning("symbolic name %s, another name of branch %s, names another branch too; left out",
                           alias.c_str(), line_name.c_str());
            continue;
        }
        p.out.refs.push_back({heads_prefix + alias, static_cast<std::size_t>(p.line_head[line->second])});
    }
}

// A branch many levels deep has an automatic name ("dvk-" and its number)
// too long for a git ref; it gets a short one of its own, "dvk-long-" and a
// count in the order of the names. Other automatic names have only digits
// and dots after "dvk-", and no symbolic name starting with "dvk-" names a
// branch, so the short name is no other branch's (a count already taken
// would be passed over all the same).
void shorten_long_branch_names(ExportPlan& plan)
{
    std::vector<std::uint32_t> renamed;
    for (const auto& [name, line] : plan.line_ids)
        if (!is_valid_ref_name(heads_prefix + name)) renamed.push_back(line);
    std::size_t count = 0;
    for (std::uint32_t line : renamed) {
        std::string& name = plan.lines[line].name;
        std::string short_name;
        do {
            short_name = long_branch_prefix + std::to_string(++count);
        } while (plan.line_ids.count(short_name) != 0);
        report_warning("branch %s has a name too long for git; it goes to %s", name.c_str(), short_name.c_str());
        plan.line_ids.erase(name);
        plan.line_ids.emplace(short_name, line);
        name = std::move(short_name);
    }
}

// The ref of each tag. A tag with a branch's name would make the name
// ambiguous in git: the branch keeps it, and the tag goes to "<name>-tag",
// or the first of "<name>-tag-2", "-tag-3", ... that no other ref has; it is
// left out when that name is too long for git.
std::map<std::string, std::string> tag_refs(const ExportPlan& plan)
{
    std::set<std::string> branches;
    for (const ExportPlan::Line& line : plan.lines) branches.insert(line.name);
    for (const auto& [alias, line] : plan.aliases)
        if (plan.line_ids.count(line) != 0) branches.insert(alias);
    std::set<std::string> taken = branches;
    for (const auto& [name, revisions] : plan.tags) taken.insert(name);

    std::map<std::string, std::string> refs;
    for (const auto& [name, revisions] : plan.tags) {
        if (branches.count(name) == 0) {
            refs.emplace(name, tags_prefix + name);
            continue;
        }
        std::string renamed = name + renamed_tag_suffix;
        for (int count = 2; taken.count(renamed) != 0; ++count)
            renamed = name + renamed_tag_suffix + "-" + std::to_string(count);
        if (!is_valid_ref_name(tags_prefix + renamed)) {
            report_warning("symbolic name %s is a branch's name too; its tag is left out", name.c_str());
            continue;
        }
        report_warning("symbolic name %s is a branch's name too; its tag goes to %s", name.c_str(), renamed.c_str());
        taken.insert(renamed);
        refs.emplace(name, tags_prefix + renamed);
    }
    return refs;
}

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

PlannedExport plan_export(ExportPlan& plan, std::int64_t window)
{
    Planning p{plan, window, {}, {}, {}, {}, {}, {}, {}};
    p.commit_of.assign(plan.revisions.size(), -1);
    p.line_head.assign(plan.lines.size(), -1);
    p.taken_by.assign(plan.paths.size(), -1);
    shorten_long_branch_names(plan);
    plan_lines(p);
    std::map<std::string, std::string> tags = tag_refs(plan);
    for (const auto& [name, revisions] : plan.tags)
        if (tags.count(name) != 0) p.pinned.push_back({tags.at(name), name, revisions, -1});
    take_snapshots(p);
    for (const PinnedRef& pinned : p.pinned) resolve(p, pinned);
    add_aliases(p);
    return std::move(p.out);
}

Signature commit_signature(const ExportPlan& plan, const PlannedCommit& commit)
{
    const std::string& author = plan.authors[commit.author];
    if (plan.identities != nullptr) {
        auto who = plan.identities->find(author);
        if (who != plan.identities->end()) return Signature{who->second.name, who->second.email, commit.time};
    }
    return Signature{author, author, commit.time};
}

void write_planned_export(const ExportPlan& plan, const PlannedExport& planned)
{
    std::vector<std::uint64_t> marks(planned.commits.size());
    for (std::size_t i = 0; i < planned.commits.size(); ++i) {
        const PlannedCommit& c = planned.commits[i];
        marks[i] = next_mark();
        std::uint64_t parent = c.parent >= 0 ? marks[static_cast<std::size_t>(c.parent)] : 0;
        begin_commit(c.ref, marks[i], commit_signature(plan, c), plan.logs[c.log], parent);
        for (const auto& [file, revision] : c.changes)
            put_file_change(plan.paths[file], plan.revisions[revision].blob, plan.executable[file]);
        end_commit();
    }
    for (const PlannedRef& r : planned.refs) put_reset(r.ref, marks[r.commit]);
}

}  // namespace dvk
