// The expansion of revision arguments, and the selection of a revision in a
// hand-built revision tree.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lib/buffers.h"
#include "lib/diagnostics.h"
#include "lib/memory.h"
#include "lib/records.h"
#include "lib/selection.h"
#include "tests/support/capture.h"
#include "tests/support/saved_globals.h"

namespace dvk {
namespace {

using test::captured_stderr;

// Renders a filter argument for failure messages. A null pointer shows as (null) and any other
// string is quoted, so a null filter can be told apart from an empty one, as in the two state
// cases for 1.2.
std::string shown(const char* text)
{
    return text == nullptr ? "(null)" : '"' + std::string(text) + '"';
}

// --- revision trees built by hand ----------------------------------------------------

struct SelectCase {
    // The argument given to select_revision, with no date, author or state filter.
    const char* number;
    const char* selected;  // null: the selection fails with `err`
    // The numbers of every revision from the head down to the selected one, separated by blanks.
    // `err` is the message without its "dvktest error: " prefix and newline, and is read only when
    // `selected` is null.
    const char* path;
    const char* err;
};

// Builds revisions, branch links and symbol bindings by hand in tracked memory and hooks them into
// open_archive.header. Selection can then be tested on trees of any shape, damaged ones included,
// without reading an archive.
class RevisionTree : public test::GlobalsTest {
protected:
    // A null argument stays null rather than being copied, which is how add leaves a field unset,
    // such as the state of 1.2 in ExampleTree.
    static char* copy(const char* text)
    {
        return text == nullptr ? nullptr : copy_string_tracked(text);
    }

    // Each new revision has `selected` set to 1 and is linked to nothing until chain, add_branch
    // or the header's head_delta links it in.
    Delta* add(const char* number, const char* date = "95.01.01.00.00.00",
               const char* author = "ann", const char* state = nullptr)
    {
        Delta* delta = allocate_tracked_record<Delta>();
        delta->number = copy(number);
        delta->date = copy(date);
        delta->author = copy(author);
        delta->state = copy(state);
        delta->selected = 1;
        return delta;
    }

    // Links the revisions of one line of development through their next links.
    static void chain(std::initializer_list<Delta*> line)
    {
        // Each revision's next link is pointed at the one after it in the list. The last
        // revision's next link is left untouched, so a later assignment can still point it back
        // into the tree.
        Delta* previous = nullptr;
        for (Delta* delta : line) {
            if (previous != nullptr) previous->next = delta;
            previous = delta;
        }
    }

    static void add_branch(Delta* sprout, Delta* first)
    {
        // `place` always points at the link still to be filled, so an empty list and a list that
        // already has entries are handled by the same loop.
        BranchLink** place = &sprout->branches;
        while (*place != nullptr) place = &(*place)->next;
        *place = allocate_tracked_record<BranchLink>();
        (*place)->delta = first;
    }

    // Bindings are appended in call order and a name may be bound more than once. Binding "dup" to
    // 1.1 and then to 2.1 leaves resolve_symbol("dup") giving 1.1.
    static void bind(const char* name, const char* number)
    {
        SymbolBinding** place = &open_archive.header.symbol_bindings;
        while (*place != nullptr) place = &(*place)->next;
        *place = allocate_tracked_record<SymbolBinding>();
        (*place)->name = copy(name);
        (*place)->number = copy(number);
    }

    struct Selection {
        Delta* delta;
        std::string path;  // the numbers passed, separated by blanks
        std::string err;
        // Only the errors counted during this one call.
        unsigned errors;  // reported by the selection
    };

    static Selection select(const char* number, const char* date = nullptr,
                            const char* author = nullptr, const char* state = nullptr)
    {
        // The error count is shared by all the cases and only grows, so each call's own errors are
        // the difference from this starting value.
        unsigned errors_before = diagnostics.error_count;
        DeltaPathElement* path = nullptr;
        Delta* delta = nullptr;
        std::string err =
            captured_stderr([&] { delta = select_revision(number, date, author, state, path); });
        // When a revision is found, the path list is turned into blank-separated numbers.
        // Selecting 1.4 in ExampleTree, for example, gives "2.3 2.2 2.1 1.5 1.4".
        Selection result{delta, "", err, diagnostics.error_count - errors_before};
        if (delta != nullptr)
            for (const DeltaPathElement* element = path; element != nullptr;
                 element = element->next)
                result.path +=
                    (result.path.empty() ? "" : " ") + std::string(element->delta->number);
        return result;
    }

