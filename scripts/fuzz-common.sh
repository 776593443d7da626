# Sourced by scripts/test-fuzz.sh and scripts/fuzz.sh: the fuzz targets and
# their build, with clang into build-fuzz/.
FUZZ_TARGETS=(keys_fuzz glyphs_fuzz writer_fuzz names_fuzz)
FUZZ_BUILD=build-fuzz

# Builds every target; false (with the build's output shown) when it fails.
build_fuzz_targets() {
  local log
  log=$(mktemp)
  if CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DK3_FUZZ=ON -DK3_TESTS=OFF -DK3_SANITIZE=OFF -DK3_BENCH=OFF \
       -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$log" 2>&1 &&
     cmake --build "$FUZZ_BUILD" -j "$(job_count 4)" >>"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  cat "$log" >&2
  rm -f "$log"
  return 1
}

# The sanitizers stop at the first fault, so that it counts as a crash.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
