#!/usr/bin/env bash
# The dynamic symbols a shared library defines must be exactly the functions
# its header documents:
#   exported_symbols.sh LIBRARY HEADER EXPORT_MACRO
# or, for a private C++ library, all lie in one namespace:
#   exported_symbols.sh LIBRARY --namespace NAMESPACE
set -euo pipefail
library=$1
# Defined dynamic symbols without their version suffix; the version node's
# own absolute symbol (type A) is no function.
defined() { nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u; }

if [[ $2 == --namespace ]]; then
  outside=$(defined | c++filt | grep -v "^$3::" || true)
  if [[ -n $outside ]]; then
    echo "$library exports symbols outside $3::" >&2
    echo "$outside" | head -20 >&2
    exit 1
  fi
  [[ -n $(defined) ]] || { echo "$library exports nothing" >&2; exit 1; }
  exit 0
fi

header=$2
macro=$3
# Declarations may run over several lines: join them (the macro's own
# definition left out), then take the name before each declaration's parenthesis.
documented=$(grep -v '^#' "$header" | tr '\n' ' ' | grep -oE "$macro[^;(]*\(" | grep -oE "[A-Za-z_][A-Za-z0-9_]*\($" |
  tr -d '(' | sort -u)
[[ -n $documented ]] || { echo "no $macro declaration in $header" >&2; exit 1; }
if ! diff <(echo "$documented") <(defined) >&2; then
  echo "$library: exported symbols (>) differ from those $header documents (<)" >&2
  exit 1
fi
