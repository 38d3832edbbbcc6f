// mkhistory's revisions linked as the archive keeps them.
#include "tools/history_tree.h"

#include <algorithm>
#include <cstddef>

#include "lib/diagnostics.h"
#include "lib/manifest.h"
#include "lib/memory.h"
#include "lib/version.h"

namespace dvk {

// Links the Deltas into the tree and sets each version's base; returns the
// head. Branch lists come out in ascending order of their branch numbers.
Delta* build_tree(std::vector<Version>& versions)
{
    std::map<std::vector<unsigned>, Version*> by_number;
    for (Version& v : versions) {
        if (!by_number.emplace(v.fields, &v).second)
            report_fatal("%srevision %s given twice", v.where.c_str(), v.number.c_str());
    }
    // Walking in ascending order visits each branch's revisions in order,
    // and the branches of a revision by ascending branch number.
    std::map<std::vector<unsigned>, Version*> branch_ends;
    Version* head = nullptr;
    for (auto& [fields, v] : by_number) {
        if (fields.size() == 2) {
            if (head != nullptr) {
                v->delta->next = head->delta;
                head->base = v;
                v->origin = head;
            }
            head = v;
            continue;
        }
        std::vector<unsigned> branch(fields.begin(), fields.end() - 1);
        auto end = branch_ends.find(branch);
        if (end != branch_ends.end()) {
            end->second->delta->next = v->delta;
            v->base = end->second;
            v->origin = end->second;
            end->second = v;
            continue;
        }
        std::vector<unsigned> sprout_fields(fields.begin(), fields.end() - 2);
        auto sprout = by_number.find(sprout_fields);
        if (sprout == by_number.end())
            report_fatal("%srevision %s has no revision %s to grow from", v->where.c_str(),
                         v->number.c_str(), revision_text(sprout_fields).c_str());
        v->base = sprout->second;
        v->origin = sprout->second;
        BranchLink** last = &sprout->second->delta->branches;
        while (*last != nullptr) last = &(*last)->next;
        *last = allocate_tracked_record<BranchLink>();
        (*last)->delta = v->delta;
        branch_ends.emplace(branch, v);
    }
    if (head == nullptr) report_fatal("no trunk revision given");
    return head->delta;
}

// The Versions in the order in which the writer walks the tree: a revision,
// everything along its next link, then its branches.
std::vector<Version*> walk_order(Delta* head, const std::map<const Delta*, Version*>& of)
{
    std::vector<Version*> order;
    std::vector<const Delta*> pending{head};
    while (!pending.empty()) {
        const Delta* d = pending.back();
        pending.pop_back();
        order.push_back(of.at(d));
        std::size_t first = pending.size();
        if (d->next != nullptr) pending.push_back(d->next);
        for (const BranchLink* b = d->branches; b != nullptr; b = b->next)
            pending.push_back(b->delta);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
    return order;
}

// Every revision is dated no earlier than the one it was made from: the
// export, which keeps a file's revisions in the order they were made,
// would otherwise date a change before what it changed.
void check_dates(const std::vector<Version>& versions)
{
    for (const Version& v : versions) {
        if (v.origin == nullptr || v.time >= v.origin->time) continue;
        char date[date_text_size];
        char origin_date[date_text_size];
        format_archive_date(v.time, date);
        format_archive_date(v.origin->time, origin_date);
        report_fatal("%srevision %s is dated %s, before revision %s (%s), which it was made from",
                     v.where.c_str(), v.number.c_str(), date, v.origin->number.c_str(),
                     origin_date);
    }
}

// A symbolic name may name a revision that is made, a branch that grows
// from one (with or without revisions of its own), or the trunk.
bool names_made_revision(const std::vector<unsigned>& fields, const std::vector<Version>& versions)
{
    auto made = [&](const std::vector<unsigned>& wanted) {
        return std::any_of(versions.begin(), versions.end(),
                           [&](const Version& v) { return v.fields == wanted; });
    };
    if (fields.size() % 2 == 0) return made(fields);
    if (fields.size() > 1) return made(std::vector<unsigned>(fields.begin(), fields.end() - 1));
    return std::any_of(versions.begin(), versions.end(), [&](const Version& v) {
        return v.fields.size() == 2 && v.fields[0] == fields[0];
    });
}

}  // namespace dvk
