// The export's plan: files gathered, commits grouped, refs resolved, and the
// whole written as fast-import commands.
#include "lib/export_plan.h"

#include <algorithm>
#include <cstring>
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

std::uint32_t intern(std::vector<std::string>& texts,
                     std::unordered_map<std::string, std::uint32_t>& ids, const std::string& text)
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
    std::vector<std::int64_t> commit_of;    // for each revision, its commit
    std::vector<std::int64_t> line_head;    // for each line, its last commit
    std::vector<std::int64_t> starts_line;  // for each commit, the line it starts, or -1
    std::vector<PinnedRef> pinned;
    std::map<std::int64_t, std::vector<std::uint32_t>>
        snapshots;  // a commit's tree: each file's revision + 1
};

bool ready(const Planning& p, const ExportPlan::Line& line)
{
    for (const ExportPlan::LineFile& f : line.files)
        if (f.sprout >= 0 && p.commit_of[static_cast<std::size_t>(f.sprout)] < 0) return false;
    return true;
}

bool is_branch(const ExportPlan::Line& line)
{
    return std::any_of(line.files.begin(), line.files.end(),
                       [](const ExportPlan::LineFile& f) { return f.sprout >= 0; });
}

// The revisions a branch grows from, one in each of its files.
std::vector<std::uint32_t> sprouts_of(const ExportPlan::Line& line)
{
    std::vector<std::uint32_t> sprouts;
    for (const ExportPlan::LineFile& f : line.files)
        if (f.sprout >= 0) sprouts.push_back(static_cast<std::uint32_t>(f.sprout));
    return sprouts;
}

// A revision of a line's file while the line is planned. The slots of one
// file lie together, oldest first, so the one made from a slot is the next.
struct Slot {
    std::uint32_t revision;
    std::uint32_t file;      // in the line's files
    std::uint32_t position;  // in that file's revisions
};

// Revisions taken for one check-in. Groups are linked by the files' orders:
// a group comes after every group that holds a revision one of its own was
// made from.
struct Group {
    std::int64_t earliest = 0;     // the date of its earliest revision, the commit's
    std::int64_t latest = 0;       // and of its latest
    std::uint32_t first_file = 0;  // the lowest file, which orders groups of one date
    std::uint32_t lead = 0;        // the slot whose author and log it has
    std::uint64_t place = 0;       // in an order that the links allow, kept while groups grow
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> after;   // groups linked after this one
    std::vector<std::uint32_t> before;  // and before it
};

// The grouping of one line: its groups so far, and those still open to
// revisions of their author and log, by the earliest date.
struct Grouping {
    const Planning& p;
    const std::vector<Slot>& slots;
    std::vector<Group> groups;
    std::vector<std::uint32_t> group_of;  // of each slot taken so far
    std::map<std::pair<std::uint32_t, std::uint32_t>,
             std::set<std::pair<std::int64_t, std::uint32_t>>>
        by_author_and_log;
    std::vector<std::uint32_t> visited;  // by group: the search that last came by
    std::uint32_t search = 0;
    std::uint64_t next_place = 0;

    const ExportPlan::Revision& revision(std::uint32_t slot) const
    {
        return p.plan.revisions[slots[slot].revision];
    }
};

// The groups that `from` leads to through links in one direction, among
// those placed between `from` and `to` (both included); whether `to` is one
// of them. Groups that the search comes by are added to `found`.
bool search_links(Grouping& g, std::uint32_t from, std::uint32_t to, bool forward,
                  std::vector<std::uint32_t>& found)
{
    ++g.search;
    std::uint64_t low = std::min(g.groups[from].place, g.groups[to].place);
    std::uint64_t high = std::max(g.groups[from].place, g.groups[to].place);
    std::vector<std::uint32_t> pending{from};
    g.visited[from] = g.search;
    while (!pending.empty()) {
        std::uint32_t group = pending.back();
        pending.pop_back();
        found.push_back(group);
        if (group == to) return true;
        for (std::uint32_t next : forward ? g.groups[group].after : g.groups[group].before) {
            std::uint64_t place = g.groups[next].place;
            if (g.visited[next] == g.search || place < low || place > high) continue;
            g.visited[next] = g.search;
            pending.push_back(next);
        }
    }
    return false;
}

