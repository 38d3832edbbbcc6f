#!/usr/bin/env bash
# Counts the instructions of whole commands with callgrind, every process of
# a command included, and prints each count against its goal. Unlike CPU
# time, an instruction count does not change with the machine's load, so a
# change can be measured on a busy machine and compared with an earlier run.
#
#   bench/instructions.sh [bin-dir]
#
# The histories are generated once into bench-data/instructions of the build
# folder and kept for later runs. The programs should come from an optimised
# build (the bench preset), rebuild_floor among them: the cheapest way to
# print a revision of these histories, which revout is measured against.
# Before any count, rebuild_floor and revout must print the same texts.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=$(cd "${1:-build-bench/bin}" && pwd)
data=$(cd "$bin/.." && pwd)/bench-data/instructions
mkdir -p "$data"

export PATH="$bin:$PATH"
export LC_ALL=C

fail() {
    echo "instructions.sh: $*" >&2
    exit 1
}

command -v valgrind >/dev/null || fail "valgrind is missing (./build.sh bench installs it)"
[ -x "$bin/rebuild_floor" ] || fail "$bin has no rebuild_floor: build the bench preset (./build.sh bench)"

# A generated trunk history of the shape revisions:lines, in folder $1 with
# its working file "file" holding the head; $3 is mkhistory's pattern of
# edits (spread when not given).
make_history() {
    local dir=$1 shape=$2 pattern=${3:-spread}
    [ -f "$dir/done" ] && return
    echo "generating $shape (revisions:lines) of pattern $pattern in $dir ..." >&2
    rm -rf "$dir"
    mkdir -p "$dir/DVK"
    (cd "$dir" && mkhistory -P "$pattern" -o DVK/file%v -g "$shape" && revout -q DVK/file%v >/dev/null)
    touch "$dir/done"
}

# The yardstick and revout must print the same bytes for revision $2 of the
# history in folder $1, or the counts mean nothing.
check_floor() {
    local dir=$1 revision=$2
    cmp -s <(cd "$dir" && rebuild_floor -p"$revision" DVK/file%v) <(cd "$dir" && revout -q -p"$revision" DVK/file%v) ||
        fail "$dir: rebuild_floor and revout differ on revision $revision"
}

# The instructions of one run of a command in folder $1, summed over every
# process it starts. Standard output is thrown away; a status above 1 is
# trouble for every command measured here.
instructions() {
    local dir=$1 log status=0
    shift
    log=$(mktemp)
    (cd "$dir" && valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
        "$@" >/dev/null 2>"$log") || status=$?
    if [ $status -gt 1 ]; then
        cat "$log" >&2
        rm -f "$log"
        fail "failed: $*"
    fi
    awk '/Collected :/ { sum += $NF } END { print sum + 0 }' "$log"
    rm -f "$log"
}

base=$data/g2000x3000
longer=$data/g4000x3000
wide=$data/g2000x24000
make_history "$base" 2000:3000
make_history "$longer" 4000:3000
make_history "$wide" 2000:24000
hunks=$data/g2000x3000-hunks
make_history "$hunks" 2000:3000 hunks
for revision in 1.1 1.1001 1.2000; do
    check_floor "$base" "$revision"
    check_floor "$hunks" "$revision"
done
check_floor "$wide" 1.1

rows=()
# row NAME GOAL COUNT: one line of the table; the goal in instructions, or "-".
row() {
    rows+=("$(awk -v n="$1" -v g="$2" -v c="$3" 'BEGIN {
        if (g == "-") printf "%-58s %10.2fM  (no goal: reported)", n, c / 1e6
        else printf "%-58s %10.2fM  <= %6.2fM  %s", n, c / 1e6, g / 1e6, (c <= g ? "met" : "NOT MET")
    }')")
}

start=$(instructions "$base" true)
row "process start (true)" - "$start"
oldest=$(instructions "$base" revout -q -p1.1 DVK/file%v)
row "revout -q -p1.1, 2000:3000" 7.1e6 "$oldest"
row "revout -q -p1.1001, 2000:3000" 4.5e6 "$(instructions "$base" revout -q -p1.1001 DVK/file%v)"
row "revout -q -p1.2000 (head), 2000:3000" 1.8e6 "$(instructions "$base" revout -q -p1.2000 DVK/file%v)"
row "dvkdiff -q -r1.1 -r1.2000, 2000:3000, all processes" 19e6 \
    "$(instructions "$base" dvkdiff -q -r1.1 -r1.2000 file)"
row "revout -q -p1.1, 2000:24000" 12e6 "$(instructions "$wide" revout -q -p1.1 DVK/file%v)"
longer_oldest=$(instructions "$longer" revout -q -p1.1 DVK/file%v)
row "revout -q -p1.1, 4000:3000" - "$longer_oldest"
row "rebuild_floor -p1.1, 2000:3000 (the yardstick)" - "$(instructions "$base" rebuild_floor -p1.1 DVK/file%v)"
row "rebuild_floor -p1.2000 (head), 2000:3000" - "$(instructions "$base" rebuild_floor -p1.2000 DVK/file%v)"
row "rebuild_floor -p1.1, 2000:24000" - "$(instructions "$wide" rebuild_floor -p1.1 DVK/file%v)"
# Another pattern of edits at the same shape: revout within a tenth of the
# yardstick there too.
hunks_floor=$(instructions "$hunks" rebuild_floor -p1.1 DVK/file%v)
row "rebuild_floor -p1.1, 2000:3000 hunks (the yardstick)" - "$hunks_floor"
row "revout -q -p1.1, 2000:3000 hunks (<= 1.1 x rebuild_floor)" "$(awk -v f="$hunks_floor" 'BEGIN { printf "%.0f", 1.1 * f }')" \
    "$(instructions "$hunks" revout -q -p1.1 DVK/file%v)"

printf '%-58s %11s  %s\n' "instructions (callgrind, whole process)" count goal
printf '%s\n' "${rows[@]}"
# What each revision of a longer history adds, at the same text size.
awk -v a="$oldest" -v b="$longer_oldest" 'BEGIN {
    per = (b - a) / 2000
    printf "%-58s %10.2fk  <= %6.2fk  %s\n", "per added revision (-p1.1, 4000:3000 less 2000:3000)",
        per / 1e3, 3.3, (per <= 3300 ? "met" : "NOT MET")
}'
