#!/usr/bin/env bash
# The long fuzz run: every target side by side for FUZZ_SECONDS (default
# 600) each. What fails is kept in build-fuzz/findings/<target>/, each
# target's log beside it. The new inputs that reach code no kept input
# reaches (edges only, to keep them few) go to build-fuzz/corpus-new/<target>/;
# with FUZZ_ADD_TO_CORPUS=1 they also join the kept corpus in
# tests/fuzz/corpus/<target>/, to be committed.
#   scripts/fuzz.sh                 all targets, 10 minutes each
#   FUZZ_SECONDS=120 scripts/fuzz.sh keys_fuzz writer_fuzz
#   FUZZ_ADD_TO_CORPUS=1 scripts/fuzz.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_FUZZ_PACKAGES[@]}"
. scripts/fuzz-common.sh

seconds=${FUZZ_SECONDS:-600}
add=${FUZZ_ADD_TO_CORPUS:-0}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${FUZZ_TARGETS[@]}")
echo "fuzz: building the targets in $FUZZ_BUILD/ (about 8 s on a fresh clone, under 1 s after)"
build_fuzz_targets || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"; hand_back_clone' EXIT
echo "fuzz: running ${targets[*]} side by side for $seconds s, until about" \
  "$(date -d "+$((seconds + 5)) seconds" +%H:%M:%S); each one's log is $FUZZ_BUILD/findings/<target>.log"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "$FUZZ_BUILD/findings/$target"
  "$FUZZ_BUILD/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="$FUZZ_BUILD/findings/$target/" \
    "$work/$target" "tests/fuzz/corpus/$target" >"$FUZZ_BUILD/findings/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    result="no finding"
  else
    result="FAILED (see $FUZZ_BUILD/findings/$target.log)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$FUZZ_BUILD/findings/$target.log" | grep -o '[0-9]*$')
  # The kept corpus and the new inputs merged into a copy of the kept one:
  # what the copy gains is new code only (edges, not how often they ran).
  kept=tests/fuzz/corpus/$target merged=$work/$target.merged new=$FUZZ_BUILD/corpus-new/$target
  mkdir -p "$merged" && cp -pr "$kept"/. "$merged"/
  "$FUZZ_BUILD/tests/fuzz/$target" -merge=1 -use_counters=0 -max_len=1024 "$merged" \
    "$work/$target" >"$work/$target.merge.log" 2>&1
  rm -rf "$new" && mkdir -p "$new"
  for f in "$merged"/*; do
    [ -e "$kept/${f##*/}" ] || mv "$f" "$new/"
  done
  count=$(find "$new" -type f | wc -l)
  where="$new/"
  if [ "$add" = 1 ] && [ "$count" -gt 0 ]; then
    cp "$new"/* "$kept/" && where+=", added to $kept/"
  fi
  cov=$(grep -o 'cov: [0-9]*' "$FUZZ_BUILD/findings/$target.log" | tail -1)
  echo "$target: ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, $count new inputs in $where: $result"
done
exit "$status"