// Links `group` after `earlier`, unless `group` leads to `earlier` already
// (the link would close a circle that no order allows). The groups between
// them move so that the order of places still follows every link: those
// that lead to `earlier` before those that `group` leads to.
bool link_after(Grouping& g, std::uint32_t earlier, std::uint32_t group)
{
    if (group == earlier) return false;
    if (g.groups[group].place < g.groups[earlier].place) {
        std::vector<std::uint32_t> led;
        if (search_links(g, group, earlier, true, led)) return false;
        std::vector<std::uint32_t> leading;
        search_links(g, earlier, group, false, leading);
        auto by_place = [&](std::uint32_t a, std::uint32_t b) {
            return g.groups[a].place < g.groups[b].place;
        };
        std::sort(leading.begin(), leading.end(), by_place);
        std::sort(led.begin(), led.end(), by_place);
        std::vector<std::uint64_t> places;
        for (std::uint32_t x : leading) places.push_back(g.groups[x].place);
        for (std::uint32_t x : led) places.push_back(g.groups[x].place);
        std::sort(places.begin(), places.end());
        leading.insert(leading.end(), led.begin(), led.end());
        for (std::size_t i = 0; i < leading.size(); ++i) g.groups[leading[i]].place = places[i];
    }
    g.groups[earlier].after.push_back(group);
    g.groups[group].before.push_back(earlier);
    return true;
}

void put_in_group(Grouping& g, std::uint32_t slot, std::uint32_t group)
{
    const ExportPlan::Revision& r = g.revision(slot);
    Group& target = g.groups[group];
    auto& open = g.by_author_and_log[{r.author, r.log}];
    open.erase({target.earliest, group});
    target.earliest = std::min(target.earliest, r.time);
    target.latest = std::max(target.latest, r.time);
    target.first_file = std::min(target.first_file, r.file);
    target.slots.push_back(slot);
    open.emplace(target.earliest, group);
    g.group_of[slot] = group;
}

// Takes a revision into the first group that its check-in may be: one of
// the same author and log, dated so that the group stays within the window,
// and not linked before the group of the revision it was made from (which
// also keeps two revisions of a file apart). Otherwise it starts a group.
void take_revision(Grouping& g, std::uint32_t slot)
{
    const ExportPlan::Revision& r = g.revision(slot);
    const std::int64_t window = g.p.window;
    const bool made_from_one = g.slots[slot].position > 0;
    const std::uint32_t made_from = made_from_one ? g.group_of[slot - 1] : 0;

    std::vector<std::uint32_t> candidates;
    auto& open = g.by_author_and_log[{r.author, r.log}];
    for (auto at = open.lower_bound({r.time - window, 0});
         at != open.end() && at->first <= r.time + window; ++at)
        if (g.groups[at->second].latest <= r.time + window) candidates.push_back(at->second);
    std::sort(candidates.begin(), candidates.end());
    for (std::uint32_t group : candidates) {
        if (made_from_one && !link_after(g, made_from, group)) continue;
        put_in_group(g, slot, group);
        return;
    }

    auto group = static_cast<std::uint32_t>(g.groups.size());
    g.groups.emplace_back();
    g.visited.push_back(0);
    Group& started = g.groups.back();
    started.earliest = started.latest = r.time;
    started.first_file = r.file;
    started.lead = slot;
    started.place = g.next_place++;
    open.emplace(r.time, group);
    started.slots.push_back(slot);
    g.group_of[slot] = group;
    if (made_from_one) link_after(g, made_from, group);
}

// Revisions or groups that may go next, each as its date, its file (one
// ready revision of a file at a time; a group's lowest file) and its index:
// the earliest date first, then the lowest file.
using Earliest = std::tuple<std::int64_t, std::uint32_t, std::uint32_t>;
using EarliestFirst = std::priority_queue<Earliest, std::vector<Earliest>, std::greater<>>;

// The check-ins of a line, told apart by author, log and date alone. Each
// revision, in order of date as far as its file's order allows, joins the
// first group of its author and log that stays within the window and that
// the files' orders allow it to join, or starts one. What a revision joins
// depends only on revisions taken before it, so that revisions checked in
// later leave the groups of earlier ones as they were.
std::vector<Group> group_check_ins(const Planning& p, const std::vector<Slot>& slots)
{
    Grouping g{p, slots, {}, std::vector<std::uint32_t>(slots.size()), {}, {}, 0, 0};
    // A file's next revision is ready once the one it was made from is taken.
    EarliestFirst ready;
    auto make_ready = [&](std::uint32_t slot) {
        const ExportPlan::Revision& r = g.revision(slot);
        ready.emplace(r.time, r.file, slot);
    };
    for (std::uint32_t s = 0; s < slots.size(); ++s)
        if (slots[s].position == 0) make_ready(s);
    while (!ready.empty()) {
        std::uint32_t slot = std::get<2>(ready.top());
        ready.pop();
        take_revision(g, slot);
        std::uint32_t next = slot + 1;
        if (next < slots.size() && slots[next].file == slots[slot].file) make_ready(next);
    }
    return std::move(g.groups);
}

