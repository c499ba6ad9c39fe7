#!/usr/bin/env bash
# Builds every tests/fuzz/fuzz_*.cpp as a libFuzzer target against the
# system's sources (all of src/ but the entry point, compiled once into a
# static library with the same sanitizers) and runs each for FUZZ_SECONDS
# seconds (default 30). Fails when a target crashes or a sanitizer reports.
#
# Environment: FUZZ_SECONDS, FUZZ_JOBS (parallel compiles, default 8),
# FUZZ_CXX (default clang++), FUZZ_TARGETS (names to run, default all).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-8}"
cxx="${FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=undefined
        -I"$root/src" -I"$root/tests")
libflags=("${common[@]}" -fsanitize=fuzzer-no-link,address,undefined)
exeflags=("${common[@]}" -fsanitize=fuzzer,address,undefined)

mkdir -p "$out/obj"

# An object is stale when it is missing or older than its source or any
# header listed in its dependency file.
stale() {
  local src="$1" obj="$2" dep="$2.d" f
  [ -f "$obj" ] && [ -f "$dep" ] || return 0
  [ "$src" -nt "$obj" ] && return 0
  for f in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
    [ -e "$f" ] || return 0
    [ "$f" -nt "$obj" ] && return 0
  done
  return 1
}

objects=()
todo=()
while IFS= read -r -d '' src; do
  rel="${src#"$root/src/"}"
  [ "$rel" = "app/main.cpp" ] && continue
  obj="$out/obj/${rel//\//__}.o"
  objects+=("$obj")
  if stale "$src" "$obj"; then todo+=("$src" "$obj"); fi
done < <(find "$root/src" -name '*.cpp' -print0 | sort -z)

if [ ${#todo[@]} -gt 0 ]; then
  echo "fuzz: compiling $(( ${#todo[@]} / 2 )) source file(s)"
  # The flags go through a response file, so that xargs hands each
  # compile just its source and object.
  printf '"%s"\n' "${libflags[@]}" >"$out/lib.rsp"
  printf '%s\0' "${todo[@]}" |
    FUZZ_RSP="$out/lib.rsp" xargs -0 -n 2 -P "$jobs" sh -c '"$0" @"$FUZZ_RSP" -MMD -MF "$2.d" -c "$1" -o "$2"' "$cxx" ||
    { echo "fuzz: compiling the sources failed" >&2; exit 1; }
fi
# The library is made anew each time, so removed sources leave it.
rm -f "$out/libzumbra_fuzz.a"
ar rcs "$out/libzumbra_fuzz.a" "${objects[@]}"

failed=()
for target in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$target" ] || continue
  name="$(basename "$target" .cpp)"
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  echo "== fuzz: $name (${seconds}s)"
  if ! "$cxx" "${exeflags[@]}" "$target" "$out/libzumbra_fuzz.a" -o "$out/$name"; then
    failed+=("$name (build)")
    continue
  fi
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
