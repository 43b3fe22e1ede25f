#!/usr/bin/env bash
# The whole five-man set from nothing, made by this generator and by the public table generator
# of another format (the referee in ../shared/referees, built here into a temporary folder;
# never part of the build or the tests) at the same time on disjoint processors with the same
# threads.
#
#     bench/five_man_set_vs_referee.sh build/tavrinn-tbgen THREADS CORES_A CORES_B
#     bench/five_man_set_vs_referee.sh build/tavrinn-tbgen 6 3-8 9-14
#
# This generator runs `tavrinn-tbgen -t THREADS -o DIR 5` on CORES_A; the referee makes every
# one of its materials of three to five men (it has no two-men or blocked-pair tables), smaller
# ones first, on CORES_B. Prints each side's wall time, peak resident memory (the largest of the
# referee's processes) and disk, the disk sampled every 5 s for its peak. REFEREES names the
# referee folder (default ../shared/referees beside the repository); WORK a folder for the tables
# (default: a new temporary one, removed at the end unless KEEP=1).
set -euo pipefail
[ $# -eq 4 ] || { sed -n 2,15p "$0"; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
tbgen=$(realpath "$1")
threads=$2
coresA=$3
coresB=$4
referees=${REFEREES:-$here/../shared/referees}
[ -x "$referees/build.sh" ] || { echo "no referee folder at $referees (set REFEREES)" >&2; exit 2; }
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

echo "building the referee into $work/ref"
bash "$referees/build.sh" "$work/ref" >"$work/ref-build.log" 2>&1 ||
    { tail -20 "$work/ref-build.log"; echo "the referee did not build" >&2; exit 1; }
ours="$work/tavrinn"
theirs="$work/referee"
rm -rf "$ours" "$theirs"
mkdir -p "$ours" "$theirs"

# The referee's materials in this generator's order (every table after those it converts into).
"$tbgen" --plan --force -o "$work/empty" 5 | awk 'NR > 1 && /^K/ { print $1 }' |
    awk '{ if (length($1) - 1 >= 3) print }' >"$work/referee-materials"

# Largest disk use of a folder, sampled every 5 s until the file STOP appears.
sampleDisk() {
    local dir=$1 out=$2 peak=0 now
    while [ ! -e "$work/STOP" ]; do
        # A file renamed while du reads the folder is skipped, not an error.
        now=$(du -sb "$dir" 2>/dev/null | cut -f1 || true)
        [ -n "$now" ] || now=0
        [ "$now" -le "$peak" ] || peak=$now
        echo "$peak" >"$out"
        sleep 5
    done
}
rm -f "$work/STOP"
sampleDisk "$ours" "$work/ours.disk" &
diskA=$!
sampleDisk "$theirs" "$work/theirs.disk" &
diskB=$!

start=$(date +%s.%N)
/usr/bin/time -f "%e %M" -o "$work/ours.time" taskset -c "$coresA" \
    "$tbgen" -t "$threads" -o "$ours" 5 >"$work/ours.log" 2>&1 &
first=$!
(
    cd "$theirs"
    export RTBPATH="$theirs"
    peak=0
    while read -r material; do
        case "$material" in *P*) program="$work/ref/rtbgenp" ;; *) program="$work/ref/rtbgen" ;; esac
        /usr/bin/time -f "%e %M" -o "$work/one.time" taskset -c "$coresB" \
            "$program" -t "$threads" "$material" >>"$work/theirs.log" 2>&1 ||
            { echo "the referee failed on $material" >&2; exit 1; }
        read -r s kb <"$work/one.time"
        echo "$material $s $kb" >>"$work/theirs-tables"
        [ "$kb" -le "$peak" ] || peak=$kb
    done <"$work/referee-materials"
    echo "$(echo "$(date +%s.%N) - $start" | bc -l) $peak" >"$work/theirs.time"
) &
second=$!
status=0
wait "$first" || { tail -5 "$work/ours.log"; echo "tavrinn-tbgen failed" >&2; status=1; }
wait "$second" || { tail -5 "$work/theirs.log"; status=1; }
touch "$work/STOP"
wait "$diskA" "$diskB"
[ "$status" = 0 ] || exit 1

read -r os om <"$work/ours.time"
read -r ts tm <"$work/theirs.time"
printf '%-9s %10s %12s %12s %14s %10s\n' side "wall s" "peak MB" "disk MB" "peak disk MB" tables
printf '%-9s %10.1f %12.1f %12.1f %14.1f %10s\n' tavrinn "$os" "$(echo "$om / 1024" | bc -l)" \
    "$(echo "$(du -sb "$ours" | cut -f1) / 1048576" | bc -l)" "$(echo "$(cat "$work/ours.disk") / 1048576" | bc -l)" \
    "$(grep -c ' positions in ' "$work/ours.log" || true)"
printf '%-9s %10.1f %12.1f %12.1f %14.1f %10s\n' referee "$ts" "$(echo "$tm / 1024" | bc -l)" \
    "$(echo "$(du -sb "$theirs" | cut -f1) / 1048576" | bc -l)" "$(echo "$(cat "$work/theirs.disk") / 1048576" | bc -l)" \
    "$(wc -l <"$work/theirs-tables")"
printf 'wall time ratio (tavrinn / referee): %.2f\n' "$(echo "$os / $ts" | bc -l)"
