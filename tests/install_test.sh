#!/usr/bin/env bash
# The installed tree holds the program and its manual page, the program
# runs from there, and man renders the installed page without warnings.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1
build=$2
source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

bin=$prefix/bin/morvanta_pso
# The page is installed compressed, as Debian keeps pages.
page=$prefix/share/man/man1/morvanta_pso.1.gz
[ -x "$bin" ] || fail "no executable $bin"
[ -f "$page" ] || fail "no manual page $page"
gzip -dc "$page" | cmp -s - "$source/doc/morvanta_pso.1" || fail "installed page differs from doc/morvanta_pso.1"

# The installed binary is the program: it answers a bad call with its usage.
set +e
err=$("$bin" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 255 ] || fail "installed binary exited $status, expected 255"
[ "$err" = "morvanta_pso <datafile.dat>" ] || fail "installed binary said: $err"

# man lists every roff problem on standard error.
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the page:"$'\n'"$warnings"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for heading in NAME SYNOPSIS DESCRIPTION "DATA FILE" OUTPUT PROGRESS DIAGNOSTICS "EXIT STATUS" EXAMPLES; do
  grep -qx "$heading" <<<"$text" || fail "the page has no section $heading"
done
echo "install tree and manual page: ok"
