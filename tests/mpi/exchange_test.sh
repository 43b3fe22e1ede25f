#!/usr/bin/env bash
# tavrinn-tbgen's updates between processes, sent while each ply goes on: KPvKP (en-passant states,
# each kept by the owner of its position) made by three processes gives the files of one process,
# with the usual buffers and with buffers of 16 words (thousands of them fill within a ply), and
# the memory line of the run counts the buffers.
# Usage: exchange_test.sh <source dir> <tavrinn-tbgen>
set -uo pipefail
source=$1
tbgen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The smaller tables by one process; then KPvKP alone into copies of them.
deps=$("$tbgen" --plan -o "$work/none" KPvKP | awk 'NR > 1 && $1 != "KPvKP" && $1 != "total:" { print $1 }')
"$tbgen" -t 2 -o "$work/deps" $deps >"$work/deps.log" 2>&1 || fail "the smaller tables: $(tail -5 "$work/deps.log")"

for run in one three small; do
    cp -r "$work/deps" "$work/$run"
    case $run in
    one) "$tbgen" -t 2 -o "$work/$run" KPvKP >"$work/$run.log" 2>&1 ;;
    *)
        words=()
        [ "$run" = small ] && words=(TAVRINN_TBGEN_EXCHANGE_WORDS=16)
        env TAVRINN_TBGEN_SHARED_FROM=0 TBGEN_TIMING=1 "${words[@]}" "$source/scripts/mpirun-local" -np 3 \
            "$tbgen" -t 1 -o "$work/$run" KPvKP </dev/null >"$work/$run.log" 2>&1
        ;;
    esac
    rc=$?
    [ "$rc" -eq 0 ] || fail "KPvKP ($run): exit code $rc: $(tail -5 "$work/$run.log")"
    (cd "$work/$run" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum) >"$work/$run.sha"
done
for run in three small; do
    diff "$work/one.sha" "$work/$run.sha" >"$work/diff" ||
        fail "the files of three processes ($run buffers) differ from those of one: $(head -5 "$work/diff")"
done

# Every process sent its updates in many buffers of 16 words.
sent=$(grep -c 'exchange: process [0-2] sent [0-9]* words in [0-9]\{4,\} buffers' "$work/small.log")
[ "$sent" = 3 ] || fail "not every process sent thousands of buffers: $(grep exchange "$work/small.log")"

# The other processes' figure holds their buffers: (1 thread + 4) x 2 other processes x the
# words of a buffer, 32768 against 16, 2.5 MB apart.
share() { sed -n 's/.*; process 0 [0-9.]* MB, the others \([0-9.]*\) MB each.*/\1/p' "$1"; }
usual=$(share "$work/three.log") small=$(share "$work/small.log")
[ -n "$usual" ] && [ -n "$small" ] || fail "no figure of the other processes: $(grep 'memory needed' "$work/three.log")"
awk -v a="$usual" -v b="$small" 'BEGIN { d = a - b; exit !(d > 2.3 && d < 2.7) }' ||
    fail "the buffers are not in the memory line: $usual MB with the usual buffers, $small MB with 16 words"
echo "same files with three processes (usual buffers and 16 words) as with one: KPvKP"
