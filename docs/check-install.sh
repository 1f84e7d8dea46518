#!/bin/sh
# Installs a build into a scratch prefix and checks that the program, its
# manual page (compressed, as man finds it), the package's documents and the
# bash completion land where a Unix user (and bash) looks for them.
# Usage: docs/check-install.sh CMAKE BUILD_DIR SOURCE_DIR
set -e
cmake=$1
build=$2
top=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
files="bin/tsareap share/man/man1/tsareap.1.gz share/doc/tsareap/copyright
share/doc/tsareap/changelog.gz share/bash-completion/completions/tsareap"
for f in $files; do
  if [ ! -f "$prefix/$f" ]; then
    echo "cmake --install left no $f under the prefix"
    exit 1
  fi
done
if [ ! -x "$prefix/bin/tsareap" ]; then
  echo "bin/tsareap is not executable"
  exit 1
fi
if ! gzip -dc "$prefix/share/man/man1/tsareap.1.gz" | cmp -s - "$top/docs/tsareap.1"; then
  echo "share/man/man1/tsareap.1.gz is not docs/tsareap.1 compressed"
  exit 1
fi
if ! cmp -s "$prefix/share/bash-completion/completions/tsareap" \
    "$top/packaging/bash-completion/tsareap"; then
  echo "share/bash-completion/completions/tsareap is not packaging/bash-completion/tsareap"
  exit 1
fi
echo "installed" $files
