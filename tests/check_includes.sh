#!/bin/sh
# The program's core builds without a C library too: driver/, areas/ and lib/
# include nothing of the system but the three freestanding headers, and no
# #if chooses a platform there.
top=${1:-.}
bad=$(cd "$top" && find driver areas lib -name '*.h' -o -name '*.cpp' | grep -v '_test\.cpp$' |
  xargs grep -n -E '^\s*#\s*include\s*<' | grep -v -E '<(stdint|stddef|stdarg)\.h>')
plat=$(cd "$top" && find driver areas lib -name '*.h' -o -name '*.cpp' | grep -v '_test\.cpp$' |
  xargs grep -n -E '^\s*#\s*if.*(__linux__|_WIN32|__MSDOS__|TSAREAP_DOS|unix)')
if [ -n "$bad$plat" ]; then
  echo "system headers or platform choices in the core:"
  echo "$bad$plat"
  exit 1
fi
echo "core includes: clean"
