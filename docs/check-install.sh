#!/bin/sh
# Installs a build into a scratch prefix and checks that the program and its
# manual page land where a Unix user looks for them.
# Usage: docs/check-install.sh CMAKE BUILD_DIR
set -e
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tsareap share/man/man1/tsareap.1; do
  if [ ! -f "$prefix/$f" ]; then
    echo "cmake --install left no $f under the prefix"
    exit 1
  fi
done
if [ ! -x "$prefix/bin/tsareap" ]; then
  echo "bin/tsareap is not executable"
  exit 1
fi
echo "installed bin/tsareap and share/man/man1/tsareap.1"
