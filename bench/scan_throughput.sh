#!/usr/bin/env bash
# Throughput of the scanner and of the whole road (zumbra-scan, then
# zumbra /RUN) against uudeview decoding the same message texts.
#
# The mail: 2,000 files of 55 to 65 KB in 3 sections each, the message
# texts written by zumbra_make_base (bench/make_base.cpp: the headers,
# "sum -r" trailers, tear and origin lines of multi-part posts), wrapped by
# zumbra_make_packets (bench/make_packets.cpp) into type 2+ packets of 300
# messages each, one message per section. Everything lies on a tmpfs
# (/dev/shm unless WORKDIR is given); the scanner makes the section and
# index files of each packet durable by two syncfs of the base (one before
# the indexes go into place, one after; at most 64 indexes per round).
#
# Prints the scan in MB/s of packet data (goal at least 300), the road
# against `uudeview -i -o -q -p DIR` on the message texts as plain files
# (goal at most 0.50), and the scanner's peak RSS on those packets and on
# one packet holding all the mail (goal under 32 MB whatever the packet).
# Each program runs on a warm page cache; the best of RUNS runs counts.
#
# Usage: bench/scan_throughput.sh [WORKDIR]
# Environment: RUNS (default 3), FILES (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" uudeview time

RUNS=${RUNS:-3}
FILES=${FILES:-2000}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBRA_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" \
  --target zumbra zumbra-scan zumbra_make_base zumbra_make_packets >/dev/null
BIN=$PWD/build/bench
WORK=${1:-$(mktemp -d /dev/shm/zumbra-scan-bench-XXXXXX)}
mkdir -p "$WORK"
echo "Work directory: $WORK"

if [ ! -d "$WORK/texts" ]; then
  "$BIN/zumbra_make_base" --files "$FILES" --size 55000-64999 --sections 3 \
    --area BENCH.AREA --name file.zip --prefix M --from Bench --to All \
    --message $'Hello All!\nCOMMENT Benchmark file\n\n' \
    --next-message $'Hello All!\n\n' "$WORK/texts" >/dev/null
  rm -f "$WORK"/texts/*.J01
  mkdir -p "$WORK/in" "$WORK/one"
  "$BIN/zumbra_make_packets" --per-packet 300 "$WORK/in" "$WORK"/texts/*.UUE
  "$BIN/zumbra_make_packets" --per-packet 1000000 "$WORK/one" "$WORK"/texts/*.UUE
fi

home() {
  mkdir -p "$WORK/home" "$WORK/base" "$WORK/files" "$WORK/bad" "$WORK/temp" "$WORK/dupes"
  cat > "$WORK/home/VORLANX.CFG" <<CFG
UUE_PATH $WORK/base
PKT_PATH $WORK/$1
RESULT_PATH $WORK/files
BAD_PATH $WORK/bad
TEMP_PATH $WORK/temp
DUPE_PATH $WORK/dupes
LOGFILE $WORK/zumbra.log
LOGGING NORM
DECODERNAME uudecode
DECODERPARAMS -o %F %S
DUPECHECK MOVE
UPDATEFILESBBS YES
DIZINFO NO
CFG
}
reset() {
  rm -rf "$WORK/base" "$WORK/files" "$WORK/temp" "$WORK/zumbra.log" \
         "$WORK/home/zumbra-scan.state" "$WORK/home/vorlanx.dup" "$WORK/home/vorlanx.dbk"
  mkdir -p "$WORK/base" "$WORK/files" "$WORK/temp"
}
# "seconds kilobytes" of one run of the command.
timed() {
  /usr/bin/time -f "%e %M" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/stderr.out" || {
    echo "failed: $*" >&2; cat "$WORK/stderr.out" >&2; exit 1; }
  cat "$WORK/time.out"
}
less_than() { awk "BEGIN{exit !($1 < $2)}"; }
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

packet_bytes=$(cat "$WORK"/in/*.PKT | wc -c)
cat "$WORK"/in/*.PKT "$WORK"/texts/*.UUE >/dev/null

home in
best_scan="" best_road="" scan_rss=0 run_rss=0
for _ in $(seq "$RUNS"); do
  reset
  read -r s_t s_rss < <(timed env ZUMBRA_HOME="$WORK/home" "$BIN/zumbra-scan" -Quiet)
  read -r r_t r_rss < <(timed env ZUMBRA_HOME="$WORK/home" "$BIN/zumbra" /RUN -Quiet)
  placed=$(find "$WORK/files" -name 'file*.zip' | wc -l)
  [ "$placed" -eq "$FILES" ] || { echo "the road placed $placed of $FILES files" >&2; exit 1; }
  road=$(awk "BEGIN{print $s_t + $r_t}")
  if [ -z "$best_scan" ] || less_than "$s_t" "$best_scan"; then best_scan=$s_t; scan_rss=$s_rss; fi
  if [ -z "$best_road" ] || less_than "$road" "$best_road"; then best_road=$road; run_rss=$r_rss; fi
done
# Every placed file as uudeview decodes it from the plain texts.
best_uv=""
for _ in $(seq "$RUNS"); do
  rm -rf "$WORK/uudeview"; mkdir -p "$WORK/uudeview"
  read -r u_t u_rss < <(timed uudeview -i -o -q -p "$WORK/uudeview/" "$WORK"/texts/*.UUE)
  if [ -z "$best_uv" ] || less_than "$u_t" "$best_uv"; then best_uv=$u_t; fi
done
for f in "$WORK"/uudeview/*; do
  cmp -s "$f" "$WORK/files/${f##*/}" || { echo "${f##*/} differs from uudeview's" >&2; exit 1; }
done

home one
reset
read -r o_t o_rss < <(timed env ZUMBRA_HOME="$WORK/home" "$BIN/zumbra-scan" -Quiet)
one_bytes=$(stat -c %s "$WORK"/one/*.PKT)

mb=$(awk "BEGIN{printf \"%.0f\", $packet_bytes / 1e6}")
printf '== %d files in 3 sections, %s MB of packets (%d packets)\n' "$FILES" "$mb" \
  "$(ls "$WORK"/in | wc -l)"
printf '  zumbra-scan          %6.2f s  %6.0f MB/s  peak RSS %6d KB  (goal at least 300 MB/s)\n' \
  "$best_scan" "$(awk "BEGIN{print $packet_bytes / 1e6 / $best_scan}")" "$scan_rss"
printf '  scan + zumbra /RUN   %6.2f s                peak RSS %6d KB\n' "$best_road" "$run_rss"
printf '  uudeview -i -o -q -p %6.2f s\n' "$best_uv"
printf '  ratio road/uudeview: %s (goal at most 0.50)\n' "$(ratio "$best_road" "$best_uv")"
printf '  one packet of %d MB: zumbra-scan %.2f s, peak RSS %d KB (goal under 32768 KB)\n' \
  "$((one_bytes / 1000000))" "$o_t" "$o_rss"
