#!/usr/bin/env bash
# Throughput of a whole `zumbra /RUN` against the usual Linux decoders.
#
#  1. A base of 2,000 files of about 60 KB in 3 sections each, decoded by
#     zumbra with the dupe check and FILES.BBS on, against uudeview decoding
#     the same section files into a directory (uudeview -i -o -q -p DIR ...).
#  2. One 64 MB file in 20 sections, against sharutils uudecode of the same
#     data as one UUE file.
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
ensure_packages "${BUILD_PACKAGES[@]}" sharutils uudeview time python3

RUNS=${RUNS:-3}
FILES=${FILES:-2000}
if [ -z "${ZUMBRA:-}" ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBRA_TESTS=OFF >/dev/null
  cmake --build build/bench -j "$(nproc)" --target zumbra >/dev/null
  ZUMBRA=$PWD/build/bench/zumbra
fi
WORK=${1:-$(mktemp -d "${TMPDIR:-/tmp}/zumbra-bench-XXXXXX")}
mkdir -p "$WORK"
echo "Work directory: $WORK"

# --- The bases -----------------------------------------------------------------

python3 - "$WORK" "$FILES" <<'EOF'
import os, struct, subprocess, sys

work, count = sys.argv[1], int(sys.argv[2])

def bsd_sum(data):
    # The BSD checksum of `sum -r`.
    out = subprocess.run(["sum", "-r"], input=data, check=True, stdout=subprocess.PIPE)
    return int(out.stdout.split()[0])

def text(s):
    b = s.encode()
    return bytes((len(b),)) + b

def write_file(base, prefix, name, data, sections, area):
    lines = subprocess.run(["uuencode", "/dev/stdin", name], input=data, check=True,
                           stdout=subprocess.PIPE).stdout.split(b"\n")
    begin, body = lines[0], lines[1:-3]
    per = (len(body) + sections - 1) // sections
    entries = []
    for s in range(1, sections + 1):
        part = body[(s - 1) * per:s * per]
        out = [b"Hello All!", b"COMMENT Benchmark file %d" % s, b"",
               b"section %d of uuencode 5.25 of file %s    by R.E.M." % (s, name.encode()), b""]
        if s == 1:
            out.append(begin)
        out += part
        if s == sections:
            out += [b"`", b"end", b"sum -r/size 0/0 section (from first encoded line to \"end\")",
                    b"sum -r/size %d/%d entire input file" % (bsd_sum(data), len(data))]
        else:
            out.append(b"sum -r/size 0/0 section (from first encoded line to last encoded line)")
        out += [b"", b"--- bench", b" * Origin: bench (2:5020/9999)", b""]
        section_file = "%s%03d.UUE" % (prefix, s)
        with open(os.path.join(base, section_file), "wb") as f:
            f.write(b"\r\n".join(out))
        entries.append((s, section_file))
    index_name = prefix + ".J01"
    idx = b"\0\0\0\x14"
    for t in (name.upper(), area, index_name, "Bench", "All", "01 Jan 24  00:00:00", name):
        idx += text(t)
    idx += struct.pack("<i", len(entries))
    for number, section_file in entries:
        idx += text(section_file) + struct.pack("<iI", number, 0) + bytes(36) + struct.pack("<i", 0)
    status = bytearray(61)
    status[4:8] = struct.pack("<i", sections)
    idx += bytes(status)
    with open(os.path.join(base, index_name), "wb") as f:
        f.write(idx)

many = os.path.join(work, "many", "base")
if not os.path.isdir(many):
    os.makedirs(many)
    for i in range(count):
        size = 55000 + (i * 7919) % 10000
        data = os.urandom(size)
        write_file(many, "M%04X" % i, "file%04d.zip" % i, data, 3, "BENCH.AREA%d" % (i % 7))
big = os.path.join(work, "big", "base")
if not os.path.isdir(big):
    os.makedirs(big)
    data = os.urandom(64 << 20)
    write_file(big, "BIG00", "big.bin", data, 20, "BENCH.BIG")
    with open(os.path.join(work, "big", "big.bin"), "wb") as f:
        f.write(data)
    subprocess.run("uuencode '%s' big.bin > '%s'" % (os.path.join(work, "big", "big.bin"),
                   os.path.join(work, "big", "big.uue")), shell=True, check=True)
EOF

# --- Helpers -----------------------------------------------------------------------

# Best wall time and its peak RSS of RUNS runs of: prepare-command; command.
# Prints "seconds kilobytes".
best_of() {
  local prepare=$1; shift
  local best="" rss=""
  for _ in $(seq "$RUNS"); do
    eval "$prepare"
    /usr/bin/time -f "%e %M" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/stderr.out" || {
      echo "failed: $*" >&2; cat "$WORK/stderr.out" >&2; exit 1; }
    read -r t m < "$WORK/time.out"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
  done
  echo "$best $rss"
}

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }

