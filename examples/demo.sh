#!/usr/bin/env bash
# Demo: shows the usage of dvkdiff (the end-to-end demo lands with the example archive).
set -u
bin=${1:-build/bin}
"$bin/dvkdiff"
exit 0
