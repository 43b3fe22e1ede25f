#!/usr/bin/env bash
# Sizes of TotalBase tables: for every table of the chosen men counts, its files (data and
# index) in bits per position, beside its value bytes compressed whole by `xz -9`, and the
# totals. The value bytes are the engine's own decoding of the files (through total_bench).
#
# Usage: bench/total_sizes.sh DIR [MEN...]        (default men: 5)
#   BUILD=build       the build directory (total_bench)
#   XZ_JOBS=1         tables compressed by xz at the same time
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/total_sizes.sh DIR [MEN...]" >&2
    exit 2
fi
dir=$1
shift
if [ $# -eq 0 ]; then set -- 5; fi
if [ ! -x "$build/total_bench" ]; then
    echo "total_sizes.sh: $build/total_bench is missing" >&2
    exit 1
fi
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
echo "total_sizes.sh: decoding the tables of $dir" >&2
"$build/total_bench" "$dir" "$raw" >/dev/null
# xz takes minutes for a 5-man table: several run side by side.
names=()
for men in "$@"; do
    for comp in "$dir/$men"/COMP.*; do
        [ -e "$comp" ] || continue
        name=${comp##*/COMP.}
        [ -e "$raw/$name.raw" ] || { echo "total_sizes.sh: $name was not decoded" >&2; exit 1; }
        names+=("$men/$name")
    done
done
# The largest first, so that the longest runs start at once.
for entry in "${names[@]}"; do echo "$(stat -c %s "$raw/${entry#*/}.raw") ${entry#*/}"; done |
    sort -rn | cut -d' ' -f2 | xargs -P "${XZ_JOBS:-1}" -I{} sh -c 'echo "total_sizes.sh: xz -9 {}" >&2; xz -9 -T1 -c "$0/{}.raw" | wc -c > "$0/{}.xz"' "$raw"
printf '| table | positions | TotalBase bytes | bits per position | xz -9 bytes | bits per position |\n'
printf '|---|---:|---:|---:|---:|---:|\n'
sumPos=0 sumComp=0 sumXz=0
for entry in "${names[@]}"; do
    men=${entry%%/*} name=${entry#*/}
    [ -s "$raw/$name.xz" ] || { echo "total_sizes.sh: xz failed on $name" >&2; exit 1; }
    pos=$(stat -c %s "$raw/$name.raw")
    bytes=$(( $(stat -c %s "$dir/$men/COMP.$name") + $(stat -c %s "$dir/$men/iCOMP.$name") ))
    xzBytes=$(cat "$raw/$name.xz")
    awk -v n="$name" -v p="$pos" -v c="$bytes" -v x="$xzBytes" \
        'BEGIN { printf "| %s | %d | %d | %.3f | %d | %.3f |\n", n, p, c, 8 * c / p, x, 8 * x / p }'
    sumPos=$((sumPos + pos)) sumComp=$((sumComp + bytes)) sumXz=$((sumXz + xzBytes))
done
awk -v p="$sumPos" -v c="$sumComp" -v x="$sumXz" \
    'BEGIN { if (p) printf "| **total** | %d | %d | **%.3f** | %d | %.3f |\n", p, c, 8 * c / p, x, 8 * x / p }'
