#!/bin/sh
# No include circles in the shell: with each name's .h and .cpp taken as one unit, no unit is
# reached again through the shell headers it includes. Lists each pair of units on a circle and
# fails.
# Usage: tests/shell/include_circles_check.sh [source directory, default: the one of this script]
root=${1:-$(dirname "$0")/../..}
if [ ! -d "$root/src/shell" ]; then
    echo "include circles check: no source tree at $root" >&2
    exit 2
fi
cd "$root/src/shell" || exit 2

grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"shell/[A-Za-z0-9_]+\.h"' /dev/null *.h *.cpp |
awk '
{
    unit = $0
    sub(/:.*/, "", unit)
    sub(/\.(h|cpp)$/, "", unit)
    header = $0
    sub(/^[^"]*"shell\//, "", header)
    sub(/\.h".*/, "", header)
    units[unit] = 1
    units[header] = 1
    if (unit != header) reach[unit, header] = 1
}
END {
    n = 0
    for (u in units) name[n++] = u
    for (k = 0; k < n; k++)
        for (i = 0; i < n; i++)
            if ((name[i], name[k]) in reach)
                for (j = 0; j < n; j++)
                    if ((name[k], name[j]) in reach) reach[name[i], name[j]] = 1
    found = 0
    for (i = 0; i < n; i++)
        for (j = 0; j < n; j++)
            if (name[i] < name[j] && (name[i], name[j]) in reach && (name[j], name[i]) in reach) {
                print "src/shell/" name[i] " and src/shell/" name[j] " include each other"
                found = 1
            }
    if (found) exit 1
    print "include circles check: none in src/shell"
}'
