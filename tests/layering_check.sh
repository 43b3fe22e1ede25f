#!/bin/sh
# Lower layers never include higher ones: board/ knows nothing of search/, smp/ or shell/,
# eval/ and egdb/ include nothing from smp/ or shell/, and search/ and smp/ nothing from shell/
# (the search reports through search/search_reports.h). Lists every upward include and fails.
# Usage: tests/layering_check.sh [source directory, default: the one holding this script]
root=${1:-$(dirname "$0")/..}
if [ ! -d "$root/src/board" ]; then
    echo "layering check: no source tree at $root" >&2
    exit 2
fi
cd "$root/src" || exit 2

status=0
# check <layer> <folders it must not include from, separated by |>
check() {
    [ -d "$1" ] || return 0
    found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)/" "$1" \
        --include='*.h' --include='*.cpp')
    if [ -n "$found" ]; then
        echo "$1/ must not include from $(echo "$2" | sed 's/|/, /g'):"
        echo "$found" | sed 's/^/    src\//'
        status=1
    fi
}
check board 'search|smp|shell'
check eval 'smp|shell'
check egdb 'smp|shell'
check search 'shell'
check smp 'shell'
# The table generator is built on the readers' library, not on the engine's shell.
check ../tools 'shell'
[ $status -eq 0 ] && echo "layering check: no upward includes"
exit $status
