#!/bin/sh
# Makes the Debian package of a build with cpack and checks what it holds
# (its file list, its control fields and its copyright file, against the
# fixtures beside this script), that lintian finds no error in it and no tag
# beyond those accepted below, then unpacks it into a scratch root: the manual
# page and the changelog compressed reproducibly, the page shown by man from
# there as from the tree, the bash completion offering what the tree's does,
# and the program run from there with no arguments
# (the whole usage output) and as an export of the shipped sample (the whole
# text and console output, from the end-to-end cases).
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

# lintian finds no error, and no tag (informational ones included) but these,
# accepted for the reason given:
# - hardening-no-bindnow, hardening-no-fortify-functions: the compiler's and
#   the linker's flags are the builder's (CXXFLAGS, LDFLAGS, CPPFLAGS), and
#   this build adds no hardening flags of its own; built with those of
#   dpkg-buildflags (the README's "Packages") the package has neither tag.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/prerequisites lintian)"
printf '%s\n' \
  'I: tsareap: hardening-no-bindnow [usr/bin/tsareap]' \
  'I: tsareap: hardening-no-fortify-functions [usr/bin/tsareap]' >"$work/lintian-accepted"
status=0
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian" \
  2>"$work/lintian-stderr" || status=$?
[ "$status" -eq 0 ] ||
  { cat "$work/lintian" "$work/lintian-stderr"; fail "lintian exits with $status"; }
grep -v -x -F -f "$work/lintian-accepted" "$work/lintian" >"$work/lintian-new" || true
[ ! -s "$work/lintian-new" ] || { cat "$work/lintian-new"; fail "lintian tags not accepted"; }

# Unpacked into a scratch root.
dpkg-deb -x "$deb" "$work/root"
exe=$work/root/usr/bin/tsareap
[ -x "$exe" ] || fail "no executable usr/bin/tsareap in the package"
doc=$work/root/usr/share/doc/tsareap
same "$doc/copyright" "$here/deb-copyright.txt" "the copyright file"

# The manual page and the changelog as gzip -9n makes them: no file name and
# no time in the header (the same bytes from every build), best compression.
page=$work/root/usr/share/man/man1/tsareap.1.gz
for gz in "$page" "$doc/changelog.gz"; do
  header=$(od -An -tx1 -N9 "$gz" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] ||
    fail "$gz: gzip header $header, not that of gzip -9n (1f8b08000000000002)"
done
gzip -dc "$page" >"$work/tsareap.1"
same "$work/tsareap.1" "$top/docs/tsareap.1" "the manual page, uncompressed"
# The changelog's one entry is this version's, by the package's maintainer.
gzip -dc "$doc/changelog.gz" >"$work/changelog"
version=$(dpkg-deb -f "$deb" Version)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
sed -e "s|@TSAREAP_PACKAGE_MAINTAINER@|$maintainer|" "$top/packaging/debian/changelog.in" \
  >"$work/changelog-expected"
same "$work/changelog" "$work/changelog-expected" "the changelog"
head -n 1 "$work/changelog" | grep -q -F "tsareap ($version) " ||
  fail "the changelog's entry is not for version $version"

# man shows the page from the scratch root, by its file and by its name, as
# it shows the page of the tree, and says nothing on standard error.
render() {  # output file, man's arguments...
  out=$1
  shift
  LC_ALL=C.UTF-8 MANWIDTH=80 man "$@" >"$out" 2>"$out.stderr" || fail "man $* failed"
  [ ! -s "$out.stderr" ] || { cat "$out.stderr"; fail "man $* wrote on standard error"; }
}
render "$work/man-tree" -l "$top/docs/tsareap.1"
grep -q SYNOPSIS "$work/man-tree" || fail "man -l docs/tsareap.1 shows no SYNOPSIS"
render "$work/man-file" -l "$page"
same "$work/man-file" "$work/man-tree" "man -l of the packaged page"
MANPATH=$work/root/usr/share/man render "$work/man-name" 1 tsareap
same "$work/man-name" "$work/man-tree" "man 1 tsareap with MANPATH in the scratch root"

# The bash completion, where bash-completion finds it by the command's name,
# completes as the tree's does.
completion=$work/root/usr/share/bash-completion/completions/tsareap
[ -f "$completion" ] || fail "no usr/share/bash-completion/completions/tsareap in the package"
sh "$here/check_completion.sh" "$completion" >/dev/null ||
  { sh "$here/check_completion.sh" "$completion"; fail "the packaged bash completion"; }

# The program runs from there, in the C locale of the cases.
mkdir "$work/run"
cd "$work/run"
status=0
LC_ALL=C "$exe" >stdout 2>stderr || status=$?
[ "$status" -eq 1 ] || fail "with no arguments the program exits with $status, not 1"
same stdout "$cases/usage-no-arguments/expect/stdout" "standard output with no arguments"
same stderr "$cases/usage-no-arguments/expect/stderr" "standard error with no arguments"

mkdir "$work/bbs"
cp "$top/examples/MsgAreas.Ts" "$work/bbs/"
status=0
LC_ALL=C TESSARIN=$work/bbs "$exe" EXPORT areas.txt >stdout 2>stderr || status=$?
[ "$status" -eq 0 ] || fail "the export of the sample exits with $status"
expect=$cases/export-shipped-sample/expect
same stdout "$expect/stdout" "standard output of the export"
same stderr "$expect/stderr" "standard error of the export"
same areas.txt "$expect/files/areas.txt" "the exported text"
same "$work/bbs/MsgAreas.Ts" "$top/examples/MsgAreas.Ts" "the area file after the export"
echo "$(basename "$deb"): contents, control fields, lintian, the manual page and the program" \
  "from it as expected"