# A home for zumbra over the base BASE with results in RESULT.
make_home() {
  local root=$1
  mkdir -p "$root/home" "$root/files" "$root/bad" "$root/temp" "$root/dupes"
  cat > "$root/home/VORLANX.CFG" <<CFG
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
}

reset_zumbra() {
  local root=$1
  rm -rf "$root/files" "$root/temp" "$root/home/vorlanx.dup" "$root/home/vorlanx.dbk" \
         "$root/zumbra.log"
  mkdir -p "$root/files" "$root/temp"
}

warm() { cat "$1"/* > /dev/null; }

# --- 1. 2,000 files -----------------------------------------------------------------

M=$WORK/many
make_home "$M"
warm "$M/base"
echo
echo "== $FILES files of ~60 KB in 3 sections"
read -r z_t z_rss < <(best_of "reset_zumbra $M" env ZUMBRA_HOME="$M/home" "$ZUMBRA" /RUN)
decoded=$(find "$M/files" -name '*.ZIP' | wc -l)
[ "$decoded" -eq "$FILES" ] || { echo "zumbra placed $decoded of $FILES files" >&2; exit 1; }
read -r s_t s_rss < <(best_of "reset_zumbra $M" env ZUMBRA_HOME="$M/home" "$ZUMBRA" /RUN -Sort)
mkdir -p "$M/uudeview"
read -r u_t u_rss < <(best_of "rm -rf $M/uudeview; mkdir -p $M/uudeview" \
  uudeview -i -o -q -p "$M/uudeview/" "$M"/base/*.UUE)
decoded=$(find "$M/uudeview" -type f | wc -l)
[ "$decoded" -eq "$FILES" ] || echo "warning: uudeview wrote $decoded of $FILES files" >&2

# The same run erasing: the placed files are synced before their sections go.
cp -r "$M/base" "$M/base.keep"
erase_prepare="reset_zumbra $M; rm -rf $M/base; cp -r $M/base.keep $M/base; warm $M/base"
read -r e_t e_rss < <(best_of "$erase_prepare" env ZUMBRA_HOME="$M/home" "$ZUMBRA" /RUN '-$E+')
# What the deletes alone cost, to tell them from the syncs.
rm_t=$( { eval "$erase_prepare"; /usr/bin/time -f "%e" rm -f "$M"/base/*; } 2>&1 | tail -1)
rm -rf "$M/base"; mv "$M/base.keep" "$M/base"

printf '  zumbra /RUN          %6.2f s  peak RSS %6d KB\n' "$z_t" "$z_rss"
printf '  zumbra /RUN -Sort    %6.2f s  peak RSS %6d KB\n' "$s_t" "$s_rss"
printf '  uudeview -i -o -q -p %6.2f s  peak RSS %6d KB\n' "$u_t" "$u_rss"
printf '  ratio zumbra/uudeview: %s (goal at most 0.50, aim 0.25)\n' "$(ratio "$z_t" "$u_t")"
printf '  zumbra /RUN $E+      %6.2f s  (erasing, with a file and a directory sync per file)\n' "$e_t"
printf '  of which deletes     %6.2f s  (rm of the same files), syncs about %.2f s\n' "$rm_t" \
  "$(awk "BEGIN{print $e_t - $z_t - $rm_t}")"

# --- 2. One 64 MB file ----------------------------------------------------------------

B=$WORK/big
make_home "$B"
warm "$B/base"
cat "$B/big.uue" > /dev/null
echo
echo "== one 64 MB file in 20 sections"
read -r z_t z_rss < <(best_of "reset_zumbra $B" env ZUMBRA_HOME="$B/home" "$ZUMBRA" /RUN)
cmp -s "$B/files/BIG.BIN" "$B/big.bin" || { echo "zumbra's BIG.BIN differs" >&2; exit 1; }
read -r d_t d_rss < <(best_of "rm -f $B/uudecode.out" uudecode -o "$B/uudecode.out" "$B/big.uue")
cmp -s "$B/uudecode.out" "$B/big.bin" || { echo "uudecode's output differs" >&2; exit 1; }
printf '  zumbra /RUN          %6.2f s  peak RSS %6d KB\n' "$z_t" "$z_rss"
printf '  uudecode             %6.2f s  peak RSS %6d KB\n' "$d_t" "$d_rss"
printf '  ratio zumbra/uudecode: %s (goal at most 0.70, aim 0.50)\n' "$(ratio "$z_t" "$d_t")"
echo
echo "Goals for peak RSS: under 32768 KB for the 64 MB file, under 65536 KB for the"
echo "$FILES-file base with -Sort (both with an empty dupe base)."
