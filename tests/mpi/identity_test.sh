#!/usr/bin/env bash
# tavrinn-tbgen makes the same files with 1, 2 and 4 processes under mpirun: every file of the
# run (tables, distances, manifests) has one sha256 whatever the number of processes.
# Usage: identity_test.sh <source dir> <tavrinn-tbgen> [MATERIAL...]
# Without materials: the 3-man set, KQvKR and Z (a blocked pair), which the test suite can
# afford; the whole check of the 3- and 4-man sets (the Z tables of 5 men among them: ZP is a
# 5-man table with pawns, KPvKP has en passant) and a 5-man table without pawns is
#   THREADS=6 tests/mpi/identity_test.sh . build/tavrinn-tbgen 3 4 KNNNvK
# THREADS: the threads of the single process, shared out between the processes of the others.
# Every table is shared between the processes (TAVRINN_TBGEN_SHARED_FROM=0), and a last run of
# four processes leaves the tables below the usual bound to process 0 alone.
set -uo pipefail
source=$1
tbgen=$2
shift 2
materials=("$@")
[ ${#materials[@]} -gt 0 ] || materials=(3 KQvKR Z)
threads=${THREADS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for np in 1 2 4 4-alone; do
    start=$(date +%s)
    if [ "$np" = 1 ]; then
        "$tbgen" -t "$threads" -o "$work/np1" "${materials[@]}" >"$work/np1.log" 2>&1
    else
        n=${np%-alone}
        share=(env TAVRINN_TBGEN_SHARED_FROM=0)
        [ "$np" = "$n" ] || share=(env -u TAVRINN_TBGEN_SHARED_FROM)
        "${share[@]}" "$source/scripts/mpirun-local" -np "$n" "$tbgen" \
            -t $(((threads + n - 1) / n)) -o "$work/np$np" "${materials[@]}" </dev/null >"$work/np$np.log" 2>&1
    fi
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: ${materials[*]} with $np processes: exit code $rc"
        tail -20 "$work/np$np.log"
        exit 1
    fi
    (cd "$work/np$np" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum) >"$work/np$np.sha"
    echo "$np process(es): $(wc -l <"$work/np$np.sha") files in $(($(date +%s) - start)) s"
done
status=0
for np in 2 4 4-alone; do
    if ! diff "$work/np1.sha" "$work/np$np.sha" >"$work/diff"; then
        echo "FAIL: the files of $np processes differ from those of one:"
        head -20 "$work/diff"
        status=1
    fi
done
[ "$status" = 0 ] && echo "same files with 1, 2 and 4 processes (and 4 leaving small tables to one): ${materials[*]}"
exit $status
