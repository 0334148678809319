#!/usr/bin/env bash
# Each scoring pass's object defines one symbol, its entry points (the
# certified search's point pass one function), and no
# code that others could call: any function it exports (an inline function
# or template instance compiled for AVX2 or AVX-512) could be the copy the
# linker keeps for the whole program, and crash a CPU without those
# instructions. (Weak data, such as the type descriptors a sanitizer adds,
# holds no instructions.)
#
#   kernel_symbols_test.sh 'OBJECT;OBJECT;...'   the core's objects
set -euo pipefail
IFS=';' read -r -a objects <<< "$1"
checked=0
for object in "${objects[@]}"; do
  case "$object" in
    *batch_kernel_*.o) ;;
    *point_pass_*.o)
      # The certified search's point pass: one function, its entry point.
      set_name=$(basename "$object" .cc.o)
      set_name=${set_name#point_pass_}
      code=$(nm -C --defined-only --extern-only "$object" |
        awk '$2 ~ /^[TWi]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
      if [ "$code" != "morvanta_pso::internal::${set_name}PointPass(morvanta_pso::internal::CellFrame const&, morvanta_pso::internal::PointBlock const&)" ]; then
        echo "FAIL: $object exports code besides its entry point:" >&2
        echo "$code" >&2
        exit 1
      fi
      checked=$((checked + 1))
      continue
      ;;
    *) continue ;;
  esac
  set_name=$(basename "$object" .cc.o)
  set_name=${set_name#batch_kernel_}
  symbols=$(nm -C --defined-only --extern-only "$object")
  code=$(awk '$2 ~ /^[TWi]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' <<< "$symbols")
  if [ -n "$code" ]; then
    echo "FAIL: $object exports code besides its entry points:" >&2
    echo "$code" >&2
    exit 1
  fi
  if ! grep -q " D morvanta_pso::internal::${set_name}Kernels$" <<< "$symbols"; then
    echo "FAIL: $object does not define its entry points:" >&2
    echo "$symbols" >&2
    exit 1
  fi
  checked=$((checked + 1))
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no pass objects among the core's objects" >&2
  exit 1
fi
echo "each of the $checked pass objects defines its entry points alone"
