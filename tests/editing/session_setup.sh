# What the editing sessions share, sourced once $tsareap names the program
# and $session the part under way: a work directory of their own, removed at
# the end and the current one, the board in its bbs/ as TESSARIN names it,
# the program's messages as it writes them to a log (the bytes as they are,
# and no bell after a line feed), fail, a carriage return in cr, and the
# banner in banner.out.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$session: $*"; exit 1; }

TESSARIN=$work/bbs
export TESSARIN
LC_ALL=C
export LC_ALL
cd "$work"
cr=$(printf '\r')
# The banner, as a run that shows only the usage text prints it.
"$tsareap" >banner.out 2>/dev/null || true
