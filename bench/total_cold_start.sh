#!/usr/bin/env bash
# bench/total_cold_start.sh TABLES [MB] [ENGINE]: the first `go movetime 100` after registering
# a TotalBase folder whose manifest lists a data file of MB megabytes (default 1024) that is not
# in the page cache. ENGINE defaults to build/tavrinn, COLD_FILE=path to build/cold_file.
#
# The folder holds a copy of TABLES/3 and the KQvKR files of TABLES/4, the data file of KQKR
# padded with random bytes to the size (the offsets still point into the real blocks), listed in
# a MANIFEST with their XXH3-128.
# build/cold_file evicts it from the page cache (fdatasync, then posix_fadvise
# POSIX_FADV_DONTNEED; its mincore count shows what is left). The engine registers the folder,
# answers isready, gets a KQvKR position and `go movetime 100`; the time is from writing `go` to
# reading `bestmove`. Then, once the check of the file has ended (the root move comes from the
# table), the file is evicted again and a second position is timed the same way.
set -euo pipefail
tables=${1:?usage: bench/total_cold_start.sh TABLES [MB] [ENGINE]}
mb=${2:-1024}
engine=${3:-build/tavrinn}
helper=${COLD_FILE:-build/cold_file}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrinn-cold.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/4"
cp -r "$tables/3" "$dir/3"
cp "$tables"/4/{iCOMP,COMP}.{KQKR,KRKQ} "$dir/4/"
real=$(stat -c %s "$dir/4/COMP.KQKR")
head -c $((mb * 1000000 - real)) /dev/urandom >>"$dir/4/COMP.KQKR"
"$helper" manifest "$dir/4" iCOMP.KQKR KQvKR COMP.KQKR KQvKR iCOMP.KRKQ KQvKR COMP.KRKQ KQvKR
"$helper" evict "$dir/4/COMP.KQKR"

coproc ENGINE { exec "$engine"; }
send() { echo "$1" >&"${ENGINE[1]}"; }
# Reads engine lines until one starts with $1; the lines are left in $lines.
upto() {
    lines=""
    while IFS= read -r -u "${ENGINE[0]}" line; do
        lines+="$line"$'\n'
        [[ $line == "$1"* ]] && return 0
    done
    return 1
}
now() { date +%s%N; }
timed_go() {
    send "position fen $1"
    send "isready"
    upto readyok
    local start end
    start=$(now)
    send "go movetime 100"
    upto bestmove
    end=$(now)
    local from="search"
    grep -q '^info depth 0 ' <<<"$lines" && from="TotalBase"
    echo "$2: bestmove after $(((end - start) / 1000000)) ms, the move from the $from"
    grep '^info string' <<<"$lines" || true
}
send "setoption name OrrelTotalBaseDirectory value $dir"
send "setoption name RegisterOrrelTotalBases"
send "isready"
upto readyok
grep -E 'OrrelTotalBases registered|refused|unusable' <<<"$lines" || true
timed_go "8/3k4/7Q/1r6/8/7K/8/8 w - - 0 1" "cold file, right after registering"
# Until the check has passed: the table gives the root move.
checking=$(now)
for _ in $(seq 1 600); do
    send "position fen 8/8/3k4/8/1r6/8/2Q5/6K1 w - - 0 1"
    send "go depth 1"
    upto bestmove
    grep -q '^info depth 0 ' <<<"$lines" && break
    sleep 0.1
done
echo "the table gave the root move $((($(now) - checking) / 1000000)) ms later"
"$helper" evict "$dir/4/COMP.KQKR"
timed_go "8/1k6/8/3r4/8/8/5Q2/K7 w - - 0 1" "cold file, checked"
send quit
wait
