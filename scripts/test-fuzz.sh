#!/usr/bin/env bash
# Test stage: builds the fuzz targets and runs each for a few seconds on its
# kept corpus, which stays as it is (new inputs go to a temporary folder);
# then scripts/fuzz.sh briefly, which must leave the corpus as it is too.
# Any crash, sanitizer report or failed property fails the stage.
# FUZZ_SECONDS sets the time per target (default 5).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

. scripts/packages.sh
ensure_packages "${K3_FUZZ_PACKAGES[@]}"
. scripts/fuzz-common.sh

seconds=${FUZZ_SECONDS:-5}
passed=0
failed=0
# Said first: the build and each run are quiet until they end.
echo "fuzz: building the ${#FUZZ_TARGETS[@]} targets in $FUZZ_BUILD/ (about 8 s on a fresh clone," \
  "under 1 s after), then running each for $seconds s, then scripts/fuzz.sh for 2 s"
if ! build_fuzz_targets; then
  echo "fuzz: the targets did not build"
  echo "stage fuzz: 0 passed, ${#FUZZ_TARGETS[@]} failed"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"; hand_back_clone' EXIT
for target in "${FUZZ_TARGETS[@]}"; do
  mkdir -p "$work/$target/new" "$work/$target/findings"
  # The first folder takes new inputs; the kept corpus is only read.
  if timeout $((seconds + 60)) "$FUZZ_BUILD/tests/fuzz/$target" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -max_len=1024 \
       -artifact_prefix="$work/$target/findings/" \
       "$work/$target/new" "tests/fuzz/corpus/$target" >"$work/$target/log" 2>&1; then
    echo "fuzz: $target passed ($(grep -o 'Done [0-9]* runs' "$work/$target/log" | tail -1))"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FAILED; the end of its log:"
    tail -40 "$work/$target/log"
    for f in "$work/$target/findings"/*; do
      [ -e "$f" ] && echo "  input (base64): $(base64 -w0 "$f")"
    done
    failed=$((failed + 1))
  fi
done

# The long run, briefly, on one target: it says what it runs, and the
# inputs it finds stay in the build folder, not in the clone's corpus.
corpus_listing() { find tests/fuzz/corpus -type f | LC_ALL=C sort; }
before=$(corpus_listing)
if FUZZ_SECONDS=2 timeout 120 bash scripts/fuzz.sh keys_fuzz >"$work/fuzz.sh.log" 2>&1 &&
   grep -q '^fuzz: running keys_fuzz side by side for 2 s' "$work/fuzz.sh.log" &&
   grep -q "new inputs in $FUZZ_BUILD/corpus-new/keys_fuzz/: no finding\$" "$work/fuzz.sh.log" &&
   [ "$(corpus_listing)" = "$before" ]; then
  echo "fuzz: scripts/fuzz.sh passed (the corpus as it was)"
  passed=$((passed + 1))
else
  echo "fuzz: scripts/fuzz.sh FAILED; its output, and what it left in the corpus:"
  cat "$work/fuzz.sh.log"
  diff <(printf '%s\n' "$before") <(corpus_listing)
  failed=$((failed + 1))
fi

echo "stage fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
