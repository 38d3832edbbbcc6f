#!/usr/bin/env bash
# Measures whole commands side by side, in one run, against the goals set for
# them: revout, dvkdiff and dvkexport on archives that mkhistory makes, git
# and diff on the same texts. Each figure is the median, over alternating rounds, of the
# CPU time (user + system, children included) of one command.
#
#   bench/compare.sh [bin-dir] [rounds]
#
# The histories are generated once into bench-data/compare of the build
# folder and kept for later runs. Before any timing, both sides must give the
# same texts and the same differences, or the figures mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

bin=$(cd "${1:-build-bench/bin}" && pwd)
rounds=${2:-25}
data=$(cd "$bin/.." && pwd)/bench-data/compare
mkdir -p "$data"

big_shape=2000:3000
huge_shape=20000:3000
small_count=500
small_shape=20:200
big_revisions=${big_shape%%:*}
huge_revisions=${huge_shape%%:*}

export PATH="$bin:$PATH"
export LC_ALL=C

fail() {
    echo "compare.sh: $*" >&2
    exit 1
}

[ -x "$bin/cpu_time" ] || fail "$bin has no cpu_time: build the bench preset (./build.sh bench)"
[ -x "$bin/rebuild_floor" ] || fail "$bin has no rebuild_floor: build the bench preset (./build.sh bench)"

# --- the histories ------------------------------------------------------------

# An archive of a generated history in folder $1, and the same history as
# git keeps it for a user: a repository with one commit per revision
# ("history"), and what a user has after cloning it ("repo", a fresh
# `git clone --no-local`, packed as git packs for a clone and no harder).
make_history() {
    local dir=$1 shape=$2
    [ -f "$dir/done-clone" ] && return
    echo "generating $shape (revisions:lines) in $dir ..." >&2
    rm -rf "$dir"
    mkdir -p "$dir/DVK"
    (
        cd "$dir"
        mkhistory -o DVK/file%v -g "$shape"
        git init -q -b main history
        mkhistory -e -g "$shape" | git -C history fast-import --quiet
        git clone -q --no-local history repo
    )
    touch "$dir/done-clone"
}

# Many small archives, each with a working file that holds its oldest
# revision, and the head's text beside it for diff alone. Each archive is the
# first with words of its own in its lines, so that no two files share a text
# (git would keep one copy of each shared text), and the same history is a
# packed git repository in folder $2, as dvkexport gives it to git.
make_small_archives() {
    local dir=$1 repo=$2
    [ -f "$dir/done" ] && [ -f "$repo/done" ] && return
    echo "generating $small_count archives of $small_shape (revisions:lines) in $dir ..." >&2
    rm -rf "$dir" "$repo"
    mkdir -p "$dir/DVK" "$dir/heads"
    (
        cd "$dir"
        mkhistory -o DVK/f1.c%v -g "$small_shape"
        for ((i = 1; i <= small_count; i++)); do
            [ $i -eq 1 ] || sed "s/ of the first version/ of file $i/" DVK/f1.c%v >"DVK/f$i.c%v"
            revout -q -p1.1 "DVK/f$i.c%v" >"f$i.c"
            revout -q -p "DVK/f$i.c%v" >"heads/f$i.c"
        done
        git init -q -b main "$repo"
        dvkexport -q | git -C "$repo" fast-import --quiet
        git -C "$repo" repack -adq
        git -C "$repo" prune-packed
    )
    touch "$dir/done" "$repo/done"
}

big=$data/big
huge=$data/huge
small=$data/small-distinct
small_git=$data/small-git
make_history "$big" "$big_shape"
make_history "$huge" "$huge_shape"
make_small_archives "$small" "$small_git"

small_files=()
for ((i = 1; i <= small_count; i++)); do small_files+=("f$i.c"); done

# --- the same texts on both sides ---------------------------------------------------

# The commit of revision 1.N ($2) of the history in folder $1: the Nth
# commit from the first.
nth_commit() { git -C "$1/repo" rev-list --reverse main | sed -n "$2p"; }

check_history() {
    local dir=$1 revisions=$2 first middle status
    first=$(nth_commit "$dir" 1)
    middle=$(nth_commit "$dir" $((revisions / 2 + 1)))
    cd "$dir"
    cmp -s <(revout -q -p1.1 DVK/file%v) <(git -C repo show "$first:file") ||
        fail "$dir: revision 1.1 differs from the first commit"
    cmp -s <(revout -q -p1.$((revisions / 2 + 1)) DVK/file%v) <(git -C repo show "$middle:file") ||
        fail "$dir: revision 1.$((revisions / 2 + 1)) differs from its commit"
    cmp -s <(revout -q -p1.$revisions DVK/file%v) <(git -C repo show main:file) ||
        fail "$dir: revision 1.$revisions differs from the last commit"
    status=0
    dvkdiff -q -r1.1 -r1.$revisions file >"$data/changes.dvk" 2>/dev/null || status=$?
    [ $status -eq 1 ] || fail "$dir: dvkdiff ended with status $status"
    diff <(git -C repo show "$first:file") <(git -C repo show main:file) >"$data/changes.diff" || true
    cmp -s "$data/changes.dvk" "$data/changes.diff" || fail "$dir: dvkdiff and diff of the git texts differ"
    cd "$source"
}

