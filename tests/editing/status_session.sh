#!/bin/sh
# The README's editing session (export, edit with sed, CHECK, IMPORT) on the
# shipped sample, once for each exit status: an edit taken exactly as written
# (0), an edit whose description is longer than its field and is cut to it
# (2: the area file is replaced all the same, the old one kept as the
# backup), and an edit that a 0x1A cuts short (1: nothing is changed). The
# check comes to the status of the import that follows it; the whole output
# of both is compared, and so are the board's files after them.
# Usage: tests/editing/status_session.sh TSAREAP SOURCE_DIR
set -eu
tsareap=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$2" && pwd)
session=setup
. "$(dirname "$0")/session_setup.sh"

# A board holding the sample, its export in areas.txt, and that text edited
# by the sed script $2.
begin() {
  session=$1
  rm -rf bbs board-before && mkdir bbs
  cp "$top/examples/MsgAreas.Ts" bbs/
  "$tsareap" EXPORT areas.txt >/dev/null || fail "the export failed"
  sed -i -e "$2" areas.txt
  cp -R bbs board-before
}

# Runs MODE on areas.txt and fails unless it ends with status $2 and writes
# the banner and then $3 to standard output and $4 to standard error.
run() {
  status=0
  "$tsareap" "$1" areas.txt >run.out 2>run.err || status=$?
  [ "$status" = "$2" ] || fail "$1 ended with status $status, not $2"
  cp banner.out expected.out
  printf '%s' "$3" >>expected.out
  printf '%s' "$4" >expected.err
  cmp run.out expected.out || fail "$1's standard output differs"
  cmp run.err expected.err || fail "$1's standard error differs"
}

checking=$(printf '\376 Checking Tessarin message area'"'"'s in areas.txt... ')
importing=$(printf '\376 Importing Tessarin message area'"'"'s from areas.txt... ')
mark=$(printf '\373')
nl='
'

# The check and the import of an edit of area 1's Description, both ending
# with status $1 and standard error $2: the check changes nothing, the import
# keeps the sample as the backup, and the area file then exports to
# expected.txt.
replaced() {
  run CHECK "$1" "$checking$mark${nl}Area 1 changed: Description$nl"\
"0 added, 0 removed, 1 changed, 3 unchanged$nl" "$2"
  diff -r board-before bbs >/dev/null || fail "the check changed the board"
  run IMPORT "$1" "$importing$mark$nl" "$2"
  cmp bbs/MsgAreas.Bak "$top/examples/MsgAreas.Ts" || fail "the backup is not the sample"
  "$tsareap" EXPORT again.txt >/dev/null || fail "the export after the import failed"
  cmp again.txt expected.txt || fail "the area file does not export to the text expected"
}

# Exactly as written: 0, and the area file exports to the edited text.
begin "an edit taken as written" \
  "s/^\(  Description  : \)Local chat$cr\$/\1Sysop chat$cr/"
cp areas.txt expected.txt
replaced 0 ""

# A description longer than its 30 characters: cut, said so, and the area
# file replaced all the same: 2.
begin "an edit cut to its field" \
  "s/^\(  Description  : \)Local chat$cr\$/\1Local chat for sysops and their friends$cr/"
line=$(grep -n "sysops and their friends" areas.txt | cut -d: -f1)
sed -e "s/Local chat for sysops and their friends/Local chat for sysops and thei/" \
  areas.txt >expected.txt
replaced 2 "Value of \"Description\" on line $line cut to 30 characters$nl"

# The same edit as the first, but a 0x1A before the last area cuts the text
# short: refused, and nothing changed: 1.
begin "a text cut short" \
  "s/^\(  Description  : \)Local chat$cr\$/\1Sysop chat$cr/
/^  Number       : 10$cr\$/i\\$(printf '\032')"
line=$(grep -n "$(printf '\032')" areas.txt | cut -d: -f1)
[ -n "$line" ] || fail "the edit put no 0x1A in the text"
refused="$(printf '\376') Error: the byte 0x1A on line $line ends areas.txt before its end!$nl"
run CHECK 1 "$checking$nl" "$refused"
diff -r board-before bbs >/dev/null || fail "the check changed the board"
run IMPORT 1 "$importing$nl" "$refused"
diff -r board-before bbs >/dev/null || fail "the refused import changed the board"

echo "editing session: statuses 0, 2 and 1, their output and the board's files as expected"
