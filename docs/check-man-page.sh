#!/bin/sh
# Renders a manual page with man -l and with groff, all warnings on, and fails
# when either prints anything on standard error or renders nothing.
# Usage: docs/check-man-page.sh PAGE
set -e
page=$1
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi
if command -v man >/dev/null 2>&1; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >"$out")
  if [ -n "$warnings" ]; then
    echo "man -l warns about $page:"
    echo "$warnings"
    exit 1
  fi
  if ! grep -q "SYNOPSIS" "$out"; then
    echo "man -l rendered no SYNOPSIS for $page"
    exit 1
  fi
fi
echo "$page renders without warnings"