// Commits a line's groups: of the groups whose links before them are all
// committed, the earliest date first, then the lowest file. Dates thus
// order the commits wherever the files' orders leave a choice, and
// revisions checked in later, dated after the others, come after them.
void commit_groups(Planning& p, const std::string& ref, const std::vector<Slot>& slots,
                   const std::vector<Group>& groups)
{
    std::vector<std::size_t> waiting(groups.size());
    EarliestFirst ready;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        waiting[g] = groups[g].before.size();
        if (waiting[g] == 0) ready.emplace(groups[g].earliest, groups[g].first_file, g);
    }
    while (!ready.empty()) {
        const Group& group = groups[std::get<2>(ready.top())];
        ready.pop();
        auto index = static_cast<std::int64_t>(p.out.commits.size());
        const ExportPlan::Revision& lead = p.plan.revisions[slots[group.lead].revision];
        PlannedCommit commit;
        commit.ref = ref;
        commit.author = lead.author;
        commit.time = group.earliest;
        commit.log = lead.log;
        for (std::uint32_t s : group.slots) {
            std::uint32_t revision = slots[s].revision;
            commit.changes.emplace_back(p.plan.revisions[revision].file, revision);
            p.commit_of[revision] = index;
        }
        std::sort(commit.changes.begin(), commit.changes.end());
        p.out.commits.push_back(std::move(commit));
        p.starts_line.push_back(-1);
        for (std::uint32_t next : group.after)
            if (--waiting[next] == 0)
                ready.emplace(groups[next].earliest, groups[next].first_file, next);
    }
}

void plan_line(Planning& p, std::uint32_t line_id)
{
    const ExportPlan::Line& line = p.plan.lines[line_id];
    std::string ref = heads_prefix + line.name;
    std::vector<Slot> slots;
    for (std::uint32_t i = 0; i < line.files.size(); ++i) {
        const std::vector<std::uint32_t>& revisions = line.files[i].revisions;
        for (std::uint32_t k = 0; k < revisions.size(); ++k) slots.push_back({revisions[k], i, k});
    }
    if (slots.empty()) {
        p.pinned.push_back({ref, line.name, sprouts_of(line), line_id});
        return;
    }

    auto first = static_cast<std::int64_t>(p.out.commits.size());
    if (is_branch(line)) {
        // Where the branch starts is settled once every line is planned;
        // this commit is kept when the files need setting to their sprouts.
        PlannedCommit start;
        start.ref = ref;
        start.kind = PlannedCommit::Kind::branch_start;
        p.out.commits.push_back(std::move(start));
        p.starts_line.push_back(line_id);
    }
    commit_groups(p, ref, slots, group_check_ins(p, slots));
    if (!is_branch(line)) p.starts_line[static_cast<std::size_t>(first)] = line_id;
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

// The latest commit before `before` that holds one of the revisions.
std::int64_t latest_holder(const Planning& p, const std::vector<std::uint32_t>& revisions,
                           std::int64_t before)
{
    std::int64_t latest = -1;
    for (std::uint32_t r : revisions)
        if (p.commit_of[r] < before) latest = std::max(latest, p.commit_of[r]);
    return latest;
}

// A commit that sets files to named revisions (those of `changes`), on
// `parent`: its message lists every named revision under the subject, and it
// is signed as the latest of them.
PlannedCommit naming_commit(Planning& p, const std::string& ref, const std::string& subject,
                            std::vector<std::uint32_t> named, std::int64_t parent,
                            std::vector<std::pair<std::uint32_t, std::uint32_t>> changes)
{
    std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
        return p.plan.revisions[a].file < p.plan.revisions[b].file;
    });
    const ExportPlan::Revision* latest = &p.plan.revisions[named.front()];
    std::string message = subject + "\n\n";
    for (std::uint32_t r : named) {
        const ExportPlan::Revision& revision = p.plan.revisions[r];
        if (revision.time > latest->time) latest = &revision;
        message += p.plan.paths[revision.file] + " " + revision.number + "\n";
    }
    PlannedCommit commit;
    commit.ref = ref;
    commit.parent = parent;
    std::sort(changes.begin(), changes.end());
    commit.changes = std::move(changes);
    commit.author = latest->author;
    commit.time = latest->time;
    commit.log = static_cast<std::uint32_t>(p.plan.logs.size());
    p.plan.logs.push_back(std::move(message));
    return commit;
}

