#!/usr/bin/env bash
# A five-man table made by three processes that save their shares every second: one process
# killed mid-table, then the leader killed in the run that resumes, and a third run ends with
# the files of a run that started over, no checkpoint left and --check clean. Stale checkpoints
# (another material's, another process count's, a damaged one) are named and ignored.
# Usage: checkpoint_test.sh <source dir> <tavrinn-tbgen>
set -uo pipefail
source=$1
tbgen=$2
launch="$source/scripts/mpirun-local"
material=KNNNvK
work=$(mktemp -d)
# KEEP=1 keeps the runs' folders and logs for a look.
if [ -n "${KEEP:-}" ]; then echo "kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export TAVRINN_TBGEN_SHARED_FROM=0 TAVRINN_TBGEN_CHECKPOINT_SECONDS=1

# start <dir> <log>: a run of three processes in the background, each writing its pid to
# $work/pid.RANK; sets runner.
start() {
    rm -f "$work"/pid.*
    timeout 120 "$launch" -np 3 sh -c 'echo $$ >"$0/pid.$OMPI_COMM_WORLD_RANK"; shift; exec "$@"' \
        "$work" x "$tbgen" -t 1 -o "$1" "$material" </dev/null >"$2" 2>&1 &
    runner=$!
}
# plies <dir> <rank>: the plies of the rank's checkpoints of the material.
plies() {
    ls "$1/checkpoint" 2>/dev/null | sed -n "s/^$material\.$2-of-3\.ply//p"
}
# common <dir>: the highest ply every process has a checkpoint of.
common() {
    sort -n <(plies "$1" 0) <(plies "$1" 1) <(plies "$1" 2) | uniq -c | awk '$1 == 3 { p = $2 } END { print p }'
}
# kill_after <dir> <rank> <ply>: kills the rank once it has a checkpoint past the ply; false
# when the run ended first.
kill_after() {
    local p
    for _ in $(seq 600); do
        for p in $(plies "$1" "$2"); do
            if [ "$p" -gt "$3" ] && [ -s "$work/pid.$2" ]; then
                kill -9 "$(cat "$work/pid.$2")"
                wait "$runner"
                return $?
            fi
        done
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.1
    done
    wait "$runner"
    return 0
}
# files <dir>: the sha256 of every file of a run (the lock file aside).
files() {
    (cd "$1" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum)
}

# Process 1 killed after a checkpoint past the moves pass.
start "$work/out" "$work/run1"
kill_after "$work/out" 1 0 && fail "the first run ended before process 1 was killed: $(cat "$work/run1")"
first=$(common "$work/out")
[ -n "$first" ] || fail "no checkpoint every process has after the first run"
check=$("$tbgen" --check "$work/out")
grep -q "files checked against their manifests, 0 bad" <<<"$check" && ! grep -q checkpoint <<<"$check" ||
    fail "--check beside checkpoints: $check"
mkdir -p "$work/stash"
cp "$work/out/checkpoint/$material".* "$work/stash/"

# The leader killed in the run that resumes, once it has saved a later ply.
start "$work/out" "$work/run2"
kill_after "$work/out" 0 "${first:-0}" && fail "the second run ended before process 0 was killed"
grep -q "^resuming $material from ply $first$" "$work/run2" ||
    fail "the second run did not resume from ply $first: $(cat "$work/run2")"
second=$(common "$work/out")

timeout 120 "$launch" -np 3 "$tbgen" -t 1 -o "$work/out" "$material" </dev/null >"$work/run3" 2>&1 ||
    fail "the third run: exit code $?: $(cat "$work/run3")"
n=$(grep -c "^resuming $material from ply ${second:-x}$" "$work/run3")
[ "$n" = 1 ] || fail "the third run did not say once that it resumes from ply $second: $(cat "$work/run3")"
[ -e "$work/out/checkpoint" ] && fail "checkpoints left: $(ls "$work/out/checkpoint")"
check=$("$tbgen" --check "$work/out")
grep -q "files checked against their manifests, 0 bad" <<<"$check" || fail "--check: $check"

# A fresh directory with stale checkpoints: the share of process 1 damaged, a checkpoint of
# the material under another material's name, one of another process count.
mkdir -p "$work/fresh/checkpoint"
cp "$work/stash/"* "$work/fresh/checkpoint/"
victim="$work/fresh/checkpoint/$material.1-of-3.ply$first"
last=$(tail -c 1 "$victim" | od -An -tu1 | tr -d ' ')
printf "\\$(printf %03o $((last ^ 1)))" | dd of="$victim" bs=1 seek=$(($(stat -c %s "$victim") - 1)) conv=notrunc 2>/dev/null
cp "$work/stash/$material.0-of-3.ply$first" "$work/fresh/checkpoint/KNvK.0-of-3.ply0"
cp "$work/stash/$material.0-of-3.ply$first" "$work/fresh/checkpoint/$material.0-of-2.ply5"
timeout 120 "$launch" -np 3 "$tbgen" -t 1 -o "$work/fresh" "$material" </dev/null >"$work/run4" 2>&1 ||
    fail "the run with stale checkpoints: exit code $?: $(cat "$work/run4")"
for line in "checkpoint/$material.1-of-3.ply$first: damaged (its checksum does not match); ignored, the table starts over" \
    "checkpoint/KNvK.0-of-3.ply0: a checkpoint of $material; ignored" \
    "checkpoint/$material.0-of-2.ply5: not of a run of 3 processes; ignored"; do
    n=$(grep -c -F -- "$line" "$work/run4")
    [ "$n" = 1 ] || fail "'$line' came $n times in: $(cat "$work/run4")"
done
grep -q "^resuming" "$work/run4" && fail "the run with stale checkpoints resumed: $(cat "$work/run4")"
[ -e "$work/fresh/checkpoint" ] && fail "stale checkpoints left: $(ls "$work/fresh/checkpoint")"

# The run that started over was never interrupted: the resumed run has its files.
[ "$(files "$work/out")" = "$(files "$work/fresh")" ] ||
    fail "the files of the resumed run differ: $(diff <(files "$work/out") <(files "$work/fresh"))"

# A share that cannot be saved (a folder where the file of process 2 goes, as a full disk would
# refuse it): the run ends with the reason and writes no file of the table.
mkdir -p "$work/blocked/checkpoint/$material.2-of-3.ply0"
timeout 120 "$launch" -np 3 "$tbgen" -t 1 -o "$work/blocked" "$material" </dev/null >"$work/run5" 2>&1 &&
    fail "a run whose share cannot be saved succeeded"
grep -q "tavrinn-tbgen: $material: cannot save its checkpoint: cannot rename .*: Is a directory" "$work/run5" ||
    fail "no reason for the failed save: $(cat "$work/run5")"
[ -e "$work/blocked/5" ] && grep -q "$material" "$work/blocked/5/MANIFEST" 2>/dev/null &&
    fail "files of $material recorded after a failed save"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "resumed from ply $first and ply $second to the files of an uninterrupted run; stale checkpoints ignored"