check_small() {
    local status=0 i
    cd "$small"
    dvkdiff -q "${small_files[@]}" >"$data/small.dvk" 2>/dev/null || status=$?
    [ $status -eq 1 ] || fail "dvkdiff over the small archives ended with status $status"
    for ((i = 1; i <= small_count; i++)); do diff "heads/f$i.c" "f$i.c" || true; done >"$data/small.diff"
    cmp -s "$data/small.dvk" "$data/small.diff" || fail "dvkdiff and diff alone differ on the small archives"
    cd "$source"
}

# dvkexport's stream, imported, holds every tree of the git history made
# from the same texts; of the small archives, the first and last text of
# one file.
check_export() {
    local imported=$data/imported
    rm -rf "$imported"
    git init -q -b main "$imported"
    (cd "$big" && dvkexport -q) | git -C "$imported" fast-import --quiet || fail "dvkexport's stream was refused"
    cmp -s <(git -C "$imported" log --format=%T main) <(git -C "$big/repo" log --format=%T main) ||
        fail "dvkexport's trees differ from git's"
    rm -rf "$imported"
    cd "$small"
    cmp -s <(git -C "$small_git" show main:f7.c) heads/f7.c || fail "small: f7.c's head differs in git"
    cmp -s <(git -C "$small_git" show "$(git -C "$small_git" rev-list --max-parents=0 main):f7.c") f7.c ||
        fail "small: f7.c's first revision differs in git"
    cd "$source"
}

check_history "$big" "$big_revisions"
check_history "$huge" "$huge_revisions"
check_small
check_export

# --- timing -----------------------------------------------------------------------------

# CPU milliseconds of one run of a command, averaged over $batch runs. A
# program is started by cpu_time, which takes each run's own CPU time (user +
# system) from the kernel: a shell that forks itself to start the command
# would add the copy of its own pages, about as much as a short run, to both
# sides. A function (a loop over many files) runs in a subshell and counts
# with the shell's `times`, children included, where its cost is that of
# the loop. A status above 1 is trouble for every command measured here.
batch=10
cpu_ms() {
    if [ "$(type -t "$1")" != function ]; then
        cpu_time "$batch" "$@" 2>/dev/null || fail "failed: $*"
        return
    fi
    local out
    out=$( (
        for ((n = 0; n < batch; n++)); do
            status=0
            "$@" >/dev/null 2>&1 || status=$?
            [ $status -le 1 ] || exit 3
        done
        times
    ) | tail -n 1) || fail "failed: $*"
    awk -v runs="$batch" '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
        printf "%.3f\n", t * 1000 / runs }' <<<"$out"
}

# Milliseconds that pass during one run of a program, averaged the same way:
# what a user waits, which also counts what the program waits for (the
# system, another process) and CPU time does not show.
wall_ms() { cpu_time -e "$batch" "$@" 2>/dev/null || fail "failed: $*"; }
timer=cpu_ms

