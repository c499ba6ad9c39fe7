#!/usr/bin/env bash
# Throughput of a whole `zumbra /RUN` against the usual Linux decoders.
#
#  1. A base of 2,000 files of about 60 KB in 3 sections each, decoded by
#     zumbra with the dupe check and FILES.BBS on, against uudeview decoding
#     the same section files into a directory (uudeview -i -o -q -p DIR ...).
#  2. One 64 MB file in 20 sections, against sharutils uudecode of the same
#     data as one UUE file.
#
# Both workloads also run through our own floor (bench/floor/floor.c): the
# least work of a run, only the calls that decoding and placing need. The
# script prints zumbra / floor and zumbra / peer side by side, and the
# system calls per decoded file of both (strace -c -f).
#
# Each program runs on a warm page cache; the best of RUNS runs counts.
# TEMP_PATH lies on the file system of the destination (the move is a
# rename) and erasing is off; a separate run with $E+ shows what the syncs
# that make a placed file durable before its sections are erased cost.
# Peak memory (RSS) comes from /usr/bin/time.
#
# Usage: bench/throughput.sh [WORKDIR]   (default: a new directory in /tmp)
# Environment: ZUMBRA (the binary; default: a RelWithDebInfo build in
# build/bench), RUNS (default 3), FILES (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" sharutils uudeview time strace

RUNS=${RUNS:-3}
FILES=${FILES:-2000}
. bench/lib.sh
build_tools
make_work "${1:-}" bench

# --- The bases -----------------------------------------------------------------

# Written by zumbra_make_base (bench/make_base.cpp): section files with the
# message text, headers and "sum -r" trailers of multi-part posts, index files
# through zumbra's own index writer. The small files' contents are
# pseudo-random and the same in every run; the 64 MB file is random.
bench_base() {
  "$MAKE_BASE" --from Bench --to All --date "2024-01-01 00:00:00" \
    --message $'Hello All!\nCOMMENT Benchmark file\n\n' \
    --next-message $'Hello All!\nCOMMENT Benchmark file\n\n' \
    --tearline bench --origin "bench (2:5020/9999)" "$@"
}
M=$WORK/many
if [ ! -d "$M/base" ]; then
  bench_base --files "$FILES" --size 55000-64999 --sections 3 --area BENCH.AREA --areas 7 \
    --name file.zip --prefix M "$M/base"
fi
B=$WORK/big
if [ ! -d "$B/base" ]; then
  mkdir -p "$B"
  head -c $((64 << 20)) /dev/urandom > "$B/big.bin"
  bench_base --sections 20 --area BENCH.BIG --name big.bin --prefix BIG00 "$B/base" "$B/big.bin"
  uuencode "$B/big.bin" big.bin > "$B/big.uue"
fi

# --- Helpers -----------------------------------------------------------------------

warm() { cat "$1"/* > /dev/null; }

# System calls of one command (all its processes), from strace -c -f.
syscalls() {
  strace -f -c -o "$WORK/strace.out" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $(NF - 2) }' "$WORK/strace.out"
}
# The table of the last `syscalls`, by call, most frequent first.
syscall_table() { awk 'NR > 2 && $NF != "total" && $1 !~ /^-/' "$WORK/strace.out" | sort -k4 -nr | head -n "${1:-12}"; }

# --- 1. 2,000 files -----------------------------------------------------------------

make_home "$M"
warm "$M/base"
# Set here rather than by env(1), whose own start would count as zumbra's.
export ZUMBRA_HOME="$M/home"
echo
echo "== $FILES files of ~60 KB in 3 sections"
read -r z_t z_rss < <(best_of "reset_zumbra $M" "$ZUMBRA" /RUN)
decoded=$(find "$M/files" -name '*.ZIP' | wc -l)
[ "$decoded" -eq "$FILES" ] || { echo "zumbra placed $decoded of $FILES files" >&2; exit 1; }
read -r s_t s_rss < <(best_of "reset_zumbra $M" "$ZUMBRA" /RUN -Sort)
mkdir -p "$M/uudeview"
read -r u_t u_rss < <(best_of "rm -rf $M/uudeview; mkdir -p $M/uudeview" \
  uudeview -i -o -q -p "$M/uudeview/" "$M"/base/*.UUE)
decoded=$(find "$M/uudeview" -type f | wc -l)
[ "$decoded" -eq "$FILES" ] || echo "warning: uudeview wrote $decoded of $FILES files" >&2

# The same run erasing: the placed files are synced before their sections go.
cp -r "$M/base" "$M/base.keep"
# The copy is written back first: a base the scanner filled is on the disk
# long before the run, and its writeback is no cost of the run.
erase_prepare="reset_zumbra $M; rm -rf $M/base; cp -r $M/base.keep $M/base; sync; warm $M/base"
read -r e_t e_rss < <(best_of "$erase_prepare" "$ZUMBRA" /RUN '-$E+')
# What the deletes alone cost, to tell them from the syncs.
rm_t=$( { eval "$erase_prepare"; /usr/bin/time -f "%e" rm -f "$M"/base/*; } 2>&1 | tail -1)
rm -rf "$M/base"; mv "$M/base.keep" "$M/base"

read -r f_t f_rss < <(best_of "reset_floor $M" \
  "$FLOOR" "$M/base" "$M/floor/temp" "$M/floor/files" "$M/floor/dupes")
reset_zumbra "$M"
z_calls=$(syscalls "$ZUMBRA" /RUN)
z_table=$(syscall_table)
for f in "$M"/files/*.ZIP; do
  cmp -s "$f" "$M/floor/files/${f##*/}" || { echo "the floor's ${f##*/} differs" >&2; exit 1; }