    // Taking the array by reference lets N be deduced, so each test passes its table as it stands.
    // Every case is selected without filters.
    template <std::size_t N>
    static void check_selections(const SelectCase (&cases)[N])
    {
        for (const SelectCase& c : cases) {
            auto r = select(c.number);
            // A failing case must give a null result, exactly one counted error, and the message
            // with its prefix and newline added back.
            if (c.selected == nullptr) {
                EXPECT_EQ(r.delta, nullptr) << c.number;
                EXPECT_EQ(r.err, std::string("dvktest error: ") + c.err + "\n") << c.number;
                EXPECT_EQ(r.errors, 1u) << c.number;
            } else {
                // ASSERT rather than EXPECT, so a null result ends the case before r.delta->number
                // is read.
                ASSERT_NE(r.delta, nullptr) << c.number << ": " << r.err;
                EXPECT_STREQ(r.delta->number, c.selected) << c.number;
                EXPECT_EQ(r.path, c.path) << c.number;
                EXPECT_EQ(r.err, "") << c.number;
                EXPECT_EQ(r.errors, 0u) << c.number;
            }
        }
    }
};

// Trunk 2.3 down to 1.1 without 1.3; 1.2 sprouts the branches 1.2.1 (three
// revisions) and 1.2.3 (one), and 1.2.1.2 sprouts 1.2.1.2.1.
class ExampleTree : public RevisionTree {
protected:
    // Dates rise along each line of development. Revision 1.2 is the only one without a state, and
    // there is no 1.3 and no branch 1.2.2, so numbers that fall into these gaps can be tested.
    void SetUp() override
    {
        Delta* r23 = add("2.3", "95.06.01.00.00.00", "ann", "Exp");
        Delta* r22 = add("2.2", "95.05.01.00.00.00", "ann", "Exp");
        Delta* r21 = add("2.1", "95.04.01.00.00.00", "bob", "Rel");
        Delta* r15 = add("1.5", "95.03.01.00.00.00", "bob", "Exp");
        Delta* r14 = add("1.4", "95.02.01.00.00.00", "cat", "Exp");
        Delta* r12 = add("1.2", "94.12.01.00.00.00", "cat", nullptr);
        Delta* r11 = add("1.1", "94.11.01.00.00.00", "ann", "Rel");
        // Trunk revisions are chained from the head down to older ones, while a branch is chained
        // from its first revision up to newer ones. Every path therefore goes down the trunk and
        // then up a branch.
        chain({r23, r22, r21, r15, r14, r12, r11});
        Delta* b1 = add("1.2.1.1", "94.12.10.00.00.00", "dan", "Exp");
        Delta* b2 = add("1.2.1.2", "94.12.20.00.00.00", "dan", "Exp");
        Delta* b3 = add("1.2.1.3", "95.01.10.00.00.00", "eve", "Exp");
        chain({b1, b2, b3});
        add_branch(r12, b1);
        // Branch 1.2.3 is listed after 1.2.1, so 1.2.2 falls between the two listed branches and
        // is reported absent, while 1.2.4 lies past the last one and is reported too high.
        add_branch(r12, add("1.2.3.1", "95.01.20.00.00.00", "dan", "Exp"));
        add_branch(b2, add("1.2.1.2.1.1", "95.01.05.00.00.00", "eve", "Exp"));
        // Every selection starts from the head, which is why every expected path begins with 2.3.
        open_archive.header.head_delta = r23;
    }
};

// The steps the programs share: the default revision, and an argument
// expanded and then selected.
TEST_F(ExampleTree, DefaultRevisionIsTheDefaultBranchOrTheHead)
{
    // With no default branch set, the head's number is returned.
    EXPECT_STREQ(default_revision(), "2.3");
    char branch[] = "1.2.1";
    // A default branch is returned as it stands, a branch number, not the revision at the tip of
    // that branch.
    open_archive.header.default_branch = branch;
    EXPECT_STREQ(default_revision(), "1.2.1");
}

TEST_F(ExampleTree, FindsAnArgumentExpandedAndSelected)
{
    bind("rel", "1.2.1");
    const struct {
        const char* argument;
        const char* selected;  // null: a report in `err`
        const char* path;
        const char* err;
    } cases[] = {
        {"rel", "1.2.1.3", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2 1.2.1.3", ""},
        {"rel.2", "1.2.1.2", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2", ""},
        {"01.4", "1.4", "2.3 2.2 2.1 1.5 1.4", ""},
        {"nosuch", nullptr, "", "dvktest error: Symbolic number nosuch is undefined.\n"},
        {"3.1", nullptr, "", "dvktest error: branch number 3 absent\n"},
    };
    // One buffer serves every case and is released after the loop.
    GrowBuffer buffer;
    for (const auto& c : cases) {
        unsigned errors_before = diagnostics.error_count;
        DeltaPathElement* path = nullptr;
        Delta* delta = nullptr;
        EXPECT_EQ(captured_stderr([&] { delta = find_revision(c.argument, buffer, path); }), c.err)
            << c.argument;
        if (c.selected == nullptr) {
            EXPECT_EQ(delta, nullptr) << c.argument;
            // Whichever step fails, exactly one error is counted.
            EXPECT_EQ(diagnostics.error_count - errors_before, 1u) << c.argument;
            continue;
        }
        ASSERT_NE(delta, nullptr) << c.argument;
        EXPECT_STREQ(delta->number, c.selected) << c.argument;
        std::string numbers;
        for (const DeltaPathElement* element = path; element != nullptr; element = element->next)
            numbers += (numbers.empty() ? "" : " ") + std::string(element->delta->number);
        EXPECT_EQ(numbers, c.path) << c.argument;
    }
    free_buffer(buffer);
}

// A trunk number selects the highest revision not above it: 1.3 gives 1.2 and 1.9 gives 1.5. A
// lone branch number gives its newest revision, so "1" gives 1.5, and "", "2" and 2.7 all give the
// head 2.3. A branch number below the lowest listed one, or between listed ones, is absent, one
// past the last listed is too high, and a revision with no branches at all gives its own report.
TEST_F(ExampleTree, SelectsByNumberAndBranch)
{
    static const SelectCase cases[] = {
        {"", "2.3", "2.3", nullptr},
        {"2", "2.3", "2.3", nullptr},
        {"1", "1.5", "2.3 2.2 2.1 1.5", nullptr},
        {"1.4", "1.4", "2.3 2.2 2.1 1.5 1.4", nullptr},
        {"1.3", "1.2", "2.3 2.2 2.1 1.5 1.4 1.2", nullptr},
        {"1.9", "1.5", "2.3 2.2 2.1 1.5", nullptr},
        {"2.7", "2.3", "2.3", nullptr},
        {"1.1", "1.1", "2.3 2.2 2.1 1.5 1.4 1.2 1.1", nullptr},
        {"1.65537", "1.5", "2.3 2.2 2.1 1.5", nullptr},
        {"1.0", nullptr, nullptr, "revision number 1.0 too low"},
        {"0.1", nullptr, nullptr, "branch number 0 too low"},
        {"0", nullptr, nullptr, "branch number 0 too low"},
        {"3.1", nullptr, nullptr, "branch number 3 absent"},
        {"3", nullptr, nullptr, "branch number 3 absent"},
        {"1.2.1", "1.2.1.3", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2 1.2.1.3", nullptr},
        {"1.2.1.2", "1.2.1.2", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2", nullptr},
        {"1.2.1.9", "1.2.1.3", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2 1.2.1.3", nullptr},
        {"1.2.3.1", "1.2.3.1", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.3.1", nullptr},
        {"1.2.1.0", nullptr, nullptr, "revision number 1.2.1.0 too low"},
        {"1.2.2", nullptr, nullptr, "branch number 1.2.2 absent"},
        {"1.2.0", nullptr, nullptr, "branch number 1.2.0 absent"},
        {"1.2.4", nullptr, nullptr, "branch number 1.2.4 too high"},
        {"1.1.1", nullptr, nullptr, "no side branches present for 1.1"},
        {"1.3.1", nullptr, nullptr, "revision 1.3 absent"},
        {"2.7.1", nullptr, nullptr, "revision 2.7 absent"},
        {"1.2.1.2.1", "1.2.1.2.1.1", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2 1.2.1.2.1.1",
         nullptr},
        {"1.2.1.2.1.7", "1.2.1.2.1.1", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2 1.2.1.2.1.1",
         nullptr},
        {"1.2.1.5.1.1", nullptr, nullptr, "revision 1.2.1.5 absent"},
        {"1.2.1.2.2", nullptr, nullptr, "branch number 1.2.1.2.2 too high"},
        {"1.2.1.3.1", nullptr, nullptr, "no side branches present for 1.2.1.3"},
        {"1.2.1.2.1.0", nullptr, nullptr, "revision number 1.2.1.2.1.0 too low"},
    };
    check_selections(cases);
}

// With filters, a branch is searched from its newest revision for the first one that passes, while
// a number that names one revision is only checked. An equal date passes: the filter
// 95.05.01.00.00.00 selects 2.2, whose date is exactly that. For 1.3 the check names 1.2, the
// revision that 1.3 resolves to.
TEST_F(ExampleTree, FiltersPickTheHighestPassingRevisionOrNameTheFailingOne)
{
    const struct {
        const char* number;
        const char* date;
        const char* author;
        const char* state;
        const char* selected;  // null: the selection fails with `err`
        const char* path;
        const char* err;
    } cases[] = {
        {"", nullptr, "bob", nullptr, "2.1", "2.3 2.2 2.1", nullptr},
        {"", "95.04.15.00.00.00", nullptr, nullptr, "2.1", "2.3 2.2 2.1", nullptr},
        {"", "95.05.01.00.00.00", nullptr, nullptr, "2.2", "2.3 2.2", nullptr},
        // Only the head's part of the trunk is searched, though 1.4 would pass.
        {"", nullptr, "cat", nullptr, nullptr, nullptr,
         "can't find revision on branch 2 with a date before <now>, author cat, and state <any>"},
        {"1", nullptr, "cat", nullptr, "1.4", "2.3 2.2 2.1 1.5 1.4", nullptr},
        {"1", "94.01.01.00.00.00", nullptr, "Nope", nullptr, nullptr,
         "can't find revision on branch 1 with a date before 94.01.01.00.00.00, author <any>, and state Nope"},
        // The branch's highest passing revision wins over a lower one.
        {"1.2.1", nullptr, "dan", nullptr, "1.2.1.2", "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2",
         nullptr},
        {"1.2.1", "94.12.31.00.00.00", nullptr, "Exp", "1.2.1.2",
         "2.3 2.2 2.1 1.5 1.4 1.2 1.2.1.1 1.2.1.2", nullptr},
        {"1.2.1", "94.12.01.00.00.00", nullptr, nullptr, nullptr, nullptr,
         "can't find revision on branch 1.2.1 with a date before 94.12.01.00.00.00, author <any>, and state <any>"},
        // A revision named exactly is checked, not searched for; the date
        // is checked first, then the author, then the state.
        {"1.4", "95.02.01.00.00.00", "cat", "Exp", "1.4", "2.3 2.2 2.1 1.5 1.4", nullptr},
        {"1.4", "95.01.31.23.59.59", "ann", "Rel", nullptr, nullptr,
         "Revision 1.4 has date 95.02.01.00.00.00."},
        {"1.4", nullptr, "ann", "Rel", nullptr, nullptr, "Revision 1.4 has author cat."},
        {"1.4", nullptr, nullptr, "Rel", nullptr, nullptr, "Revision 1.4 has state Exp."},
        {"1.3", nullptr, "ann", nullptr, nullptr, nullptr, "Revision 1.2 has author cat."},
        {"1.2.1.2", nullptr, "eve", nullptr, nullptr, nullptr, "Revision 1.2.1.2 has author dan."},
        {"1.2.1.9", "95.01.01.00.00.00", nullptr, nullptr, nullptr, nullptr,
         "Revision 1.2.1.3 has date 95.01.10.00.00.00."},
        // A revision without a state passes only the empty state filter.
        {"1.2", nullptr, nullptr, "Exp", nullptr, nullptr, "Revision 1.2 has state <empty>."},
        {"1.2", nullptr, nullptr, "", "1.2", "2.3 2.2 2.1 1.5 1.4 1.2", nullptr},
    };
    for (const auto& c : cases) {
        auto r = select(c.number, c.date, c.author, c.state);
        // The case name shows each filter through `shown`, so an empty state and a missing state
        // stay distinguishable in failure messages.
        std::string name = std::string(c.number) + " " + shown(c.date) + " " + shown(c.author) +
                           " " + shown(c.state);
        if (c.selected == nullptr) {
            EXPECT_EQ(r.delta, nullptr) << name;
            EXPECT_EQ(r.err, std::string("dvktest error: ") + c.err + "\n") << name;
            EXPECT_EQ(r.errors, 1u) << name;
        } else {
            ASSERT_NE(r.delta, nullptr) << name << ": " << r.err;
            EXPECT_STREQ(r.delta->number, c.selected) << name;
            EXPECT_EQ(r.path, c.path) << name;
            EXPECT_EQ(r.err, "") << name;
            EXPECT_EQ(r.errors, 0u) << name;
        }
    }
}

// No revisions are added here, so any selection is reported as an empty archive, with one counted
// error.
TEST_F(RevisionTree, AnArchiveWithoutRevisionsSelectsNothing)
{
    auto r = select("1.1");
    EXPECT_EQ(r.delta, nullptr);
    EXPECT_EQ(r.err, "dvktest error: DVK file empty\n");
    EXPECT_EQ(r.errors, 1u);
}

// Damaged trees: next links that lead back, a branch list out of order, a
// branch whose revisions have too few fields. Each selection ends with a
// result or one message.
TEST_F(RevisionTree, DamagedTreesNeitherLoopNorReadPastANumber)
{
    Delta* r13 = add("1.3");
    Delta* r12 = add("1.2");
    Delta* r11 = add("1.1");
    chain({r13, r12, r11});
    // Makes the trunk a cycle, 1.3 to 1.2 to 1.1 and back to 1.3. The walk must still stop, either
    // at a found revision or with one message.
    r11->next = r13;  // the trunk leads back to its head
    r12->next = r11;
    Delta* b1 = add("1.2.1.1");
    Delta* b2 = add("1.2.1.2");
    chain({b1, b2});
    b2->next = b1;  // the branch leads back to its start
    Delta* late = add("1.2.5.1");
    Delta* early = add("1.2.3.1");
    add_branch(r12, b1);
    add_branch(r12, late);  // out of order
    add_branch(r12, early);
    Delta* self = add("1.1.1.1");
    self->next = self;
    add_branch(r11, self);
    // "7" has a single field, yet the argument 1.2.1.2.0 reaches and selects it without reading
    // past its one field.
    add_branch(b2, add("7"));  // too few fields for a branch revision
    // Revision 1.3 appears in its own branch list. In 1.3.0.0.0.0.0.0.0.1 the eight fields after
    // 1.3 form four rounds of branches, each re-entering 1.3, which gives a path of five 1.3
    // entries.
    add_branch(r13, r13);      // sprouts itself
    open_archive.header.head_delta = r13;

    static const SelectCase cases[] = {
        {"1.0", nullptr, nullptr, "revision number 1.0 too low"},
        {"0.1", nullptr, nullptr, "branch number 0 too low"},
        {"1", "1.3", "1.3", nullptr},
        {"1.2.1", "1.2.1.2", "1.3 1.2 1.2.1.1 1.2.1.2", nullptr},
        {"1.2.1.7", "1.2.1.2", "1.3 1.2 1.2.1.1 1.2.1.2", nullptr},
        {"1.2.3", nullptr, nullptr, "branch number 1.2.3 absent"},
        {"1.1.1", "1.1.1.1", "1.3 1.2 1.1 1.1.1.1", nullptr},
        {"1.1.1.9", "1.1.1.1", "1.3 1.2 1.1 1.1.1.1", nullptr},
        {"1.2.1.2.1", nullptr, nullptr, "branch number 1.2.1.2.1 too high"},
        {"1.2.1.2.0", "7", "1.3 1.2 1.2.1.1 1.2.1.2 7", nullptr},
        {"1.3.1.1", nullptr, nullptr, "branch number 1.3.1 too high"},
        // Each round of branches takes two more fields of the number.
        {"1.3.0.0.0.0.0.0.0.1", "1.3", "1.3 1.3 1.3 1.3 1.3", nullptr},
    };
    check_selections(cases);

    // Nothing passes the filters on a trunk or branch that leads back.
    auto r = select("1", nullptr, "nobody", nullptr);
    // With every revision refused by the author filter, the looping trunk ends in the usual
    // not-found message rather than being walked forever.
    EXPECT_EQ(
        r.err,
        "dvktest error: can't find revision on branch 1 with a date before <now>, author nobody, and "
        "state <any>\n");
    r = select("1.2.1", nullptr, "nobody", nullptr);
    EXPECT_EQ(
        r.err,
        "dvktest error: can't find revision on branch 1.2.1 with a date before <now>, author nobody, "
        "and state <any>\n");
}

// A long trunk whose numbers are not all written the usual way: leading
// zeros, a field without digits, a first field that changes. The walk down
// compares each by value, takes the path whole, and stops where the order
// or the first field breaks.
TEST_F(RevisionTree, ALongTrunkIsWalkedByValueWhateverItsNumbersLookLike)
{
    // numbers[i] holds trunk revision 1.(150 - i), so the revision with minor number n sits at
    // index 150 - n.
    std::vector<std::string> numbers;
    for (int n = 150; n >= 1; --n) numbers.push_back("1." + std::to_string(n));
    numbers[150 - 120] = "1.0120";  // leading zeros
    numbers[150 - 80] = "01.80";
    // 1.40 written with a trailing dot must still be reached by "1.40" and by every number below
    // it.
    numbers[150 - 40] = "1.40.";  // a trailing dot: read as the same revision
    std::vector<Delta*> trunk;
    // A 2.1 head above the trunk makes each walk first leave the head and check the first field of
    // every revision below it.
    trunk.push_back(add("2.1"));
    for (const std::string& number : numbers) trunk.push_back(add(number.c_str()));
    // Linked by index, since chain takes only a braced list.
    for (std::size_t i = 0; i + 1 < trunk.size(); ++i) trunk[i]->next = trunk[i + 1];
    open_archive.header.head_delta = trunk[0];

    auto number_of = [&](int n) { return numbers[static_cast<std::size_t>(150 - n)]; };
    // The expected path: the head, then each revision from 1.150 down to 1.n, written as stored,
    // for example "1.0120" rather than 1.120.
    auto path_to = [&](int n) {
        std::string path = "2.1";
        for (int k = 150; k >= n; --k) path += " " + number_of(k);
        return path;
    };
    static const struct {
        const char* number;
        // A `reached` value of 0 marks the case expected to fail as too low.
        int reached;  // 0: "too low"
    } cases[] = {{"1.150", 150}, {"1.121", 121}, {"1.120", 120}, {"1.81", 81}, {"1.80", 80},
                 {"1.41", 41},   {"1.40", 40},   {"1.1", 1},     {"1.0", 0}};
    for (const auto& c : cases) {
        auto r = select(c.number);
        if (c.reached == 0) {
            EXPECT_EQ(r.err, "dvktest error: revision number 1.0 too low\n") << c.number;
            continue;
        }
        ASSERT_NE(r.delta, nullptr) << c.number << ": " << r.err;
        // The number is compared as stored, so selecting 1.80 must return the revision written
        // "01.80".
        EXPECT_EQ(r.delta->number, number_of(c.reached)) << c.number;
        EXPECT_EQ(r.path, path_to(c.reached)) << c.number;
    }

    // A revision out of order, or of another first field, ends the walk as a
    // missing one does.
    trunk[150 - 60 + 1]->number = copy("1.200");
    EXPECT_EQ(select("1.10").err, "dvktest error: revision number 1.10 too low\n");
    // Changing the first field to 0 at the same place stops the walk the same way.
    trunk[150 - 60 + 1]->number = copy("0.10");
    EXPECT_EQ(select("1.10").err, "dvktest error: revision number 1.10 too low\n");
}

// --- revision arguments ------------------------------------------------------------

TEST_F(RevisionTree, ExpandRevisionArguments)
{
    // Names may contain '-' and '_'. "dup" is bound twice, so the first binding must win.
    bind("rel", "1.2.1");
    bind("rel-b_2", "1.4");
    bind("dup", "1.1");
    bind("dup", "2.1");
    const struct {
        const char* argument;
        int result;
        const char* expanded;  // checked when the result is 1
        const char* err;
    } cases[] = {
        {nullptr, 1, "", ""},
        {"", 1, "", ""},
        {"1.2", 1, "1.2", ""},
        {"01.002", 1, "1.2", ""},
        {"00", 1, "0", ""},
        {"0.00.100", 1, "0.0.100", ""},
        {"1.2.", 1, "1.2", ""},
        {"rel", 1, "1.2.1", ""},
        {"rel.3", 1, "1.2.1.3", ""},
        {"rel.03.", 1, "1.2.1.3", ""},
        {"rel-b_2", 1, "1.4", ""},
        {"dup", 1, "1.1", ""},
        {"nosuch", 0, nullptr, "dvktest error: Symbolic number nosuch is undefined.\n"},
        {"REL", 0, nullptr, "dvktest error: Symbolic number REL is undefined.\n"},
        {"1.nosuch", 0, nullptr, "dvktest error: Symbolic number nosuch is undefined.\n"},
        // An unbound name is reported before the character after it is judged.
        {"nosuch:x", 0, nullptr, "dvktest error: Symbolic number nosuch is undefined.\n"},
        {"1..2", 0, nullptr, "dvktest error: improper revision number: 1..2\n"},
        {".1", 0, nullptr, "dvktest error: improper revision number: .1\n"},
        {"1a", 0, nullptr, "dvktest error: improper revision number: 1a\n"},
        {"rel:x", 0, nullptr, "dvktest error: improper revision number: rel:x\n"},
        {"1.2..", 0, nullptr, "dvktest error: improper revision number: 1.2..\n"},
        {".", 0, nullptr, "dvktest error: improper revision number: .\n"},
        {"1.2 ", 0, nullptr, "dvktest error: improper revision number: 1.2 \n"},
        {"-1", 0, nullptr, "dvktest error: improper revision number: -1\n"},
        {"1.\xe9", 0, nullptr, "dvktest error: Symbolic number \xe9 is undefined.\n"},
    };
    GrowBuffer buffer;
    // Filled first, so the empty results of the null and "" cases show that the buffer is
    // overwritten and not appended to.
    set_buffer(buffer, "9.9.9.9.9.9.9.9");  // earlier contents are not kept
    for (const auto& c : cases) {
        unsigned errors_before = diagnostics.error_count;
        int result = 0;
        std::string err = captured_stderr([&] { result = expand_revision(c.argument, buffer); });
        EXPECT_EQ(result, c.result) << shown(c.argument);
        EXPECT_EQ(err, c.err) << shown(c.argument);
        // The error count rises by one exactly when the expansion fails and stays the same when it
        // succeeds.
        EXPECT_EQ(diagnostics.error_count - errors_before, c.result == 1 ? 0u : 1u)
            << shown(c.argument);
        if (c.result == 1) {
            EXPECT_STREQ(buffer.data, c.expanded) << shown(c.argument);
        }
    }
    free_buffer(buffer);

    // The first binding of a name is returned, and a prefix of a bound name ("du") matches
    // nothing.
    EXPECT_STREQ(resolve_symbol("dup"), "1.1");
    EXPECT_EQ(resolve_symbol("du"), nullptr);
}

}  // namespace
}  // namespace dvk
