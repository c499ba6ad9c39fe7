#!/usr/bin/env bash
# How the cost of a run grows with the base: zumbra /RUN and the floor
# (bench/floor/floor.c) on bases of 500, 2,000, 8,000 and 32,000 files of
# about 60 KB in 3 sections, side by side, with the time per file and the
# ratio to the floor at each size; then the peak memory of a sorted run
# (-Sort) over 100,000 small index files.
#
# Usage: bench/scale.sh [WORKDIR]   (default: a new directory in /tmp)
# Environment: ZUMBRA (the binary; default: a RelWithDebInfo build in
# build/bench), SIZES (default "500 2000 8000 32000"), MANY (default
# 100000), RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" time

RUNS=${RUNS:-3}
SIZES=${SIZES:-500 2000 8000 32000}
MANY=${MANY:-100000}
. bench/lib.sh
build_tools
make_work "${1:-}" scale

make_base() {  # ROOT FILES SIZE-RANGE [SECTIONS [NAME PREFIX]]
  "$MAKE_BASE" --from Bench --to All --date "2024-01-01 00:00:00" \
    --message $'Hello All!\nCOMMENT Benchmark file\n\n' \
    --next-message $'Hello All!\nCOMMENT Benchmark file\n\n' \
    --tearline bench --origin "bench (2:5020/9999)" \
    --files "$2" --size "$3" --sections "${4:-3}" --area BENCH.AREA --areas 7 \
    --name "${5:-file.zip}" --prefix "${6:-M}" "$1/base" >/dev/null
}

echo
echo "== the cost by base size (files of ~60 KB in 3 sections)"
printf '  %7s %9s %9s %12s %12s %7s %9s\n' files zumbra floor "zumbra/file" "floor/file" ratio "RSS KB"
for n in $SIZES; do
  root=$WORK/n$n
  [ -d "$root/base" ] || { mkdir -p "$root"; make_base "$root" "$n" 55000-64999; }
  make_home "$root"
  find "$root/base" -type f -print0 | xargs -0 cat > /dev/null
  export ZUMBRA_HOME="$root/home"
  read -r z_t z_rss < <(best_of "reset_zumbra $root" "$ZUMBRA" /RUN)
  placed=$(find "$root/files" -name '*.ZIP' | wc -l)
  [ "$placed" -eq "$n" ] || { echo "zumbra placed $placed of $n files" >&2; exit 1; }
  read -r f_t _ < <(best_of "reset_floor $root" \
    "$FLOOR" "$root/base" "$root/floor/temp" "$root/floor/files" "$root/floor/dupes")
  printf '  %7d %8.2fs %8.2fs %10.0fus %10.0fus %7.2f %9d\n' "$n" "$z_t" "$f_t" \
    "$(awk "BEGIN{print $z_t * 1e6 / $n}")" "$(awk "BEGIN{print $f_t * 1e6 / $n}")" \
    "$(awk "BEGIN{printf \"%.2f\", $z_t / $f_t}")" "$z_rss"
done

echo
echo "== peak memory of a sorted run over $MANY index files (small files, 1 section)"
root=$WORK/many
# Index names take four hex digits after their prefix: two halves.
if [ ! -d "$root/base" ]; then
  mkdir -p "$root"
  make_base "$root" $((MANY / 2)) 100-200 1 a.zip M
  make_base "$root" $((MANY - MANY / 2)) 201-300 1 b.zip N  # other sizes: no dupes
fi
make_home "$root"
export ZUMBRA_HOME="$root/home"
read -r s_t s_rss < <(RUNS=1 best_of "reset_zumbra $root" "$ZUMBRA" /RUN -Sort)
placed=$(find "$root/files" -name '*.ZIP' | wc -l)
printf '  zumbra /RUN -Sort: %.2f s, peak RSS %d KB (goal under 65536 KB), %d files placed\n' \
  "$s_t" "$s_rss" "$placed"
