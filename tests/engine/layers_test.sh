#!/usr/bin/env bash
# The engine's folders are layers: a file may include headers of its own folder and of the
# folders below it, never of one above. Prints each include that reaches up and fails on any.
# usage: layers_test.sh ENGINE_DIR
set -euo pipefail
engine=$1
layers=(system formats conversion job)   # from the bottom up

rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

status=0
for dir in "$engine"/*/; do
  layer=$(basename "$dir")
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "engine/$layer/ is not one of the layers (${layers[*]})"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=${include%%/*}
    if [ "$(rank "$target")" -lt 0 ]; then
      echo "$file:$line: \"$include\" names no layer's folder"
      status=1
    elif [ "$(rank "$target")" -gt "$own" ]; then
      echo "$file:$line: $layer/ includes \"$include\" from the layer above"
      status=1
    fi
  done < <(grep -Hno '^#include "[^"]*"' "$dir"* | sed 's/#include "\(.*\)"$/\1/')
done
exit "$status"