done
reset_floor "$M"
f_calls=$(syscalls "$FLOOR" "$M/base" "$M/floor/temp" "$M/floor/files" "$M/floor/dupes")

printf '  zumbra /RUN          %7.3f s  peak RSS %6d KB\n' "$z_t" "$z_rss"
printf '  zumbra /RUN -Sort    %7.3f s  peak RSS %6d KB\n' "$s_t" "$s_rss"
printf '  floor                %7.3f s  peak RSS %6d KB\n' "$f_t" "$f_rss"
printf '  uudeview -i -o -q -p %7.3f s  peak RSS %6d KB\n' "$u_t" "$u_rss"
printf '  ratio zumbra/floor: %s (goal at most 2.0, aim 1.5)\n' "$(ratio "$z_t" "$f_t")"
printf '  ratio zumbra/uudeview: %s (goal at most 0.15)\n' "$(ratio "$z_t" "$u_t")"
printf '  system calls per file: zumbra %s, floor %s (goal at most 60)\n' \
  "$(ratio "$z_calls" "$FILES")" "$(ratio "$f_calls" "$FILES")"
echo "  zumbra's calls by kind (strace -c -f; calls, errors):"
echo "$z_table" | awk -v n="$FILES" '{ e = ($5 ~ /^[0-9]+$/) ? $5 : 0; printf "    %-14s %7d calls %6.1f per file, %d failed\n", $NF, $4, $4 / n, e }'
printf '  zumbra /RUN $E+      %7.3f s  (erasing: placed files synced in groups, then erased)\n' "$e_t"
printf '  ratio erasing/not erasing: %s (goal at most 1.5)\n' "$(ratio "$e_t" "$z_t")"
printf '  of which deletes     %7.3f s  (rm of the same files), syncs about %.2f s\n' "$rm_t" \
  "$(awk "BEGIN{print $e_t - $z_t - $rm_t}")"

# --- 2. One 64 MB file ----------------------------------------------------------------

make_home "$B"
warm "$B/base"
export ZUMBRA_HOME="$B/home"
cat "$B/big.uue" > /dev/null
echo
echo "== one 64 MB file in 20 sections"
# The three take turns, one run each per round, so that what the machine
# does meanwhile (the writeback and discards the erasing runs above left,
# other loads) meets all three alike; the best of each counts.
sync
z_t="" d_t="" f_t=""
for _ in $(seq "$RUNS"); do
  read -r t m < <(RUNS=1 best_of "reset_zumbra $B" "$ZUMBRA" /RUN)
  if [ -z "$z_t" ] || awk "BEGIN{exit !($t < $z_t)}"; then z_t=$t; z_rss=$m; fi
  read -r t m < <(RUNS=1 best_of "rm -f $B/uudecode.out" uudecode -o "$B/uudecode.out" "$B/big.uue")
  if [ -z "$d_t" ] || awk "BEGIN{exit !($t < $d_t)}"; then d_t=$t; d_rss=$m; fi
  read -r t m < <(RUNS=1 best_of "reset_floor $B" \
    "$FLOOR" "$B/base" "$B/floor/temp" "$B/floor/files" "$B/floor/dupes")
  if [ -z "$f_t" ] || awk "BEGIN{exit !($t < $f_t)}"; then f_t=$t; f_rss=$m; fi
done
cmp -s "$B/files/BIG.BIN" "$B/big.bin" || { echo "zumbra's BIG.BIN differs" >&2; exit 1; }
cmp -s "$B/uudecode.out" "$B/big.bin" || { echo "uudecode's output differs" >&2; exit 1; }
cmp -s "$B/floor/files/BIG.BIN" "$B/big.bin" || { echo "the floor's BIG.BIN differs" >&2; exit 1; }
printf '  zumbra /RUN          %7.3f s  peak RSS %6d KB\n' "$z_t" "$z_rss"
printf '  floor                %7.3f s  peak RSS %6d KB\n' "$f_t" "$f_rss"
printf '  uudecode             %7.3f s  peak RSS %6d KB\n' "$d_t" "$d_rss"
printf '  ratio zumbra/floor: %s (goal at most 2.0, aim 1.5)\n' "$(ratio "$z_t" "$f_t")"
printf '  ratio zumbra/uudecode: %s (goal at most 0.30)\n' "$(ratio "$z_t" "$d_t")"
echo
echo "Goals for peak RSS: under 32768 KB for the 64 MB file, under 65536 KB for the"
echo "$FILES-file base with -Sort (both with an empty dupe base)."
