#!/bin/sh
# Changing a few areas, on a board of 214 areas. First the round trip: area
# 5 exported alone, its Description edited and merged back, then a whole
# export, which differs from the first in that line alone; and back again.
# Then the README's session: export areas 5 and 12 alone, edit area 5 and
# add a block for a new area 40, check the merge (every changed value shown)
# and import it; then export the whole board again: the text is the first
# export but for area 5's two edited lines and area 40's new block, and the
# backup is the area file before the merge. Last, one area's text with an
# empty Description, merged: that area alone goes. The whole output of each
# check and import is compared.
# Usage: tests/editing/few_areas_session.sh TSAREAP
set -eu
tsareap=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
session="few areas session"
. "$(dirname "$0")/session_setup.sh"
nl='
'
square=$(printf '\376')
mark=$(printf '\373')

# Runs tsareap with the arguments after $1 and fails unless it ends with
# status $1; its standard output goes to run.out, standard error to run.err.
run() {
  expected=$1
  shift
  status=0
  "$tsareap" "$@" >run.out 2>run.err || status=$?
  [ "$status" = "$expected" ] || fail "tsareap $* ended with status $status, not $expected"
}

# Fails unless run.out is the banner and then $1, and run.err is empty.
printed() {
  cp banner.out expected.out
  printf '%s' "$1" >>expected.out
  cmp run.out expected.out || fail "the standard output differs: $(cat run.out)"
  [ ! -s run.err ] || fail "standard error got: $(cat run.err)"
}

# The board: areas 1 to 215 but 40, area 5 the netmail area.
mkdir bbs
: >bbs/MsgAreas.Ts
n=1
while [ $n -le 215 ]; do
  if [ $n = 5 ]; then
    printf 'Number : 5\nDescription : Netmail\nKind : 1\nReadLevel : 50\n'
  elif [ $n != 40 ]; then
    printf 'Number : %s\nDescription : Area %s\nPath : /srv/bbs/msgs/%s\n' $n $n $n
  fi
  n=$((n + 1))
done >board.txt
run 0 IMPORT board.txt
run 0 EXPORT first.txt

# The round trip.
run 0 --areas=5 EXPORT a.txt
sed -i -e "s/^\(  Description  : \)Netmail$cr\$/\1Netmail hub$cr/" a.txt
grep -q "Netmail hub" a.txt || fail "the edit of area 5 did not take"
run 0 --merge IMPORT a.txt
run 0 EXPORT again.txt
sed -e "s/^\(  Description  : \)Netmail$cr\$/\1Netmail hub$cr/" first.txt >expected.txt
cmp again.txt expected.txt || fail "the round trip changed more than area 5's Description"
# And back, with the text of area 5 as it was.
run 0 --areas=5 EXPORT a.txt
sed -i -e "s/^\(  Description  : \)Netmail hub$cr\$/\1Netmail$cr/" a.txt
run 0 --merge IMPORT a.txt
run 0 EXPORT before.txt
cmp before.txt first.txt || fail "the round trip back did not give the first export"
cp bbs/MsgAreas.Ts board-before.ts

# Areas 5 and 12 alone; area 5 edited, a block for area 40 added.
edit_five() {
  sed -e "s/^\(  Description  : \)Netmail$cr\$/\1Netmail (zone 2)$cr/" \
    -e "s/^\(  ReadLevel    : \)50$cr\$/\160$cr/" "$1"
}
run 0 --areas=5,12 EXPORT few.txt
[ "$(grep -c '^  Number' few.txt)" = 2 ] || fail "the export of areas 5 and 12 holds other areas"
edit_five few.txt >few.edited
printf 'Number : 40\r\nDescription : Retro games\r\nKind : 2\r\n' >>few.edited
mv few.edited few.txt

run 0 --merge --verbose CHECK few.txt
printed "$square Checking Tessarin message area's in few.txt... $mark
Area 5 changed: Description, ReadLevel
  - Description  : Netmail
  + Description  : Netmail (zone 2)
  - ReadLevel    : 50
  + ReadLevel    : 60
Area 40 added: Retro games
1 added, 0 removed, 1 changed, 213 unchanged$nl"
cmp bbs/MsgAreas.Ts board-before.ts || fail "the check changed the area file"

run 0 --merge IMPORT few.txt
printed "$square Importing Tessarin message area's from few.txt... $mark$nl"
cmp bbs/MsgAreas.Bak board-before.ts || fail "the backup is not the area file before the merge"

# The whole board again: the first export, area 5's two lines edited and
# area 40's block (after the export's header of 21 lines) between those of
# areas 39 and 41.
run 0 EXPORT after.txt
run 0 --areas=40 EXPORT forty.txt
grep -q "^  Description  : Retro games$cr\$" forty.txt || fail "area 40 was not added"
grep -q "^  Kind         : 2$cr\$" forty.txt || fail "area 40 is not the one added"
edit_five before.txt >edited.txt
line=$(grep -n "^  Number       : 41$cr\$" edited.txt | cut -d: -f1)
{
  head -n $((line - 2)) edited.txt
  tail -n +22 forty.txt
  tail -n +$((line - 1)) edited.txt
} >expected.txt
cmp after.txt expected.txt || fail "the board after the merge is not the first export as edited"

# One area's text with an empty Description, merged: that area alone goes,
# its record emptied.
cp bbs/MsgAreas.Ts board-before.ts
printf 'Number : 12\nDescription :\n' >remove.txt
run 0 --merge CHECK remove.txt
printed "$square Checking Tessarin message area's in remove.txt... $mark
Area 12 removed: Area 12
0 added, 1 removed, 0 changed, 214 unchanged$nl"
run 0 --merge IMPORT remove.txt
printed "$square Importing Tessarin message area's from remove.txt... $mark$nl"
cmp -n 3300 board-before.ts bbs/MsgAreas.Ts || fail "the areas before 12 changed"
cmp -i 3600 board-before.ts bbs/MsgAreas.Ts || fail "the areas after 12 changed"
head -c 300 /dev/zero >empty.record
head -c 3600 bbs/MsgAreas.Ts | tail -c 300 | cmp - empty.record ||
  fail "area 12's record is not empty"

echo "few areas session: areas changed, added and removed alone, the rest byte for byte"
