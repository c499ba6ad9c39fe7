#!/usr/bin/env bash
# Builds the libFuzzer targets (every tests/fuzz/fuzz_*.cpp, see ZUMBRA_FUZZ
# in CMakeLists.txt) in build/fuzz and runs each for FUZZ_SECONDS seconds
# (default 30). Fails when a target does not build, crashes or a sanitizer
# reports.
#
# Environment: FUZZ_SECONDS, FUZZ_JOBS (parallel compiles, default: all
# cores), FUZZ_CXX (default clang++), FUZZ_TARGETS (names to run, default all).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
cxx="${FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

names=()
for target in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$target" ] || continue
  name="$(basename "$target" .cpp)"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  names+=("$name")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets to run" >&2
  exit 1
fi

# -O1 and assertions on: fast enough to cover much, and every check counts.
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DZUMBRA_FUZZ=ON -DZUMBRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
if ! cmake --build "$out" -j "$jobs" --target "${names[@]}"; then
  echo "fuzz: building the targets failed" >&2
  exit 1
fi

failed=()
for name in "${names[@]}"; do
  echo "== fuzz: $name (${seconds}s)"
  corpus="$out/corpus/$name"
  artifacts="$out/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts")
  [ -f "$root/tests/fuzz/$name.dict" ] && args+=(-dict="$root/tests/fuzz/$name.dict")
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds+=("$root/tests/fuzz/corpus/$name")
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
       "$out/$name" "${args[@]}" "$corpus" "${seeds[@]}" >"$out/$name.log" 2>&1; then
    tail -n 60 "$out/$name.log" >&2
    failed+=("$name")
    continue
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$out/$name.log" | tail -n 2 || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs under $out/artifacts/)" >&2
  exit 1
fi
echo "fuzz: all targets ran without a crash or sanitizer report"
