#!/usr/bin/env bash
# `cmake --install` of a build into a scratch prefix: the programs stripped,
# the man pages, the examples and the systemd units in place; the man pages
# clean under groff -ww and man's own warnings; the units verified; the
# installed program shows its version and, with no configuration beside it,
# takes the installed home.
# Arguments: the build directory and the project's version. Exit code 77
# (skipped) when a tool it needs is missing.
set -euo pipefail
build="$1"
version="$2"
for tool in cmake readelf groff man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install"; }
rm -f "$prefix.log"

for f in bin/zumbra bin/zumbra-scan share/man/man1/zumbra.1 share/man/man1/zumbra-scan.1 \
  share/man/man5/vorlanx.cfg.5 \
  share/doc/zumbra/examples/home/VORLANX.CFG share/doc/zumbra/examples/base/SOF01.J01 \
  share/doc/zumbra/examples/system/VORLANX.CFG \
  lib/systemd/system/zumbra.service lib/systemd/system/zumbra.timer; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

# Every installed program is stripped: no symbol table, no debug sections.
for program in "$prefix"/bin/*; do
  sections=$(readelf -S -W "$program")
  if grep -qE '\.symtab|\.debug_' <<<"$sections"; then fail "$program is not stripped"; fi
done

# groff exits 0 even with warnings: its standard error must be empty.
# man's own check is the one lintian runs.
for page in "$prefix"/share/man/man*/*; do
  warnings=$(groff -man -ww -z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "groff on $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man on $page: $warnings"
  # The page names the version of the build it came with.
  head -n 1 "$page" | grep -qF "\"zumbra $version\"" || fail "$page names another version"
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q '^NAME' <<<"$rendered" || fail "man -l does not render $page"
done

# The service runs the installed program; both units pass the check (with
# the man pages they name found in the prefix).
grep -qxF "ExecStart=$prefix/bin/zumbra /RUN -Quiet" "$prefix/lib/systemd/system/zumbra.service" \
  || fail "the service does not run $prefix/bin/zumbra"
if command -v systemd-analyze >/dev/null; then
  out=$(MANPATH="$prefix/share/man" systemd-analyze verify \
    "$prefix/lib/systemd/system/zumbra.service" "$prefix/lib/systemd/system/zumbra.timer" 2>&1) \
    || fail "systemd-analyze verify: $out"
else
  echo "note: systemd-analyze is missing, the units were not verified"
fi

out=$("$prefix/bin/zumbra" --version)
[ "$(head -n 1 <<<"$out")" = "zumbra $version" ] || fail "--version says: $out"
# Nothing installed beside the program makes it a home of its own.
out=$(env -u ZUMBRA_HOME ZUMBRA_TEST_ROOT="$prefix/root" "$prefix/bin/zumbra" --help)
grep -qF " Home: installed" <<<"$out" || fail "--help of the installed program: $out"
grep -qF "  configuration  $prefix/root/etc/zumbra/VORLANX.CFG" <<<"$out" || fail "--help: $out"
echo "install test: ok"
