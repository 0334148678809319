#!/usr/bin/env bash
# The shared library exports its API and nothing else: no internal part of
# the core and no instance of a standard template, which another library in
# the same process could otherwise meet.
#
#   library_exports_test.sh LIBRARY
set -euo pipefail
exported=$(nm -DC --defined-only "$1" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
stray=$(grep -Ev '^((typeinfo|typeinfo name|vtable) for )?morvanta_pso::' <<< "$exported" |
  grep -E '.' || true)
internal=$(grep -E 'morvanta_pso::internal::' <<< "$exported" || true)
if [ -n "$stray$internal" ]; then
  echo "FAIL: $1 exports more than its API:" >&2
  printf '%s\n' "$stray" "$internal" >&2
  exit 1
fi
for wanted in 'morvanta_pso::findCross(' 'morvanta_pso::readPoints(' 'typeinfo for morvanta_pso::DataFileError'; do
  grep -qF "$wanted" <<< "$exported" || { echo "FAIL: $1 does not export $wanted" >&2; exit 1; }
done
echo "$(wc -l <<< "$exported") symbols, all of the API"
