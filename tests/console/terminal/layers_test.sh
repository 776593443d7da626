#!/usr/bin/env bash
# The terminal's part calls only down: every #include between its files runs
# from a higher layer to a lower one, so no file includes one that includes
# it back, directly or through others; the pure parts (decode/, draw/, and
# the keyboard's state machine) include nothing impure.
#   layers_test.sh SOURCE_DIR
set -u
cd "$1/console/terminal" || exit 1

# Each file's unit, and the unit's layer (higher calls lower).
unit_of() {
  case $1 in
    decode/*) echo decode ;;
    draw/*) echo draw ;;
    *) local base=${1##*/}; echo "${base%.*}" ;;
  esac
}
layer_of() {
  case $1 in
    terminal) echo 6 ;;
    input | output | terminfo) echo 5 ;;
    keyboard) echo 4 ;;
    tty) echo 3 ;;
    signals) echo 2 ;;
    way_out) echo 1 ;;
    decode | draw) echo 0 ;;
    *) echo unknown ;;
  esac
}
is_pure() { case $1 in decode | draw | keyboard) return 0 ;; esac; return 1; }
# Shared headers of console/ that the pure parts may use: plain data and rules.
SHARED_PURE="console/control_codes.h console/keys.h console/key_records.h console/writer.h"

failures=0
files=0
while IFS= read -r file; do
  files=$((files + 1))
  from=$(unit_of "$file")
  from_layer=$(layer_of "$from")
  if [ "$from_layer" = unknown ]; then
    echo "FAILED: $file belongs to no layer"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r target; do
    if [[ $target == console/terminal/* ]]; then
      to=$(unit_of "${target#console/terminal/}")
      [ "$to" = "$from" ] && continue
      to_layer=$(layer_of "$to")
      if [ "$to_layer" = unknown ] || [ "$to_layer" -ge "$from_layer" ]; then
        echo "FAILED: $file ($from, layer $from_layer) includes $target ($to, layer $to_layer)"
        failures=$((failures + 1))
      fi
    elif is_pure "$from" && [[ " $SHARED_PURE " != *" $target "* ]]; then
      echo "FAILED: $file is pure and includes $target"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)

[ "$files" -gt 0 ] || { echo "FAILED: no files in console/terminal"; exit 1; }
echo "$files files, $failures includes against the layers"
[ "$failures" -eq 0 ]
