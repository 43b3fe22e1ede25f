#!/usr/bin/env bash
# Games from won and drawn 5-man positions against a full-strength stockfish, with the TotalBase
# files registered; after every move of the engine its database value must be what it was
# before the move (won stays won, drawn stays drawn), and the won games must end in mate. The
# tests play the same from 4-man positions; this runs outside CI because the 5-man tables take
# a while to make.
#
# Usage: bench/total_games.sh [material...]       (default: KQRvKR KRBvKR KQvKBN)
#   BUILD=build       the build directory (tavrinn, tavrinn-tbgen, triple_games)
#   TABLES=dir        where the tables are made and kept (default: $BUILD/tables5)
#   GAMES="20 10"     won and drawn start positions
#   CLOCK="10000 100" base and increment in milliseconds
#   JOBS=4            games played at the same time
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
tables=${TABLES:-$build/tables5}
read -r won drawn <<<"${GAMES:-20 10}"
read -r base inc <<<"${CLOCK:-10000 100}"
if [ $# -eq 0 ]; then set -- KQRvKR KRBvKR KQvKBN; fi
for program in tavrinn tavrinn-tbgen triple_games; do
    if [ ! -x "$build/$program" ]; then
        echo "total_games.sh: $build/$program is missing (scripts/build makes it)" >&2
        exit 1
    fi
done
# The generator makes the smaller tables the materials convert into, and skips complete ones.
"$build/tavrinn-tbgen" -o "$tables" "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$build/triple_games" "$tables" "$@" --total --won "$won" --drawn "$drawn" --base "$base" \
    --inc "$inc" --skill 20 --plies 200 --parallel "${JOBS:-4}" | tee "$log" || status=$?
# A won game the engine did not mate is a failure too, though every value held.
unmated=$(grep '(won, ' "$log" | grep -vc 'checkmate (tavrinn won)' || true)
if [ "$unmated" -ne 0 ]; then
    echo "total_games.sh: $unmated won games did not end in mate" >&2
    exit 1
fi
exit "$status"
