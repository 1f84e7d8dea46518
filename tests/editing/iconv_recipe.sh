#!/bin/sh
# The README's session for editing the exchange text as UTF-8 on Linux, run on
# the shipped sample: export, convert the code page 437 text to UTF-8 with
# iconv, edit it with sed (an accented description, an area removed, a new
# area whose description holds a euro sign that code page 437 lacks), check
# it, import the UTF-8 text directly, export again. The check's output and
# status (and the board left as it was), the import's output and status, the
# area file (tests/editing/MsgAreas.Ts) and the new export
# (tests/editing/Areas.Txt) must be the fixtures, byte for byte. When vim is
# installed, its way of editing the text as code page 437 in place is checked
# too (tests/editing/Cafe.Ts).
# Usage: tests/editing/iconv_recipe.sh TSAREAP SOURCE_DIR
set -eu
tsareap=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

board() {
  rm -rf "$work/bbs" && mkdir "$work/bbs"
  cp "$top/examples/MsgAreas.Ts" "$work/bbs/"
}

TESSARIN=$work/bbs
export TESSARIN
# The program's messages as it writes them to a log: in the C locale, the
# bytes as they are (a UTF-8 locale would have them as UTF-8 characters).
LC_ALL=C
export LC_ALL
cd "$work"

# The session, as the README gives it; sed stands in for the editor.
board
"$tsareap" EXPORT areas.txt >/dev/null
iconv -f CP437 -t UTF-8 areas.txt > areas.utf8
cp areas.txt exported.txt
cr=$(printf '\r')
sed -i -e "s/^\(  Description  : \)Local chat$cr\$/\1Café des sysops$cr/" \
    -e "/^  Number       : 3$cr\$/,/^  AllGroups/d" \
    -e '$a\  Number       : 4' -e '$a\  Description  : Échecs à 5 €' areas.utf8
grep -q "Café des sysops" areas.utf8 || fail "the edit did not take"
grep -q "Netmail" areas.utf8 && fail "area 3 was not removed"
line=$(grep -n "Échecs" areas.utf8 | cut -d: -f1)

# The check before the import: the import's message, then what it would
# change, and not a byte of the board changed.
cp -R "$work/bbs" board-before
status=0
"$tsareap" CHECK areas.utf8 >check.out 2>check.err || status=$?
[ "$status" = 2 ] || fail "the check's status was $status, not 2 (the euro sign)"
"$tsareap" >expected.out 2>/dev/null || true
printf '\376 Checking Tessarin message area'"'"'s in areas.utf8... \373\n' >> expected.out
printf 'Area 1 changed: Description\nArea 3 removed: Netmail\n' >> expected.out
printf 'Area 4 added: \220checs \205 5 ?\n1 added, 1 removed, 1 changed, 2 unchanged\n' \
  >> expected.out
printf 'Line %s holds characters that code page 437 lacks\n' "$line" > expected.err
cmp check.out expected.out || fail "the check's standard output differs"
cmp check.err expected.err || fail "the check's standard error differs"
diff -r board-before "$work/bbs" >/dev/null || fail "the check changed the board's directory"

status=0
"$tsareap" IMPORT areas.utf8 >import.out 2>import.err || status=$?
[ "$status" = 2 ] || fail "the import's status was $status, not 2 (the euro sign)"
# The banner, as a run that shows only the usage text prints it.
"$tsareap" >expected.out 2>/dev/null || true
printf '\376 Importing Tessarin message area'"'"'s from areas.utf8... \373\n' >> expected.out
printf 'Line %s holds characters that code page 437 lacks\n' "$line" > expected.err
cmp import.out expected.out || fail "the import's standard output differs"
cmp import.err expected.err || fail "the import's standard error differs"
cmp "$work/bbs/MsgAreas.Ts" "$top/tests/editing/MsgAreas.Ts" ||
  fail "the imported area file differs from tests/editing/MsgAreas.Ts"
cmp "$work/bbs/MsgAreas.Bak" "$top/examples/MsgAreas.Ts" || fail "the backup is not the sample"
cmp areas.txt exported.txt || fail "the import changed the exported text"
"$tsareap" EXPORT areas.txt >/dev/null || fail "the export after the import failed"
cmp areas.txt "$top/tests/editing/Areas.Txt" ||
  fail "the new export differs from tests/editing/Areas.Txt"
echo "iconv session: the import's messages, the area file and the new export are as expected"

if command -v vim >/dev/null 2>&1; then
  board
  rm -f areas.txt
  "$tsareap" EXPORT areas.txt >/dev/null
  # As the README opens it, in a UTF-8 locale.
  LC_ALL=C.UTF-8 vim -N -es -u NONE -i NONE '+e ++enc=cp437' \
      '+%s/^  Description  : \zsLocal chat$/Café des sysops/' '+wq' areas.txt ||
    fail "vim failed"
  "$tsareap" IMPORT areas.txt >/dev/null || fail "the import of the text vim wrote failed"
  cmp "$work/bbs/MsgAreas.Ts" "$top/tests/editing/Cafe.Ts" ||
    fail "vim: the imported area file differs from tests/editing/Cafe.Ts"
  "$tsareap" EXPORT check.txt >/dev/null || fail "vim: the export after the import failed"
  cmp check.txt areas.txt || fail "vim: the text does not export back as it was imported"
  echo "vim :e ++enc=cp437: the area file is as expected"
fi
