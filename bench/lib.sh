# Helpers shared by the whole-run benchmarks (bench/throughput.sh,
# bench/scale.sh): sourced from the project's root, with RUNS set.

# Builds zumbra (unless ZUMBRA names a binary), the base generator and the
# floor; sets ZUMBRA, MAKE_BASE and FLOOR.
build_tools() {
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBRA_TESTS=OFF >/dev/null
  local targets=(zumbra_make_base)
  [ -n "${ZUMBRA:-}" ] || targets+=(zumbra)
  cmake --build build/bench -j "$(nproc)" --target "${targets[@]}" >/dev/null
  ZUMBRA=${ZUMBRA:-$PWD/build/bench/zumbra}
  MAKE_BASE=$PWD/build/bench/zumbra_make_base
  FLOOR=$PWD/build/bench/zumbra_floor
  cc -O2 -o "$FLOOR" bench/floor/floor.c
}

# Sets WORK to DIR, or to a new directory in $TMPDIR (or /tmp) named after
# KIND, and says which.
make_work() {
  WORK=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zumbra-$2-XXXXXX")}
  mkdir -p "$WORK"
  echo "Work directory: $WORK"
}

# Best wall time and its peak RSS of RUNS runs of: prepare-command; command.
# Prints "seconds kilobytes". The wall time is the shell's clock around the
# run (to the microsecond; /usr/bin/time, which gives the RSS, counts
# hundredths only), the same small start of /usr/bin/time in every figure.
best_of() {
  local prepare=$1; shift
  local best="" rss="" start end t m
  for _ in $(seq "$RUNS"); do
    eval "$prepare"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/stderr.out" || {
      echo "failed: $*" >&2; cat "$WORK/stderr.out" >&2; exit 1; }
    end=$EPOCHREALTIME
    t=$(awk "BEGIN{printf \"%.4f\", $end - $start}")
    read -r m < "$WORK/time.out"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
  done
  echo "$best $rss"
}

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

# A home for zumbra over the base ROOT/base with results in ROOT/files; the
# arguments after ROOT are further configuration lines (default: no
# archiver list, DIZINFO NO).
make_home() {
  local root=$1; shift
  [ $# -gt 0 ] || set -- "DIZINFO NO"
  mkdir -p "$root/home" "$root/files" "$root/bad" "$root/temp" "$root/dupes"
  {
    cat <<CFG
UUE_PATH $root/base
RESULT_PATH $root/files
BAD_PATH $root/bad
TEMP_PATH $root/temp
DUPE_PATH $root/dupes
LOGFILE $root/zumbra.log
LOGGING NORM
DECODERNAME uudecode
DECODERPARAMS -o %F %S
DUPECHECK MOVE
UPDATEFILESBBS YES
CFG
    printf '%s\n' "$@"
  } > "$root/home/VORLANX.CFG"
}

# A fresh run of zumbra over ROOT: no results, no dupe base, no log.
reset_zumbra() {
  rm -rf "$1/files" "$1/temp" "$1/home/vorlanx.dup" "$1/home/vorlanx.dbk" "$1/zumbra.log"
  mkdir -p "$1/files" "$1/temp" "$1/bad" "$1/dupes"
}

# The floor over ROOT: same base, its own temporary and result directories.
reset_floor() { rm -rf "$1/floor"; mkdir -p "$1/floor/temp" "$1/floor/files"; }
