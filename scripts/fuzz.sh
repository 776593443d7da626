#!/usr/bin/env bash
# The long fuzz run: every target side by side for FUZZ_SECONDS (default
# 600) each; then the inputs that reach code no kept input reaches are
# merged into the kept corpus (tests/fuzz/corpus/<target>/), and only
# those, to keep it small.
# What fails is kept in build-fuzz/findings/<target>/.
#   scripts/fuzz.sh                 all targets, 10 minutes each
#   FUZZ_SECONDS=120 scripts/fuzz.sh keys_fuzz writer_fuzz
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_FUZZ_PACKAGES[@]}"
. scripts/fuzz-common.sh

seconds=${FUZZ_SECONDS:-600}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${FUZZ_TARGETS[@]}")
build_fuzz_targets || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"; hand_back_clone' EXIT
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
  before=$(ls "tests/fuzz/corpus/$target" | wc -l)
  # New code only (edges, not how often they ran), so the corpus stays small.
  "$FUZZ_BUILD/tests/fuzz/$target" -merge=1 -use_counters=0 -max_len=1024 "tests/fuzz/corpus/$target" \
    "$work/$target" >"$work/$target.merge.log" 2>&1
  after=$(ls "tests/fuzz/corpus/$target" | wc -l)
  cov=$(grep -o 'cov: [0-9]*' "$FUZZ_BUILD/findings/$target.log" | tail -1)
  echo "$target: ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, corpus $before -> $after files: $result"
done
exit "$status"