# The command run for each side, as functions, so that a loop counts as one.
diff_alone_small() {
    local i
    for ((i = 1; i <= small_count; i++)); do diff "heads/f$i.c" "f$i.c" || [ $? -eq 1 ]; done
}
dvkdiff_small() { dvkdiff -q "${small_files[@]}"; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results=()
# measure NAME GOAL DIR -- DVK-COMMAND... -- OTHER-COMMAND...
# Alternates the two commands for the given rounds in DIR and records both
# medians and their ratio against the goal.
measure() {
    local name=$1 goal=$2 dir=$3
    shift 4
    local dvk=() other=()
    while [ "$1" != -- ]; do
        dvk+=("$1")
        shift
    done
    shift
    other=("$@")
    local a=() b=() r
    cd "$dir"
    for ((r = 0; r < rounds; r++)); do
        a+=("$($timer "${dvk[@]}")")
        b+=("$($timer "${other[@]}")")
    done
    cd "$source"
    local ma mb
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    results+=("$(awk -v n="$name" -v a="$ma" -v b="$mb" -v g="$goal" 'BEGIN {
        r = b > 0 ? a / b : 0
        if (g == "-") printf "%-52s %9.2f %9.2f %6.2f  (no goal: reported)", n, a, b, r
        else printf "%-52s %9.2f %9.2f %6.2f  <= %-4s %s", n, a, b, r, g, (r <= g ? "met" : "NOT MET")
    }')")
}

first_big=$(nth_commit "$big" 1)
middle_revision=$((big_revisions / 2 + 1))
middle_big=$(nth_commit "$big" "$middle_revision")
first_huge=$(nth_commit "$huge" 1)

measure "revout -q -p1.1 / git show first (fresh clone)" 1.15 "$big" \
    -- revout -q -p1.1 DVK/file%v -- git -C repo show "$first_big:file"
# The yardstick of instructions.sh, timed the same way: what the cheapest
# rebuilding of the oldest revision costs against git.
cmp -s <(cd "$big" && rebuild_floor -p1.1 DVK/file%v) <(cd "$big" && revout -q -p1.1 DVK/file%v) ||
    fail "rebuild_floor and revout differ on revision 1.1"
measure "rebuild_floor -p1.1 / git show first (fresh clone)" - "$big" \
    -- rebuild_floor -p1.1 DVK/file%v -- git -C repo show "$first_big:file"
# The middle revision is reported only: its instruction count has a goal
# (instructions.sh), and git's cost for it depends on where its pack put
# the revision's deltas.
measure "revout -q -p1.$middle_revision / git show middle (fresh clone)" - "$big" \
    -- revout -q -p1.$middle_revision DVK/file%v -- git -C repo show "$middle_big:file"
measure "revout -q -p1.$big_revisions / git show last (fresh clone)" 0.6 "$big" \
    -- revout -q -p1.$big_revisions DVK/file%v -- git -C repo show main:file
measure "dvkdiff -q -r1.1 -r1.$big_revisions / git diff (fresh clone)" 1.7 "$big" \
    -- dvkdiff -q -r1.1 -r1.$big_revisions file -- git -C repo diff "$first_big" main -- file
# One run of each side is a thousand processes or more, or a second of
# git's: long enough alone.
batch=1
measure "dvkdiff -q over $small_count archives / diff alone" 1.7 "$small" \
    -- dvkdiff_small -- diff_alone_small
measure "dvkexport ($big_revisions revisions) / git fast-export --all" 0.2 "$big" \
    -- dvkexport -q -- git -C repo fast-export --all
measure "dvkexport over $small_count archives / git fast-export --all" 0.2 "$small" \
    -- dvkexport -q -- git -C "$small_git" fast-export --all
batch=10
# The longer history has no ratio of its own to meet: its cost must grow
# with the archive's bytes alone, which the section on growth checks.
measure "revout -q -p1.1 ($huge_revisions) / git show first (fresh clone)" - "$huge" \
    -- revout -q -p1.1 DVK/file%v -- git -C repo show "$first_huge:file"

# The same two main runs in elapsed time, reported only.
timer=wall_ms
measure "elapsed: revout -q -p1.1 / git show first" - "$big" \
    -- revout -q -p1.1 DVK/file%v -- git -C repo show "$first_big:file"
measure "elapsed: dvkdiff -q -r1.1 -r1.$big_revisions / git diff" - "$big" \
    -- dvkdiff -q -r1.1 -r1.$big_revisions file -- git -C repo diff "$first_big" main -- file
timer=cpu_ms

printf '%-52s %9s %9s %6s  %s\n' "median ms over $rounds rounds (CPU unless elapsed)" dvk other ratio goal
printf '%s\n' "${results[@]}"

# --- the token reader against a plain scan of the same bytes ----------------------------

# The medians of a few repetitions of both benchmarks in one run.
if [ -x "$bin/reader_bench" ]; then
    "$bin/reader_bench" --benchmark_filter='BM_TokenReader|BM_PlainScan' --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_TokenReader_median/ { t = $6 } /BM_PlainScan_median/ { s = $6 }
            END {
                if (t == "" || s == "") { print "token reader: no figures"; exit }
                r = t / s
                printf "%-52s %7.0f MB/s %7.0f MB/s %6.2f  >= 0.5  %s\n", "token reader / read+memchr scan",
                    t / 1e6, s / 1e6, r, (r >= 0.5 ? "met" : "NOT MET")
            }'
fi

# --- peak memory and growth with the archive -----------------------------------------------

# Peak resident memory in KiB of one run, from the kernel's count for the
# waited-for child, through GNU time.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

per_mb=()
for dir in "$big" "$huge"; do
    bytes=$(stat -c %s "$dir/DVK/file%v")
    kib=$(cd "$dir" && peak_kib revout -q -p1.1 DVK/file%v)
    cpu=$(cd "$dir" && for ((r = 0; r < 5; r++)); do cpu_ms revout -q -p1.1 DVK/file%v; done | median)
    per_mb+=("$(awk -v b="$bytes" -v c="$cpu" 'BEGIN { printf "%.3f", c / (b / 1048576) }')")
    awk -v d="$(basename "$dir")" -v b="$bytes" -v k="$kib" -v c="$cpu" 'BEGIN {
        limit = b / 1024 + 4096
        printf "revout -p1.1 on %-5s archive %7.1f MB: peak %7.1f MB (<= %.1f MB %s), %6.2f CPU ms per archive MB\n",
            d, b / 1048576, k / 1024, limit / 1024, (k <= limit ? "met" : "NOT MET"), c / (b / 1048576)
    }'
done
# Linear: a history ten times as long costs no more per archive byte (a
# quarter's allowance for the noise of short runs).
awk -v big="${per_mb[0]}" -v huge="${per_mb[1]}" -v n="$huge_revisions" -v m="$big_revisions" 'BEGIN {
    r = huge / big
    printf "CPU per archive MB, %s revisions / %s: %.2f  <= 1.25  %s\n", n, m, r, (r <= 1.25 ? "linear: met" : "NOT MET")
}'