// The files of `revisions` whose revision in the tree is another.
std::vector<std::pair<std::uint32_t, std::uint32_t>> not_held(
    const Planning& p, const std::vector<std::uint32_t>& tree,
    const std::vector<std::uint32_t>& revisions)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
    for (std::uint32_t r : revisions) {
        std::uint32_t file = p.plan.revisions[r].file;
        if (tree[file] != r + 1) missing.emplace_back(file, r);
    }
    return missing;
}

// Where each branch starts, with the trees of the commits that branches
// grow from and that refs may name. A branch grows from the latest commit
// before it that holds one of its sprouts; when that commit does not hold
// them all (its files were branched at different times), the branch's first
// commit of its own sets them, so that each later commit shows only its own
// change. Otherwise that commit is dropped.
void settle_starts(Planning& p)
{
    const std::size_t count = p.out.commits.size();
    std::vector<bool> wanted(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        if (p.starts_line[i] < 0 || p.out.commits[i].kind != PlannedCommit::Kind::branch_start)
            continue;
        const ExportPlan::Line& line = p.plan.lines[static_cast<std::size_t>(p.starts_line[i])];
        std::int64_t base = latest_holder(p, sprouts_of(line), static_cast<std::int64_t>(i));
        p.out.commits[i].parent = base;
        if (base >= 0) wanted[static_cast<std::size_t>(base)] = true;
    }
    for (const PinnedRef& pinned : p.pinned) {
        std::int64_t holder = latest_holder(p, pinned.revisions, static_cast<std::int64_t>(count));
        if (holder >= 0) wanted[static_cast<std::size_t>(holder)] = true;
    }

    std::vector<std::uint32_t> tree;
    for (std::size_t i = 0; i < count; ++i) {
        if (p.starts_line[i] >= 0) {
            auto parent = p.snapshots.find(p.out.commits[i].parent);
            if (parent != p.snapshots.end())
                tree = parent->second;
            else
                tree.assign(p.plan.paths.size(), no_revision);
        }
        if (p.out.commits[i].kind == PlannedCommit::Kind::branch_start) {
            const ExportPlan::Line& line = p.plan.lines[static_cast<std::size_t>(p.starts_line[i])];
            std::vector<std::uint32_t> sprouts = sprouts_of(line);
            auto missing = not_held(p, tree, sprouts);
            std::int64_t base = p.out.commits[i].parent;
            if (missing.empty())
                p.out.commits[i + 1].parent = base;  // the dropped commit's first one
            else
                p.out.commits[i] =
                    naming_commit(p, p.out.commits[i].ref, "Start of branch " + line.name, sprouts,
                                  base, std::move(missing));
            p.out.commits[i].kind = PlannedCommit::Kind::branch_start;
        }
        for (const auto& [file, revision] : p.out.commits[i].changes) tree[file] = revision + 1;
        if (wanted[i]) p.snapshots[static_cast<std::int64_t>(i)] = tree;
    }
}

void resolve(Planning& p, const PinnedRef& pinned)
{
    std::int64_t holder =
        latest_holder(p, pinned.revisions, static_cast<std::int64_t>(p.out.commits.size()));
    if (holder < 0) return;
    auto missing = not_held(p, p.snapshots.at(holder), pinned.revisions);
    if (missing.empty()) {
        p.out.refs.push_back({pinned.ref, static_cast<std::size_t>(holder)});
        if (pinned.line >= 0) p.line_head[static_cast<std::size_t>(pinned.line)] = holder;
        return;
    }
    // A branch without revisions yet starts as it will once it has some, so
    // that a later run finds the same commit under it.
    const char* subject = pinned.line >= 0 ? "Start of branch " : "Symbolic name ";
    PlannedCommit commit = naming_commit(p, pinned.ref, subject + pinned.name, pinned.revisions,
                                         holder, std::move(missing));
    commit.kind = PlannedCommit::Kind::names;
    p.out.commits.push_back(std::move(commit));
    if (pinned.line >= 0)
        p.line_head[static_cast<std::size_t>(pinned.line)] =
            static_cast<std::int64_t>(p.out.commits.size()) - 1;
}

