#!/usr/bin/env bash
# What archives cost a whole `zumbra /RUN`: FILE_ID.DIZ (DIZINFO) and
# repacking, each against the archiver's own time.
#
#  1. FILE_ID.DIZ: a base of FILES (default 2,000) ZIP archives of about
#     60 KB in 3 sections, each holding a FILE_ID.DIZ, decoded with the
#     dupe check and FILES.BBS on, with DIZINFO off and with it on (the
#     unzip of examples/home/COMPRESS.LST). Against them: the configured
#     unpacker run once per placed archive by a plain shell loop (which
#     starts unzip itself, no shell per archive), into a fresh directory.
#     The system's own cost above the unpacker's is (on - off - loop) / on;
#     goal: under 10% of the run.
#  2. Repacking: a base of REPACK_FILES (default 500) ARJ archives, decoded
#     without a repacker and with the sample repacker
#     (examples/home/repack-to-zip, into ZIP), against the repacker run
#     once per decoded archive by a plain shell loop. Same goal.
#
# Each run is on a warm page cache; the best of RUNS (default 3) counts.
# The archives' contents are pseudo-random (stored, so every byte is
# checked by the archivers) and the same in every run.
#
# Usage: bench/archives.sh [WORKDIR]   (default: a new directory in /tmp)
# Environment: ZUMBRA (the binary; default: a RelWithDebInfo build in
# build/bench), RUNS, FILES, REPACK_FILES.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip arj p7zip-full time python3

RUNS=${RUNS:-3}
FILES=${FILES:-2000}
REPACK_FILES=${REPACK_FILES:-500}
. bench/lib.sh
build_tools
REPACKER=$PWD/examples/home/repack-to-zip
make_work "${1:-}" archives

# --- The archives and the bases ------------------------------------------------

# KIND (zip or arj), COUNT, DIR: COUNT archives of about 60 KB holding a
# FILE_ID.DIZ and a document, written without the archivers and the clock.
make_archives() {
  python3 - "$@" <<'PY'
import io, os, random, struct, sys, zipfile, zlib
kind, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(out, exist_ok=True)
rng = random.Random(1)

def arj(members):
    when = ((1997 - 1980) << 25) | (3 << 21) | (9 << 16) | (18 << 11) | (49 << 5)
    layout = "<BBBBBBBBIIIIHHBB"
    def header(fields, name):
        basic = fields + name + b"\0\0"
        return b"\x60\xEA" + struct.pack("<H", len(basic)) + basic + \
            struct.pack("<I", zlib.crc32(basic)) + b"\0\0"
    data = header(struct.pack(layout, 30, 11, 1, 0, 0x10, 0, 2, 0, when, when, 0, 0, 0, 0, 0, 0),
                  b"BENCH.ARJ")
    for name, body in members:
        data += header(struct.pack(layout, 30, 11, 1, 0, 0x10, 0, 0, 0, when, len(body), len(body),
                                   zlib.crc32(body), 0, 0x20, 0, 0), name) + body
    return data + b"\x60\xEA\0\0"

for i in range(count):
    diz = (f"Benchmark archive {i:04d}: a tool of the test\r\n"
           "It does nothing at all, but fast.\r\n").encode()
    body = rng.randbytes(rng.randint(54000, 63000))
    name = f"file{i:04d}.{kind}"
    if kind == "zip":
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
            for member, content in (("FILE_ID.DIZ", diz), ("TOOL.DAT", body)):
                info = zipfile.ZipInfo(member, date_time=(1997, 3, 9, 18, 49, 0))
                archive.writestr(info, content)
        data = buffer.getvalue()
    else:
        data = arj([(b"FILE_ID.DIZ", diz), (b"TOOL.DAT", body)])
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
}

# KIND, COUNT, ROOT: the archives and a base of them in ROOT/base.
make_base() {
  local kind=$1 count=$2 root=$3 i=0
  [ -d "$root/base" ] && return
  make_archives "$kind" "$count" "$root/archives"
  mkdir -p "$root/base"
  for f in "$root"/archives/*; do
    "$MAKE_BASE" --name "${f##*/}" --prefix "$(printf 'M%04X' "$i")" --sections 3 \
      --area BENCH.AREA --from Bench --to All --date "2024-01-01 00:00:00" \
      --message $'Hello All!\nCOMMENT Benchmark archive\n\n' \
      --next-message $'Hello All!\nCOMMENT Benchmark archive\n\n' \
      --tearline bench --origin "bench (2:5020/9999)" "$root/base" "$f" >/dev/null
    i=$((i + 1))
  done
}

# --- Helpers -----------------------------------------------------------------------

