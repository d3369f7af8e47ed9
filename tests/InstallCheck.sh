#!/bin/sh
# Installs the build under a prefix of its own and staged under DESTDIR: every file lands
# inside, the installed files name the prefix, and a program of a library user's builds with
# pkg-config against it and runs; the installed Quillet starts from its desktop entry's folder.
set -u
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAILED  $*"
    failed=$((failed + 1))
}

# Each file the install wrote, from its manifest (some entries there leave DESTDIR out),
# must lie under the prefix $2, and be there under DESTDIR $1.
inside() {
    while IFS= read -r file; do
        file="${file#"$1"}"
        case "$file" in
        "$2"/*) [ -e "$1$file" ] || fail "listed but not installed: $1$file" ;;
        *) fail "installed outside $2: $file" ;;
        esac
    done <"$build/install_manifest.txt"
}

prefix="$work/prefix with space"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install --prefix: $(tail -3 "$work/install.log")"
inside "" "$prefix"
pc="$(find "$prefix" -name tarvek.pc)"
grep -qxF "prefix=$(echo "$prefix" | sed "s/ /\\\\ /g")" "$pc" || fail "tarvek.pc names $(grep '^prefix=' "$pc"), not the prefix"
desktop="$prefix/share/applications/example.tarvek.Quillet.desktop"
grep -qx "Path=$prefix/share/quillet" "$desktop" || fail "desktop entry: $(grep '^Path=' "$desktop")"
grep -qx "Exec=\"$prefix/bin/quillet\"" "$desktop" || fail "desktop entry: $(grep '^Exec=' "$desktop")"
grep -qx "Exec=\"$prefix/bin/quillet-eeprom\"" "$prefix/share/applications/example.tarvek.Quillet.Eeprom.desktop" ||
    fail "the EEPROM window's desktop entry: $(grep '^Exec=' "$prefix/share/applications/example.tarvek.Quillet.Eeprom.desktop")"
[ -f "$prefix/lib/udev/rules.d/60-quillet-i2c.rules" ] || fail "no udev rule under the prefix"
[ "$(TARVEK_ADAPTER=sim "$prefix/bin/tarvek" get 0x48 0 2>&1)" = 0x19 ] ||
    fail "the installed tarvek: $(TARVEK_ADAPTER=sim "$prefix/bin/tarvek" get 0x48 0 2>&1)"

cat >"$work/eeprom.c" <<'C'
#include <stdio.h>
#include <tarvek.h>
int main(void) {
    uint8_t value = 0, where[2] = {0, 5}, again = 0;
    const UsbI2CMessage readBack[] = {{0x51, 0, 2, where}, {0x51, 1, 1, &again}};
    return !(UsbInit(0) && UsbEEpSetAddr(0, 0x51) && UsbEEpWriteByte(0, 5, 0x42) &&
             UsbEEpReadByte(0, 5, &value) && UsbI2CTransfer(0, readBack, 2) && again == value &&
             printf("%02X\n", value) && value == 0x42);
}
C
libdir="$(dirname "$(dirname "$pc")")"
if ! flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs tarvek 2>&1)"; then
    fail "pkg-config: $flags"
elif ! eval "cc -std=c11 -Wall -Werror -o \"\$work/eeprom\" \"\$work/eeprom.c\" $flags" \
    >"$work/cc.log" 2>&1; then # pkg-config escapes the prefix's space for a shell
    fail "C program with $flags: $(tail -3 "$work/cc.log")"
fi
[ -x "$work/eeprom" ] && { LD_LIBRARY_PATH="$libdir" TARVEK_ADAPTER=sim "$work/eeprom" | grep -qx 42 ||
    fail "the C program against the prefix did not read back 42"; }

(cd "$prefix/share/quillet" && TARVEK_ADAPTER=sim QT_QPA_PLATFORM=offscreen \
    timeout 3 "$prefix/bin/quillet" >"$work/start.log" 2>&1)
[ $? -eq 124 ] || fail "the installed quillet did not keep running: $(tail -3 "$work/start.log")"

# Staged: the files go under DESTDIR, and say the prefix they will have.
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/quillet >"$work/stage.log" 2>&1 ||
    fail "DESTDIR install: $(tail -3 "$work/stage.log")"
inside "$stage" /opt/quillet
[ "$(ls "$stage")" = opt ] && [ "$(ls "$stage/opt")" = quillet ] || fail "staged beside the prefix"
grep -qx "prefix=/opt/quillet" "$(find "$stage" -name tarvek.pc)" || fail "staged tarvek.pc"
grep -qx "Exec=/opt/quillet/bin/quillet" "$(find "$stage" -name example.tarvek.Quillet.desktop)" ||
    fail "staged desktop entry"
grep -qx "Exec=/opt/quillet/bin/quillet-eeprom" "$(find "$stage" -name example.tarvek.Quillet.Eeprom.desktop)" ||
    fail "the EEPROM window's staged desktop entry"
rm -f "$build/install_manifest.txt"

[ "$failed" -eq 0 ] && echo "install: every check passed"
[ "$failed" -eq 0 ]
