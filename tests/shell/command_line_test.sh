#!/usr/bin/env bash
# The command line: --help and --version answer on standard output and exit 0; anything else is
# refused on standard error with exit status 2, before the engine prints its banner.
# Usage: command_line_test.sh <tavrinn binary> <version>
set -uo pipefail
engine=$1
version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <args...>: sets out, err and rc.
run() {
    local o e
    o=$(mktemp) e=$(mktemp)
    timeout 10 "$engine" "$@" </dev/null >"$o" 2>"$e"
    rc=$?
    out=$(cat "$o") err=$(cat "$e")
    rm -f "$o" "$e"
}

run --version
[ "$rc" -eq 0 ] || fail "--version exit status $rc"
[ "$out" = "Tavrinn $version w32" ] || fail "--version printed '$out'"
[ -z "$err" ] || fail "--version wrote to stderr: $err"

# The banner carries the same version line.
banner=$(printf 'quit\n' | timeout 10 "$engine" | head -n 1)
[ "$banner" = "Tavrinn $version w32" ] || fail "banner '$banner'"
idname=$(printf 'uci\nquit\n' | timeout 10 "$engine" | grep '^id name')
[ "$idname" = "id name Tavrinn $version w32" ] || fail "uci printed '$idname'"

for arg in --help -h; do
    run "$arg"
    [ "$rc" -eq 0 ] || fail "$arg exit status $rc"
    [ -z "$err" ] || fail "$arg wrote to stderr: $err"
    for text in "Usage: tavrinn" "standard input" "perft N" "benchmark" "drawboard" \
        "Hash " "Threads " "(1-65536, default 32)" "tavrinn(6)"; do
        grep -qF -- "$text" <<<"$out" || fail "$arg lacks '$text'"
    done
done

# Refused arguments: the message names the argument, and the engine does not start.
for args in "--foo" "uci" "--help extra" "--version --help"; do
    # shellcheck disable=SC2086
    run $args
    [ "$rc" -eq 2 ] || fail "'$args' exit status $rc"
    [ -z "$out" ] || fail "'$args' printed on stdout: $out"
    bad=${args##* }
    grep -qF -- "'$bad'" <<<"$err" || fail "'$args': stderr does not name '$bad': $err"
done

[ "$failures" -eq 0 ] && echo "command line: all checks passed"
exit $((failures > 0))
