#!/usr/bin/env bash
# Makes the reference sets with a generator binary and compares every file with the digests in
# bench/identity (recorded from the generator's files before the speed and cluster work began).
# The distance files of dtm/ are left out of the comparison: they are the generator's working
# files, not tables.
#
#     bench/identity.sh build/tavrinn-tbgen WORK [SET...]
#
# SET: 3-4-KNNvKN-KRPvKR (default), KBPvKB, KRRvKRR (six men: about 4 GB and 10 minutes with 6
# threads). THREADS (default: the processors) and, for runs under mpirun, LAUNCH (for example
# "scripts/mpirun-local -np 3") are taken from the environment.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/identity.sh TBGEN WORK [SET...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
tbgen=$(realpath "$1")
work=$2
shift 2
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(3-4-KNNvKN-KRPvKR)
threads=${THREADS:-$(nproc)}
read -r -a launch <<< "${LAUNCH:-}"
status=0
for set in "${sets[@]}"; do
    list=$here/identity/$set.sha256
    [ -f "$list" ] || { echo "identity: no digests for $set ($list)" >&2; exit 2; }
    dir=$work/$set
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "identity: making $set in $dir with $threads threads"
    # shellcheck disable=SC2086
    "${launch[@]}" "$tbgen" -t "$threads" -o "$dir" ${set//-/ } > "$dir.log" 2>&1 ||
        { echo "identity: the generator failed on $set (see $dir.log)" >&2; status=1; continue; }
    (cd "$dir" && find . -type f ! -name '*.lock' | sort | xargs sha256sum) |
        grep -v ' \./dtm/' > "$dir.sha256" || true
    if diff <(grep -v ' \./dtm/' "$list") "$dir.sha256" > "$dir.diff"; then
        echo "identity: $set: all $(wc -l < "$dir.sha256") files identical"
    else
        echo "identity: $set differs (see $dir.diff)" >&2
        status=1
    fi
done
exit $status
