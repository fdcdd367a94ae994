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
# glyph: the first line per glyph (and its outline with --points), through the font manager.
first() {
  expected="$1"
  shift
  actual=$("${sltext[@]}" glyph "$@" 2>/dev/null | grep -v '^  [.#+-]*$' || true)
  if [ "$actual" != "$expected" ]; then
    echo "sltext glyph $*: expected '$expected', got '$actual'"
    fail=1
  fi
}
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
fixtures=$(cd "$(dirname "$0")/../../tests/src/fonts/data/sfnt" && pwd)
first "U+0048 face 2 glyph 43 left 1 top -12 advance 12.0000 size 10x12 format gray4" \
  --font "$dejavu" --size 16 U+0048
first "U+0048 face 2 glyph 43 left 1 top -12 advance 12.0000 size 10x12 format mono" \
  --font "$dejavu" --size 16 --mode 1 U+0048
first "U+4E00 face 4 glyph 8908 left 0 top -7 advance 16.0000 size 15x2 format gray4" \
  --font /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc --face 2 --size 16 U+4E00
first "error 1380253718" --font "$fixtures/symbol.ttf" --size 16 U+0041
first "U+0041 face 2 glyph 2 left 1 top -12 advance 7.0000 size 4x12 format gray4
  contour 0: 64,0 64,-722 314,-722 314,0" --font "$fixtures/kern.ttf" --size 20 --weight 200 --points U+0041
data=$(cd "$(dirname "$0")/../../tests/src/fonts/data" && pwd)
first "U+002D face 1 glyph 45 left 1 top -6 advance 20.0000 size 18x1 format mono" \
  --font "$data/sff4_basic.sff4" --size 16 U+002D
if ! "${sltext[@]}" glyph --font "$data/sff4_basic.sff4" --size 16 --hangul-debug U+AC00 2>/dev/null |
    grep -q '^THangulHinter::Hint: U+AC00 contours=3$'; then
  echo "sltext glyph --hangul-debug: no hinter dump"
  fail=1
fi
cbtf="$data/cbtf"
first "U+0041 face 3 glyph 0 left -1 top -10 advance 7.0000 size 6x12 format mono" \
  --font "$cbtf/depth1.cbtf" --size 14 U+0041
"${sltext[@]}" glyph --font "$dejavu" --size 16 --png "$dir/glyphs.png" U+0048 U+0069 > /dev/null
if [ "$(head -c 4 "$dir/glyphs.png" | od -An -tx1 | tr -d ' ')" != "89504e47" ]; then
  echo "sltext glyph --png: no PNG written"
  fail=1
fi
check "0 2 3 5 6" breaks --type 0 $'e\u0301x\r\nz'
check "0 5 6 10" breaks --type 1 "can't stop"
check "0 6 7" breaks --type 2 "(  a) b"
check "0 13 17" breaks --type 3 "Hello there. Bye."
check "0 2 4" breaks --type 0 $'\U0001F600\U0001F600'
check "error 2" breaks --type 4 x
check "cluster offset=0 chars=1 glyphs=2:43 pen=0,0 advance=768
cluster offset=1 chars=1 glyphs=2:76 pen=768,0 advance=256
metrics 16 0 1 -12 15 0 2 16 0 2
measure 16
hit mode=0 offset=1
hit mode=1 offset=1
hit mode=2 offset=2
hit mode=3 offset=1
hit mode=4 offset=2" render --font "$dejavu" --size 16 --hit 13 Hi
check "error 3" render --font /no/such.ttf --size 16 Hi
"${sltext[@]}" render --font "$dejavu" --size 16 --png "$dir/text.png" Hi > /dev/null
if [ "$(head -c 4 "$dir/text.png" | od -An -tx1 | tr -d ' ')" != "89504e47" ]; then
  echo "sltext render --png: no PNG written"
  fail=1
fi
# render --effect: a halo in the style colours (768) widens the ink box by its radius.
check "cluster offset=0 chars=1 glyphs=2:43 pen=0,0 advance=768
cluster offset=1 chars=1 glyphs=2:76 pen=768,0 advance=256
metrics 16 0 0 -13 16 1 2 16 0 2
measure 16" render --font "$dejavu" --size 16 --effect 0x300 Hi
# render --vg: the same layout through the hardware surface, and ink in its pixmap (a blank
# text gives another image).
check "$("${sltext[@]}" render --font "$dejavu" --size 16 --hit 13 Hi 2>/dev/null)" \
  render --font "$dejavu" --size 16 --hit 13 --vg Hi
"${sltext[@]}" render --font "$dejavu" --size 16 --vg --png "$dir/vg.png" Hi > /dev/null 2>&1
"${sltext[@]}" render --font "$dejavu" --size 16 --vg --png "$dir/blank.png" " " > /dev/null 2>&1
if [ "$(head -c 4 "$dir/vg.png" | od -An -tx1 | tr -d ' ')" != "89504e47" ] ||
   cmp -s "$dir/vg.png" "$dir/blank.png"; then
  echo "sltext render --vg --png: no text in the pixmap"
  fail=1
fi
exit $fail
