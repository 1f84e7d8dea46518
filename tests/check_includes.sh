#!/bin/sh
# The program's core builds without a C library too: driver/, areas/ and lib/
# include nothing of the system but the three freestanding headers, and no
# #if chooses a platform there; and platform/ includes nothing of the program
# above it (lib/, areas/, driver/).
top=${1:-.}
bad=$(cd "$top" && find driver areas lib -name '*.h' -o -name '*.cpp' | grep -v '_test\.cpp$' |
  xargs grep -n -E '^\s*#\s*include\s*<' | grep -v -E '<(stdint|stddef|stdarg)\.h>')
plat=$(cd "$top" && find driver areas lib -name '*.h' -o -name '*.cpp' | grep -v '_test\.cpp$' |
  xargs grep -n -E '^\s*#\s*if.*(__linux__|_WIN32|__MSDOS__|TSAREAP_DOS|unix)')
above=$(cd "$top" && find platform -name '*.h' -o -name '*.cpp' -o -name '*.S' |
  grep -v '_test\.cpp$' | xargs grep -H -n -E '^\s*#\s*include\s*"(lib|areas|driver)/')
if [ -n "$bad$plat$above" ]; then
  echo "system headers or platform choices in the core, or the core in platform/:"
  echo "$bad$plat$above"
  exit 1
fi
echo "core includes: clean"
