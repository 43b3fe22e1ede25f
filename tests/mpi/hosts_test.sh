#!/usr/bin/env bash
# tavrinn-tbgen makes the same files on several hosts as in one process: HOSTS hosts of this
# machine (scripts/cluster-local: network namespaces on a bridge, MPI over TCP between them, one
# shared table directory) against a single process, every file compared by its sha256.
# Usage: hosts_test.sh <source dir> <tavrinn-tbgen> [MATERIAL...]
# Without materials: the 3- and 4-man sets, KNNvKN and ZP (five men with a blocked pair, a free
# pawn and its promotions), every table shared between the hosts; about two minutes.
# HOSTS (default 3) hosts, THREADS (default 2) threads in each process and in the single one.
set -uo pipefail
source=$1
tbgen=$2
shift 2
materials=("$@")
[ ${#materials[@]} -gt 0 ] || materials=(3 4 KNNvKN ZP)
hosts=${HOSTS:-3}
threads=${THREADS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v mpirun >/dev/null; then
    # ctest counts exit code 77 as skipped.
    echo "SKIP: several hosts need root, ip (iproute2) and mpirun (openmpi-bin)"
    exit 77
fi

run() {
    local name=$1
    shift
    local start rc
    start=$(date +%s)
    "$@" -t "$threads" -o "$work/$name" "${materials[@]}" </dev/null >"$work/$name.log" 2>&1
    rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: ${materials[*]} ($name): exit code $rc"
        tail -20 "$work/$name.log"
        exit 1
    fi
    (cd "$work/$name" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum) >"$work/$name.sha"
    echo "$name: $(wc -l <"$work/$name.sha") files in $(($(date +%s) - start)) s"
}

run single "$tbgen"
run hosts env TAVRINN_TBGEN_SHARED_FROM=0 "$source/scripts/cluster-local" "$hosts" "$tbgen"
grep -q "tavrinn-tbgen: $hosts processes (MPI)" "$work/hosts.log" ||
    { echo "FAIL: the run on $hosts hosts did not run $hosts processes:"; head -5 "$work/hosts.log"; exit 1; }
if ! diff "$work/single.sha" "$work/hosts.sha" >"$work/diff"; then
    echo "FAIL: the files of $hosts hosts differ from those of one process:"
    head -20 "$work/diff"
    exit 1
fi
echo "same files on $hosts hosts as in one process: ${materials[*]}"
