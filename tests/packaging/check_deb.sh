#!/bin/sh
# Makes the Debian package of a build with cpack and checks what it holds
# (its file list and its control fields, against the fixtures beside this
# script), then unpacks it into a scratch root and runs the program from
# there: with no arguments (the whole usage output) and as an export of the
# shipped sample (the whole text and console output, from the end-to-end
# cases).
# Usage: tests/packaging/check_deb.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
top=$(cd "$2" && pwd)
here=$top/tests/packaging
cases=$top/tests/cases
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
same() {  # file, expected file, what
  cmp -s "$1" "$2" || { echo "$3 differs from $2:"; diff "$2" "$1" | head -40; exit 1; }
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
set -- "$work"/out/tsareap_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single tsareap_*.deb: $*"
deb=$1
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tsareap_1.02_${arch}.deb" ] ||
  fail "the package is named $(basename "$deb"), not tsareap_1.02_${arch}.deb"

# What it holds: modes, owners and names (sizes and dates vary).
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
same "$work/contents" "$here/deb-contents.txt" "dpkg-deb -c"

# Its control fields; those that depend on the machine are checked apart.
dpkg-deb -f "$deb" >"$work/control"
grep -v -E '^(Architecture|Depends|Installed-Size):|^$' "$work/control" >"$work/fields"
same "$work/fields" "$here/deb-control.txt" "the control fields"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q -E '(^|, )libc6 \(>= [0-9.]+\)' ||
  fail "Depends names no versioned libc6 (dpkg-shlibdeps did not run?): '$depends'"

# Unpacked into a scratch root, the program runs from there.
dpkg-deb -x "$deb" "$work/root"
exe=$work/root/usr/bin/tsareap
[ -x "$exe" ] || fail "no executable usr/bin/tsareap in the package"
same "$work/root/usr/share/man/man1/tsareap.1" "$top/docs/tsareap.1" "the manual page"

mkdir "$work/run"
cd "$work/run"
status=0
"$exe" >stdout 2>stderr || status=$?
[ "$status" -eq 1 ] || fail "with no arguments the program exits with $status, not 1"
same stdout "$cases/usage-no-arguments/expect/stdout" "standard output with no arguments"
same stderr "$cases/usage-no-arguments/expect/stderr" "standard error with no arguments"

mkdir "$work/bbs"
cp "$top/examples/MsgAreas.Ts" "$work/bbs/"
status=0
TESSARIN=$work/bbs "$exe" EXPORT areas.txt >stdout 2>stderr || status=$?
[ "$status" -eq 0 ] || fail "the export of the sample exits with $status"
expect=$cases/export-shipped-sample/expect
same stdout "$expect/stdout" "standard output of the export"
same stderr "$expect/stderr" "standard error of the export"
same Areas.Txt "$expect/files/Areas.Txt" "the exported text"
same "$work/bbs/MsgAreas.Ts" "$top/examples/MsgAreas.Ts" "the area file after the export"
echo "$(basename "$deb"): contents, control fields and the program from it as expected"
