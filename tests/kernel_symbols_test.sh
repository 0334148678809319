#!/usr/bin/env bash
# Each scoring pass's object defines one symbol, its entry points. Any other
# (an inline function or template instance compiled for AVX2 or AVX-512)
# could be the copy the linker keeps for the whole program, and crash a CPU
# without those instructions.
#
#   kernel_symbols_test.sh 'OBJECT;OBJECT;...'   the core's objects
set -euo pipefail
IFS=';' read -r -a objects <<< "$1"
checked=0
for object in "${objects[@]}"; do
  case "$object" in
    *batch_kernel_*.o) ;;
    *) continue ;;
  esac
  set_name=$(basename "$object" .cc.o)
  set_name=${set_name#batch_kernel_}
  # The type information the undefined-behaviour sanitizer emits for the
  # function types it checks calls against is data, the same whatever the
  # instruction set: only code counts.
  defined=$(nm -C --defined-only --extern-only "$object" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    grep -Ev '^typeinfo (name )?for [^:]*\(' || true)
  if [ "$defined" != "morvanta_pso::internal::${set_name}Kernels" ]; then
    echo "FAIL: $object defines more or other than its entry points:" >&2
    echo "$defined" >&2
    exit 1
  fi
  checked=$((checked + 1))
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no pass objects among the core's objects" >&2
  exit 1
fi
echo "each of the $checked pass objects defines its entry points alone"