// Leaves out the branch starts that turned out not to be needed.
void drop_empty_starts(PlannedExport& out)
{
    std::vector<std::int64_t> moved(out.commits.size(), -1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.commits.size(); ++i) {
        PlannedCommit& c = out.commits[i];
        if (c.kind == PlannedCommit::Kind::branch_start && c.changes.empty()) continue;
        if (c.parent >= 0) c.parent = moved[static_cast<std::size_t>(c.parent)];
        moved[i] = static_cast<std::int64_t>(kept);
        if (kept != i) out.commits[kept] = std::move(c);
        ++kept;
    }
    out.commits.resize(kept);
    for (PlannedRef& r : out.refs) r.commit = static_cast<std::size_t>(moved[r.commit]);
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
            report_warning(
                "symbolic name %s, another name of branch %s, names another branch too; left out",
                alias.c_str(), line_name.c_str());
            continue;
        }
        p.out.refs.push_back(
            {heads_prefix + alias, static_cast<std::size_t>(p.line_head[line->second])});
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
        report_warning("branch %s has a name too long for git; it goes to %s", name.c_str(),
                       short_name.c_str());
        plan.line_ids.erase(name);
        plan.line_ids.emplace(short_name, line);
        name = std::move(short_name);
    }
}

// The ref of each tag. A tag with a branch's name would make the name
// ambiguous in git: the branch keeps it, and the tag goes to "<name>-tag",
// or the first of "<name>-tag-2", "-tag-3", ... that no other ref has; it is
// left out when that name is too long for git.
std::map<std::string, std::string> tag_refs(const ExportPlan& plan, bool report)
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
            if (report)
                report_warning("symbolic name %s is a branch's name too; its tag is left out",
                               name.c_str());
            continue;
        }
        if (report)
            report_warning("symbolic name %s is a branch's name too; its tag goes to %s",
                           name.c_str(), renamed.c_str());
        taken.insert(renamed);
        refs.emplace(name, tags_prefix + renamed);
    }
    return refs;
}

// The commits and the refs that must name revisions exactly, as the tags
// in `tags` and the lines make them; what is left is to add the lines'
// further names and drop the branch starts that are not needed.
void plan_commits(Planning& p, const std::map<std::string, std::string>& tags)
{
    p.commit_of.assign(p.plan.revisions.size(), -1);
    p.line_head.assign(p.plan.lines.size(), -1);
    plan_lines(p);
    for (const auto& [name, revisions] : p.plan.tags) {
        auto ref = tags.find(name);
        if (ref != tags.end()) p.pinned.push_back({ref->second, name, revisions, -1});
    }
    settle_starts(p);
    for (const PinnedRef& pinned : p.pinned) resolve(p, pinned);
}

// Planned commits as git would see them: each by what makes it that
// commit but its parent (its ref, message, author, date and changes), and
// the commit it grows from.
struct ExportedCommits {
    std::vector<std::string> keys;
    std::vector<std::int64_t> parents;
    std::map<std::string, std::size_t> index;     // by key
    std::map<std::string, std::size_t> branches;  // the commit each branch ends at
};

ExportedCommits exported_commits(const ExportPlan& plan, const PlannedExport& planned)
{
    ExportedCommits shown;
    std::map<std::string, std::size_t> last_on_ref;
    for (std::size_t i = 0; i < planned.commits.size(); ++i) {
        const PlannedCommit& c = planned.commits[i];
        std::string key = c.ref + "\n" + plan.authors[c.author] + "\n" + std::to_string(c.time) +
                          "\n" + plan.logs[c.log];
        for (const auto& [file, revision] : c.changes)
            key += "\n" + plan.paths[file] + " " + plan.revisions[revision].number;
        auto previous = last_on_ref.find(c.ref);
        std::int64_t parent = c.parent;
        if (parent < 0 && previous != last_on_ref.end())
            parent = static_cast<std::int64_t>(previous->second);
        last_on_ref[c.ref] = i;
        shown.index.emplace(key, i);
        shown.keys.push_back(std::move(key));
        shown.parents.push_back(parent);
    }
    for (const PlannedRef& r : planned.refs) last_on_ref[r.ref] = r.commit;
    for (const auto& [ref, commit] : last_on_ref)
        if (ref.starts_with(heads_prefix)) shown.branches.emplace(ref, commit);
    return shown;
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
        auto [at, added] =
            plan.line_ids.emplace(l.name, static_cast<std::uint32_t>(plan.lines.size()));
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
    shorten_long_branch_names(plan);
    Planning p{plan, window, {}, {}, {}, {}, {}, {}};
    plan_commits(p, tag_refs(plan, true));
    add_aliases(p);
    drop_empty_starts(p.out);
    return std::move(p.out);
}

