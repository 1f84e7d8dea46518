#!/bin/sh
# The README's recipe for editing the exchange text on Linux, run on the
# shipped sample: export, convert the code page 437 text with its CR LF to
# UTF-8 with LF, change a value to one with an accented letter, convert back,
# import. The area file must come out as tests/editing/MsgAreas.Ts, byte for
# byte, and a new export must give back the converted text exactly (so the
# CR LF came back on every line). When vim is installed, its way of editing
# the text as code page 437 in place is checked the same way.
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

check() {  # what: the area file and the text must match the fixture
  cmp "$work/bbs/MsgAreas.Ts" "$top/tests/editing/MsgAreas.Ts" ||
    fail "$1: the imported area file differs from tests/editing/MsgAreas.Ts"
  "$tsareap" EXPORT check.txt >/dev/null || fail "$1: the export after the import failed"
  cmp Check.Txt Areas.Txt || fail "$1: the text does not export back as it was imported"
  rm -f Check.Txt
}

TESSARIN=$work/bbs
export TESSARIN
cd "$work"

# The recipe, as the README gives it; sed stands in for the editor.
board
"$tsareap" EXPORT areas.txt >/dev/null
iconv -f CP437 -t UTF-8 Areas.Txt | tr -d '\r' > areas.utf8
sed -i 's/^\(  Description  : \)Local chat$/\1Café des sysops/' areas.utf8
grep -q "Café des sysops" areas.utf8 || fail "the edit did not take"
sed 's/$/\r/' areas.utf8 | iconv -f UTF-8 -t CP437 > Areas.Txt
grep -q "$(printf 'Caf\202 des sysops\r')" Areas.Txt || fail "no 0x82 in the converted text"
"$tsareap" IMPORT areas.txt >/dev/null || fail "the import of the converted text failed"
check "iconv"
echo "iconv recipe: the area file is as expected"

if command -v vim >/dev/null 2>&1; then
  board
  rm -f Areas.Txt
  "$tsareap" EXPORT areas.txt >/dev/null
  # As the README opens it, in a UTF-8 locale.
  LC_ALL=C.UTF-8 vim -N -es -u NONE -i NONE '+e ++enc=cp437' \
      '+%s/^  Description  : \zsLocal chat$/Café des sysops/' '+wq' Areas.Txt ||
    fail "vim failed"
  "$tsareap" IMPORT areas.txt >/dev/null || fail "the import of the text vim wrote failed"
  check "vim"
  echo "vim :e ++enc=cp437: the area file is as expected"
fi
