#!/bin/sh
# The built tarvek program on the shipped library: exit statuses as documented, and a piped
# EEPROM read that puts the image on standard output and nothing on standard error.
set -u
tarvek="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TARVEK_ADAPTER=sim
failed=0
expect() { # status command...
    want="$1"
    shift
    "$@" >"$work/out" 2>"$work/err"
    got=$?
    [ "$got" -eq "$want" ] || { echo "FAILED  $* exited $got, not $want: $(cat "$work/err")"; failed=1; }
}
expect 0 "$tarvek" get 0x48 0
[ "$(cat "$work/out")" = 0x19 ] || { echo "FAILED  get printed $(cat "$work/out")"; failed=1; }
expect 1 "$tarvek" get 0x33
expect 2 "$tarvek" get 0x80
expect 2 "$tarvek" frobnicate
expect 0 "$tarvek" eeprom read --chip 24C64 --slave 0x51 -
[ "$(wc -c <"$work/out")" -eq 8192 ] || { echo "FAILED  the piped image is $(wc -c <"$work/out") bytes"; failed=1; }
[ ! -s "$work/err" ] || { echo "FAILED  a piped read wrote to standard error: $(cat "$work/err")"; failed=1; }
[ "$failed" -eq 0 ] && echo "tarvek program: all passed"
exit "$failed"
