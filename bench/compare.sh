#!/usr/bin/env bash
# Times whole commands side by side on one generated history: dvkdiff and
# revout on the archive that mkhistory makes, git on a repository made from
# the same versions. Usage: bench/compare.sh [bin-dir] [revisions:lines] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

bin=$(cd "${1:-build-bench/bin}" && pwd)
shape=${2:-2000:3000}
runs=${3:-5}
revisions=${shape%%:*}
oldest=1.1
newest=1.$revisions

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating $revisions revisions of a file of ${shape#*:} lines..."
"$bin/mkhistory" -o file%v -g "$shape"
git init -q -b main repo
"$bin/mkhistory" -e -g "$shape" | git -C repo fast-import --quiet
git -C repo checkout -q main
first=$(git -C repo rev-list --max-parents=0 main)

# The same texts and the same differences on both sides, or the timings
# mean nothing.
export PATH="$bin:$PATH"
revout -q -p$oldest file%v >oldest.dvk
git -C repo show "$first:file" >oldest.git
git -C repo show "main:file" >newest.git
cmp -s oldest.dvk oldest.git || { echo "revision $oldest differs from the first commit" >&2; exit 1; }
status=0
dvkdiff -q -r$oldest -r$newest file >changes.dvk 2>/dev/null || status=$?
[ $status -eq 1 ] || { echo "dvkdiff ended with status $status" >&2; exit 1; }
diff oldest.git newest.git >changes.git || true
cmp -s changes.dvk changes.git || { echo "dvkdiff and diff of the git texts differ" >&2; exit 1; }

# Mean wall time of a command over the runs, in milliseconds; a status
# above 1 (trouble, for diff and dvkdiff alike) stops the script.
mean_ms() {
    local start end status
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do
        status=0
        "$@" >/dev/null 2>&1 || status=$?
        if [ $status -gt 1 ]; then
            echo "failed with status $status: $*" >&2
            return 1
        fi
    done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000000))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 1; printf "%.1f", a / b }'; }

diff_dvk=$(mean_ms dvkdiff -q -r$oldest -r$newest file)
diff_git=$(mean_ms git -C repo diff "$first" main -- file)
show_dvk=$(mean_ms revout -q -p$oldest file%v)
show_git=$(mean_ms git -C repo show "$first:file")

printf '%-44s %8s %8s %7s\n' "command ($runs runs, $shape)" "dvk ms" "git ms" "ratio"
printf '%-44s %8d %8d %7s\n' "dvkdiff -r$oldest -r$newest / git diff" "$diff_dvk" "$diff_git" "$(ratio "$diff_dvk" "$diff_git")"
printf '%-44s %8d %8d %7s\n' "revout -p$oldest / git show" "$show_dvk" "$show_git" "$(ratio "$show_dvk" "$show_git")"
