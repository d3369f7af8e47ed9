#!/bin/sh
# The built tarvek program on the shipped library: exit statuses as documented, a piped
# EEPROM read that puts the image on standard output and nothing on standard error, standard
# streams closed or full, and the bash completion.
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
# A closed or full standard output fails the verb; a closed standard error is no bus either.
for verb in "get 0x48 0" "detect" "eeprom read --chip 24C64 --slave 0x51 -"; do
    # shellcheck disable=SC2086
    TARVEK_JOURNAL="$work/journal" "$tarvek" $verb >&- 2>"$work/err"
    got=$?
    [ "$got" -eq 1 ] || { echo "FAILED  $verb with standard output closed exited $got"; failed=1; }
    grep -q "cannot write standard output: Bad file descriptor" "$work/err" ||
        { echo "FAILED  $verb with standard output closed said: $(cat "$work/err")"; failed=1; }
done
# The image's read is refused before the chip is read; get and detect write their output last.
[ "$(grep -c r4096@0x51 "$work/journal")" -eq 0 ] || { echo "FAILED  the image was read for a closed output"; failed=1; }
"$tarvek" get 0x48 0 >/dev/full 2>"$work/err"
[ $? -eq 1 ] || { echo "FAILED  get onto a full disk did not fail"; failed=1; }
"$tarvek" get 0x33 2>&- >"$work/out"
[ $? -eq 1 ] || { echo "FAILED  get 0x33 with standard error closed did not fail"; failed=1; }
"$tarvek" get 0x48 0 2>&- >"$work/out"
[ "$(cat "$work/out")" = 0x19 ] || { echo "FAILED  get with standard error closed printed $(cat "$work/out")"; failed=1; }
# A file the user may not write is refused as the shell refuses it, before the chip is read
# (nothing in the journal), even where its folder would take a new file; root runs it as nobody.
mkdir "$work/shared"
chmod 0711 "$work"
chmod 0777 "$work/shared"
printf old >"$work/shared/locked"
chmod 0444 "$work/shared/locked"
as=""
[ "$(id -u)" -eq 0 ] && as="setpriv --reuid=65534 --regid=65534 --clear-groups"
# shellcheck disable=SC2086
TARVEK_JOURNAL="$work/shared/journal" $as "$tarvek" eeprom read --chip 24C64 --slave 0x51 \
    "$work/shared/locked" 2>"$work/err"
got=$?
[ "$got" -eq 1 ] && grep -q "locked: Permission denied" "$work/err" ||
    { echo "FAILED  a read-only image file was not refused ($got): $(cat "$work/err")"; failed=1; }
[ "$(cat "$work/shared/locked")" = old ] || { echo "FAILED  the read-only image file was replaced"; failed=1; }
[ ! -s "$work/shared/journal" ] || { echo "FAILED  the chip was read first: $(head -c 120 "$work/shared/journal")"; failed=1; }
# The completion offers only adapters that exist, never a pattern that matched nothing.
completion="$(dirname "$0")/../cli/tarvek.bash-completion"
if command -v bash >/dev/null; then
    offered="$(bash -c '. "$1"; COMP_WORDS=(tarvek -a ""); COMP_CWORD=2; _tarvek; printf "%s\n" "${COMPREPLY[@]}"' sh "$completion")"
    for word in $offered; do
        case "$word" in
        sim | ch341 | ftdi) ;;
        *) [ -e "/dev/$word" ] || { echo "FAILED  the completion offers $word"; failed=1; } ;;
        esac
    done
fi
[ "$failed" -eq 0 ] && echo "tarvek program: all passed"
exit "$failed"
