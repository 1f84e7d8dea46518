#!/bin/sh
# Runs the bash completion file for tsareap as bash does, without the
# bash-completion package's helpers, on a table of command lines in a scratch
# directory of three files, and compares what it offers for each with
# tests/packaging/completions.txt.
# Usage: tests/packaging/check_completion.sh COMPLETION_FILE
set -eu
file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v bash >/dev/null || { echo "bash is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
cd "$work/dir"
touch areas.txt Areas.Bak MsgAreas.Ts
# Each line: the words of the command line, the last one (possibly empty)
# being completed; what is offered, sorted.
bash --norc --noprofile -c '
. "$1"
complete -p tsareap >/dev/null || { echo "the file binds no completion to tsareap"; exit 1; }
offer() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _tsareap
  printf "%s ->" "$*"
  printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | while read -r w; do printf " %s" "$w"; done
  printf "\n"
}
offer tsareap ""
offer tsareap e
offer tsareap Ch
offer tsareap -
offer tsareap --
offer tsareap --ver
offer tsareap EXPORT --
offer tsareap import -
offer tsareap CHECK --m
offer tsareap -q IMPORT ""
offer tsareap -q IMPORT a
offer tsareap EXPORT -a ""
offer tsareap -qa 5 EX
offer tsareap --areas 5 EXPORT M
offer tsareap EXPORT areas.txt ""
offer tsareap -- -q ""
' sh "$file" >"$work/offered"
if ! cmp -s "$work/offered" "$here/completions.txt"; then
  echo "$file offers otherwise than tests/packaging/completions.txt:"
  diff "$here/completions.txt" "$work/offered" || true
  exit 1
fi
echo "$file completes as expected"
