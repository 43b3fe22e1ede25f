#!/usr/bin/env bash
# The generator beside the public table generator of another format (the referee in
# ../shared/referees, built here into a temporary folder; never part of the build or the tests):
# each target table made by both at the same time on disjoint processors with the same threads,
# then again with the processors swapped, every smaller table made beforehand by each.
#
#     bench/generator_vs_referee.sh build/tavrinn-tbgen THREADS CORES_A CORES_B MATERIAL...
#     bench/generator_vs_referee.sh build/tavrinn-tbgen 2 9-10 11-12 KNNvKN KBPvKB
#
# Prints, per table and round, the wall time and peak resident memory of each (from
# /usr/bin/time) and the ratio of the wall times. REFEREES names the referee folder (default
# ../shared/referees beside the repository); WORK a folder for the tables (default: a new
# temporary one, removed at the end unless KEEP=1); PREPARE_THREADS the threads for the smaller
# tables (default THREADS). What each side computes differs: this
# generator distance to mate for both sides, the referee win/draw/loss and distance to zeroing.
set -euo pipefail
[ $# -ge 5 ] || { sed -n 2,15p "$0"; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
tbgen=$(realpath "$1")
threads=$2
prepareThreads=${PREPARE_THREADS:-$threads}
coresA=$3
coresB=$4
shift 4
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
mkdir -p "$ours" "$theirs"

# The referee's program for a material: one for tables with pawns, one for those without.
refereeFor() { case "$1" in *P*) echo "$work/ref/rtbgenp" ;; *) echo "$work/ref/rtbgen" ;; esac; }

# Every smaller table a target needs, in the order this generator makes them (its plan), made
# by each side; the referee has no two-men or blocked-pair tables.
prepare() {
    local target=$1 material
    "$tbgen" -t "$prepareThreads" -o "$ours" "$target" >"$work/prepare-$target.log" 2>&1 ||
        { tail -5 "$work/prepare-$target.log"; echo "tavrinn-tbgen could not make $target" >&2; exit 1; }
    for material in $("$tbgen" --plan --force -o "$work/empty" "$target" | awk 'NR > 1 && /^K/ { print $1 }'); do
        [ "$material" != "$target" ] || continue
        ls "$theirs/$material".rtbw >/dev/null 2>&1 && continue
        (cd "$theirs" && export RTBPATH="$theirs" && "$(refereeFor "$material")" -t "$prepareThreads" "$material" >>"$work/prepare-ref.log" 2>&1) ||
            { tail -5 "$work/prepare-ref.log"; echo "the referee could not make $material" >&2; exit 1; }
    done
}

# One timed run: wall seconds and peak KiB into $work/NAME.time.
timed() {
    local name=$1 cores=$2
    shift 2
    /usr/bin/time -f "%e %M" -o "$work/$name.time" taskset -c "$cores" "$@" >"$work/$name.log" 2>&1
}

printf '%-10s %-7s %14s %14s %14s %14s %8s\n' table round "tavrinn s" "tavrinn MB" "referee s" "referee MB" ratio
for target in "$@"; do
    prepare "$target"
    for round in 1 2; do
        a=$coresA b=$coresB
        [ "$round" = 1 ] || { a=$coresB b=$coresA; }
        rm -f "$theirs/$target".rtb?
        timed ours "$a" "$tbgen" -t "$threads" --force -o "$ours" "$target" &
        first=$!
        (cd "$theirs" && export RTBPATH="$theirs" && timed theirs "$b" "$(refereeFor "$target")" -t "$threads" "$target") &
        second=$!
        wait "$first" || { tail -5 "$work/ours.log"; echo "tavrinn-tbgen failed on $target" >&2; exit 1; }
        wait "$second" || { tail -5 "$work/theirs.log"; echo "the referee failed on $target" >&2; exit 1; }
        read -r os om <"$work/ours.time"
        read -r ts tm <"$work/theirs.time"
        printf '%-10s %-7s %14s %14.1f %14s %14.1f %8.2f\n' "$target" "$round ($a)" "$os" "$(echo "$om / 1024" | bc -l)" \
            "$ts" "$(echo "$tm / 1024" | bc -l)" "$(echo "$os / $ts" | bc -l)"
    done
done