namespace {

// Reports what a run over the exported revisions alone (`before`, planned
// as `then_planned`) made otherwise than the plan of everything does now.
void compare_exported(const ExportPlan& plan, const PlannedExport& planned,
                      const ExportPlan& before, const PlannedExport& then_planned)
{
    ExportedCommits then = exported_commits(before, then_planned);
    ExportedCommits now = exported_commits(plan, planned);
    for (std::size_t i = 0; i < then_planned.commits.size(); ++i) {
        auto found = now.index.find(then.keys[i]);
        std::int64_t parent = then.parents[i];
        if (found != now.index.end()) {
            std::int64_t now_parent = now.parents[found->second];
            if (parent < 0 && now_parent < 0) continue;
            if (parent >= 0 && now_parent >= 0 &&
                then.keys[static_cast<std::size_t>(parent)] ==
                    now.keys[static_cast<std::size_t>(now_parent)])
                continue;
            if (now_parent >= 0 &&
                then.index.count(now.keys[static_cast<std::size_t>(now_parent)]) == 0)
                report_fatal(
                    "commits exported before would now follow revisions checked in since, but dated before "
                    "them; export the whole history into a new repository");
        }
        const auto& [file, revision] = then_planned.commits[i].changes.front();
        report_fatal(
            "revision %s of %s, exported before, would now go into another commit; "
            "export the whole history into a new repository",
            plan.revisions[revision].number.c_str(), plan.paths[file].c_str());
    }
    // git moves a branch only to a commit that grows from where it was.
    for (const auto& [ref, commit] : then.branches) {
        auto moved = now.branches.find(ref);
        if (moved == now.branches.end()) continue;
        auto at = static_cast<std::int64_t>(moved->second);
        while (at >= 0 && now.keys[static_cast<std::size_t>(at)] != then.keys[commit])
            at = now.parents[static_cast<std::size_t>(at)];
        if (at < 0)
            report_fatal(
                "branch %s, exported before, would now grow from another commit; export the whole "
                "history into a new repository",
                ref.c_str() + std::strlen(heads_prefix));
    }
}

}  // namespace

void check_exported_history(const ExportPlan& plan, const PlannedExport& planned,
                            std::int64_t window, std::uint64_t last_exported_mark)
{
    if (last_exported_mark == 0) return;
    auto exported = [&](std::int64_t r) {
        return r >= 0 && plan.revisions[static_cast<std::size_t>(r)].blob <= last_exported_mark;
    };
    // The history as the earlier runs had it: their revisions, and the tags
    // on them. Whether a file without exported revisions on a branch was on
    // the branch then, the revisions cannot tell: the history is planned
    // both ways, and each must agree with the plan of everything. Where both
    // do, so does every history in between, since a branch's start moves
    // only one way as files join it.
    for (bool with_unexported_files : {true, false}) {
        ExportPlan before = plan;
        for (ExportPlan::Line& line : before.lines) {
            std::erase_if(line.files, [&](ExportPlan::LineFile& f) {
                std::erase_if(f.revisions, [&](std::uint32_t r) { return !exported(r); });
                return !(f.sprout < 0 || exported(f.sprout)) ||
                       (!with_unexported_files && f.revisions.empty());
            });
        }
        std::erase_if(before.tags, [&](const auto& tag) {
            return !std::all_of(tag.second.begin(), tag.second.end(), exported);
        });
        Planning p{before, window, {}, {}, {}, {}, {}, {}};
        plan_commits(p, tag_refs(before, false));
        drop_empty_starts(p.out);
        compare_exported(plan, planned, before, p.out);
    }
}

Signature commit_signature(const ExportPlan& plan, const PlannedCommit& commit)
{
    const std::string& author = plan.authors[commit.author];
    if (plan.identities != nullptr) {
        auto who = plan.identities->find(author);
        if (who != plan.identities->end())
            return Signature{who->second.name, who->second.email, commit.time};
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
