#!/usr/bin/env bash
# Smoke test of the sltext harness: each command against known answers. The arguments are the
# command that runs sltext (an emulator and the program in a cross build).
set -eu
sltext=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() {
  expected="$1"
  shift
  actual=$("${sltext[@]}" "$@" 2>/dev/null || true)
  if [ "$actual" != "$expected" ]; then
    echo "sltext $*: expected '$expected', got '$actual'"
    fail=1
  fi
}
check "41 F0 9F 98 80 C3 A9 " convert utf16 utf8 41 D83D DE00 E9
check "00E9 FFFF 002F (stopped at byte 5) " convert utf8 utf16 C3 A9 85 80 2F E2 82
check "error 32" convert utf32 utf16 110000
check "İSTANBUL STRASSE" case 3 tr "istanbul straße"
check "Hello World" case 2 - "hello wORLD"
check "0" compare --fold ABC abc
check "-101" compare abc abcd
printf 'scripted-fonts 1\nface family=Zeta; style=0x40; ranges=20-7e; flags=1\nface family=Alpha; style=0x40; ranges=20-7e; flags=1\nface family=Beta; style=0x240; ranges=20-7e; flags=1\nface family=Han; style=0x40; ranges=20-7e,4e00-9fff; flags=1\n' > "$dir/faces.txt"
check "Beta style 0x240 score 0x1001ffec" select "$dir/faces.txt" --style 0x340 Other
check "Alpha style 0x40 score 0x1001ffff" select "$dir/faces.txt" --style 0x40 Other
check "Han style 0x40 score 0x1001fffc" select "$dir/faces.txt" --char 4e00 Other
check "none" select "$dir/faces.txt" --char e01 Other
printf 'ABCDEFGH' > "$dir/data.bin"
for kind in memory whole cached pooled; do
  check "size 8
u32 41424344
at 7
u8 00000048
u8 error 20 (at 8)
seek:9 error 20 (at 8)" reader $kind 5000 "$dir/data.bin" u32 seek:7 u8 u8 seek:9
done
check "0 2 3 5 6" breaks --type 0 $'e\u0301x\r\nz'
check "0 5 6 10" breaks --type 1 "can't stop"
check "0 6 7" breaks --type 2 "(  a) b"
check "0 13 17" breaks --type 3 "Hello there. Bye."
check "0 2 4" breaks --type 0 $'\U0001F600\U0001F600'
check "error 2" breaks --type 4 x
exit $fail
