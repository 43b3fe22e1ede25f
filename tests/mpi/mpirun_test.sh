#!/usr/bin/env bash
# tavrinn-tbgen under mpirun on this machine: process 0 alone prints, every process exits with the
# same code, processes given other arguments are refused, a process that dies or gives up ends
# the run with a nonzero code within seconds, and the engine binary is free of MPI.
# Usage: mpirun_test.sh <source dir> <tavrinn-tbgen> <tavrinn_cluster_tests> <tavrinn>
set -uo pipefail
source=$1
tbgen=$2
clusterTests=$3
engine=$4
launch="$source/scripts/mpirun-local"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <processes> <program and args...>: sets out, err, rc and seconds; 30 s at most.
run() {
    local np=$1 start
    shift
    start=$(date +%s)
    timeout 30 "$launch" -np "$np" "$@" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    seconds=$(($(date +%s) - start))
    out=$(cat "$work/out") err=$(cat "$work/err")
}
# once <text> <where>: the text is in exactly one line.
once() {
    local n
    n=$(grep -c -F -- "$1" <<<"$2")
    [ "$n" = 1 ] || fail "'$1' came $n times in: $2"
}

run 3 "$tbgen" --version
[ "$rc" -eq 0 ] && [ "$out" = "$("$tbgen" --version)" ] || fail "--version: rc $rc, '$out'"

# One process of three is given other arguments, through a wrapper that reads its rank.
run 3 sh -c 'if [ "$OMPI_COMM_WORLD_RANK" = 2 ]; then exec "$0" --plan KQvK; else exec "$0" --plan KRvK; fi' "$tbgen"
[ "$rc" -eq 2 ] || fail "other arguments: exit code $rc"
once "tavrinn-tbgen: process 2 was started with other arguments than process 0" "$err"
grep -q material <<<"$out" && fail "other arguments: a plan was printed: $out"

run 2 "$tbgen" --bogus
[ "$rc" -eq 2 ] || fail "unknown option: exit code $rc"
once "unknown option '--bogus'" "$err"

run 2 "$tbgen" --plan -o "$work/tables" KRvK
[ "$rc" -eq 0 ] || fail "--plan: exit code $rc"
once "total: 1 materials to make" "$out"

run 2 "$tbgen" -t 1 -o "$work/tables" KNvK
[ "$rc" -eq 0 ] || fail "generating: exit code $rc: $err"
once "tavrinn-tbgen: 2 processes (MPI)" "$out"

run 2 "$tbgen" --check "$work/tables"
[ "$rc" -eq 0 ] || fail "--check: exit code $rc: $out $err"
once "files checked against their manifests, 0 bad" "$out"
printf 'x' >>"$(ls "$work"/tables/3/* | grep -v MANIFEST | head -1)"
run 2 "$tbgen" --check "$work/tables"
[ "$rc" -eq 1 ] || fail "--check of a damaged file: exit code $rc"
once "files checked against their manifests, 1 bad" "$out"

# A setting in the environment of one process only (as on a machine the launcher's environment
# does not reach): every process runs with process 0's, to the files of a single process.
"$tbgen" -t 1 -o "$work/single" KQvK >/dev/null 2>&1 || fail "KQvK in one process"
run 2 sh -c 'if [ "$OMPI_COMM_WORLD_RANK" = 1 ]; then export TAVRINN_TBGEN_SHARED_FROM=0; fi; exec "$0" "$@"' \
    "$tbgen" -t 1 -o "$work/one-setting" KQvK
[ "$rc" -eq 0 ] || fail "a setting of process 1 alone: exit code $rc: $err"
once "tavrinn-tbgen: process 1 takes TAVRINN_TBGEN_SHARED_FROM from process 0 (unset) in place of its own ('0')" "$err"
same=$(cd "$work/single" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum)
[ "$same" = "$(cd "$work/one-setting" && find . -type f ! -name .tavrinn-tbgen.lock | sort | xargs sha256sum)" ] ||
    fail "a setting of process 1 alone: the files differ from those of one process"

# Shared, the memory line gives each process's figure and the machine's, all its processes
# together; that figure decides the refusal before the first table: a limit one process fits
# under stops two, which each hold the smaller tables beside their share.
run 2 env TAVRINN_TBGEN_SHARED_FROM=0 "$tbgen" -t 1 -o "$work/shared" KQvKR
[ "$rc" -eq 0 ] || fail "KQvKR shared: exit code $rc: $err"
grep -q "^KQvKR: .* memory needed [0-9.]* MB on process 0's machine (2 of 2 processes; process 0 [0-9.]* MB, the others [0-9.]* MB each)$" <<<"$out" ||
    fail "KQvKR shared: no memory line of the processes and the machine: $out"
TAVRINN_TBGEN_MEMORY_LIMIT=36000000 "$tbgen" -t 1 -o "$work/limit1" KQvKR >/dev/null 2>&1 ||
    fail "KQvKR in one process under a limit of 36 MB"
run 2 env TAVRINN_TBGEN_SHARED_FROM=0 TAVRINN_TBGEN_MEMORY_LIMIT=36000000 "$tbgen" -t 1 -o "$work/limit2" KQvKR
[ "$rc" -eq 3 ] || fail "two processes under a limit of 36 MB: exit code $rc"
once "more than this machine's 34.3 MB; not started" "$err"
[ -e "$work/limit2/3" ] && fail "two processes under a limit of 36 MB: a table was made before the refusal"

# A process killed in the middle, the first one or another, and one that gives up by Abort.
for victim in 0 1; do
    run 3 "$clusterTests" --die-on-rank=$victim
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "process $victim killed: exit code $rc"
    [ "$seconds" -le 10 ] || fail "process $victim killed: the run took $seconds s"
    once "rank $victim" "$err"
    grep -q "passed the barrier" <<<"$err" && fail "a process passed a barrier without process $victim"
done
run 3 "$clusterTests" --abort-on-rank=2
[ "$rc" -eq 4 ] || fail "Abort: exit code $rc"
once "tavrinn-tbgen: process 2 gives up" "$err"

if ldd "$engine" | grep -q libmpi; then fail "the engine links MPI: $(ldd "$engine" | grep mpi)"; fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all mpirun checks passed"
