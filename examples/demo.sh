#!/usr/bin/env bash
# Demo: dvkdiff and dvkmerge at work on a scratch copy of the example in this
# folder (hello.c and its archive DVK/hello.c%v); the bundled files are never
# changed. Usage: examples/demo.sh BIN-FOLDER (the folder of the built programs).
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/bin}" 2>/dev/null && pwd) || {
    echo "demo: no folder ${1:-build/bin}; build the programs first (./build.sh demo)" >&2
    exit 2
}
# dvkdiff and dvkmerge start revout, diff and merge through PATH: the built
# programs come first, GNU diff and diff3 from the system after them.
export PATH="$bin:$PATH"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dvk-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work

fresh_copy() {
    rm -rf "$work"
    mkdir -p "$work/DVK"
    cp "$here/hello.c" "$work/hello.c"
    cp "$here/DVK/hello.c%v" "$work/DVK/hello.c%v"
    # Archives are read-only; the working file is writable, as after a
    # checkout with a lock.
    chmod 0444 "$work/DVK/hello.c%v"
    chmod 0644 "$work/hello.c"
}

failures=0
say() {
    printf '\n'
    printf '%s\n' "$@"
}
# Shows a command, runs it in the scratch folder and checks its exit status.
# Its messages and its output go to the same stream, in the order made.
run() {
    local expected=$1
    shift
    printf '\n$ %s\n' "$*"
    (cd "$work" && "$@" 2>&1)
    local status=$?
    echo "(exit status $status)"
    if [ "$status" -ne "$expected" ]; then
        echo "demo: expected exit status $expected here"
        failures=$((failures + 1))
    fi
}

fresh_copy
say "The example is a small C program, hello.c, and its archive DVK/hello.c%v." \
    "The archive holds revisions 1.1, 1.2 and 1.3 on the trunk, and 1.2.1.1 and" \
    "1.2.1.2 on a branch that starts at 1.2. The symbolic name 'french' names the" \
    "branch, 'release1' names 1.3, and alice holds a lock on 1.3. The working file" \
    "is revision 1.3 with one line added (the usage line). Below, each command's" \
    "own messages (to standard error) and diff's output (to standard output) are" \
    "shown together."

say "1. What changed from revision 1.1 to 1.3 (exit status 1: there are differences):"
run 1 dvkdiff -r1.1 -r1.3 hello.c

say "2. What the working file changes against the revision it came from (the" \
    "latest on the trunk when no revision is given):"
run 1 dvkdiff hello.c

say "3. The branch against the revision it starts from, in unified form (every" \
    "diff option goes to diff unchanged; the headers name the working file and" \
    "each revision, so that patch -p0 applies the output in this folder):"
run 1 dvkdiff -u -r1.2 -rfrench hello.c

say "4. Merging the branch's changes (from 1.2 to the branch's latest revision) into" \
    "the working file. -kk compares keywords such as \$Id\$ without their values," \
    "which differ in every revision. The merge is clean (exit status 0):"
run 0 dvkmerge -kk -r1.2 -rfrench hello.c
say "The working file against 1.3 now shows the usage line and the branch's changes:"
run 1 dvkdiff -u -r1.3 hello.c

fresh_copy
sed 's/"Hello"/"Hi"/' "$work/hello.c" >"$work/hello.new" && mv "$work/hello.new" "$work/hello.c"
say "5. A fresh copy in which the working file changes the greeting to \"Hi\", the" \
    "line that the branch changes too. The merge keeps both versions between" \
    "conflict markers and ends with exit status 1:"
run 1 dvkmerge -kk -r1.2 -rfrench hello.c
run 0 cat hello.c

if [ "$failures" -ne 0 ]; then
    say "demo: $failures step(s) did not end as expected"
    exit 1
fi
say "Done: every step ended as expected. The scratch copy is removed; examples/ is unchanged."