# Wall time of one run of: prepare-command; command.
time_of() {
  local prepare=$1; shift
  eval "$prepare"
  /usr/bin/time -f "%e" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/stderr.out" || {
    echo "failed: $*" >&2; cat "$WORK/stderr.out" >&2; exit 1; }
  cat "$WORK/time.out"
}
# The smaller of a best time so far (empty: none) and a new one.
pick() { if [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi; }

percent() { awk "BEGIN{printf \"%.1f\", 100 * $1 / $2}"; }

warm() { cat "$1"/* > /dev/null; }

# --- 1. FILE_ID.DIZ ------------------------------------------------------------------

D=$WORK/diz
make_base zip "$FILES" "$D"
warm "$D/base"
cp examples/home/COMPRESS.LST "$D/home.lst"
echo
echo "== $FILES ZIP archives of ~60 KB in 3 sections, each with a FILE_ID.DIZ"
# The unpacker alone, started by the loop itself (no shell in front of
# it), its output to /dev/null, into a directory of its own per archive
# (unzip makes it). A shell in front of the archiver is the system's own
# cost.
unpack_loop() {
  local n=0
  for f in "$D"/files/*.ZIP; do
    n=$((n + 1))
    unzip >/dev/null -o -j -qq -C "$f" FILE_ID.DIZ -d "$WORK/unpacked/$n/"
  done
}
export -f unpack_loop
export D WORK
# Rounds of the three in turn, so that a machine whose load changes meets
# all three alike; the best of each counts.
off_t="" on_t="" loop_t=""
for _ in $(seq "$RUNS"); do
  make_home "$D" "DIZINFO NO"
  off_t=$(pick "$off_t" "$(time_of "reset_zumbra $D" env ZUMBRA_HOME="$D/home" "$ZUMBRA" /RUN -Quiet)")
  make_home "$D" "DIZINFO YES" "COMPRESSFILE $D/home.lst"
  on_t=$(pick "$on_t" "$(time_of "reset_zumbra $D" env ZUMBRA_HOME="$D/home" "$ZUMBRA" /RUN -Quiet)")
  listed=$(grep -c '^FILE....\.ZIP *Benchmark archive' "$D/files/FILES.BBS" || true)
  [ "$listed" -eq "$FILES" ] || { echo "FILE_ID.DIZ listed for $listed of $FILES files" >&2; exit 1; }
  loop_t=$(pick "$loop_t" "$(time_of "rm -rf $WORK/unpacked; mkdir $WORK/unpacked" bash -c unpack_loop)")
done
own=$(awk "BEGIN{print $on_t - $off_t - $loop_t}")
printf '  zumbra /RUN, DIZINFO NO   %6.2f s\n' "$off_t"
printf '  zumbra /RUN, DIZINFO YES  %6.2f s  (%s x)\n' "$on_t" "$(ratio "$on_t" "$off_t")"
printf '  unzip per archive, loop   %6.2f s\n' "$loop_t"
printf '  own cost of DIZINFO: %.2f s, %s%% of the run (goal under 10%%)\n' "$own" \
  "$(percent "$own" "$on_t")"

# --- 2. Repacking ----------------------------------------------------------------------

R=$WORK/repack
make_base arj "$REPACK_FILES" "$R"
warm "$R/base"
cp "$REPACKER" "$R/repack-to-zip"
cat > "$R/repack.lst" <<LST
ARCHIVER ZIP DEFAULT
  UNPACK unzip -o -j -qq -C %s %z -d %d
  PACK   zip -j -q %s %d
  REPACK ./repack-to-zip %d
END
LST
grep -v '^  REPACK' "$R/repack.lst" > "$R/plain.lst"
echo
echo "== $REPACK_FILES ARJ archives of ~60 KB in 3 sections, repacked into ZIP"
# The repacker alone, started by the loop itself, on copies of the
# decoded archives.
repack_loop() {
  for f in "$WORK"/repacked/*.arj; do
    "$R/repack-to-zip" >/dev/null "$f"
  done
}
export -f repack_loop
export R
off_t="" on_t="" loop_t=""
for _ in $(seq "$RUNS"); do
  # No file list: FILE_ID.DIZ is not taken, only the repacking differs.
  make_home "$R" "DIZINFO YES" "UPDATEFILESBBS NO" "COMPRESSFILE $R/plain.lst"
  off_t=$(pick "$off_t" "$(time_of "reset_zumbra $R" env ZUMBRA_HOME="$R/home" "$ZUMBRA" /RUN -Quiet)")
  make_home "$R" "DIZINFO YES" "UPDATEFILESBBS NO" "COMPRESSFILE $R/repack.lst"
  on_t=$(pick "$on_t" "$(time_of "reset_zumbra $R" env ZUMBRA_HOME="$R/home" "$ZUMBRA" /RUN -Quiet)")
  zips=$(find "$R/files" -name '*.ZIP' | wc -l)
  [ "$zips" -eq "$REPACK_FILES" ] || { echo "repacked $zips of $REPACK_FILES files" >&2; exit 1; }
  loop_t=$(pick "$loop_t" "$(time_of "rm -rf $WORK/repacked; mkdir $WORK/repacked; cp $R/archives/* $WORK/repacked/" bash -c repack_loop)")
done
own=$(awk "BEGIN{print $on_t - $off_t - $loop_t}")
printf '  zumbra /RUN, no repacker  %6.2f s\n' "$off_t"
printf '  zumbra /RUN, repacking    %6.2f s  (%s x)\n' "$on_t" "$(ratio "$on_t" "$off_t")"
printf '  repacker per archive      %6.2f s\n' "$loop_t"
printf '  own cost of repacking: %.2f s, %s%% of the run (goal under 10%%)\n' "$own" \
  "$(percent "$own" "$on_t")"
