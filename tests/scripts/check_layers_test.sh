#!/usr/bin/env bash
# scripts/check-layers on small trees: passes on includes that point down,
# fails on one that points up, naming the file, line and include.
set -euo pipefail
script="$1/scripts/check-layers"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{app,decode,publish,config,support,output,platform,base}

printf '#include "decode/d.h"\n#include "base/b.h"\n#include <vector>\n' >"$tree/app/a.cpp"
printf '#include "publish/p.h"\n#include "config/c.h"\n' >"$tree/decode/d.cpp"
printf '#include "base/b.h"\n' >"$tree/platform/p.h"
"$script" "$tree" >/dev/null || { echo "FAIL: a tree in order was refused"; exit 1; }

check_refused() {  # FILE TEXT EXPECTED
  printf '%s\n' "$2" >"$tree/$1"
  if out=$("$script" "$tree" 2>&1); then
    echo "FAIL: $1 with '$2' passed"; exit 1
  fi
  grep -qF "$3" <<<"$out" || { echo "FAIL: expected '$3' in: $out"; exit 1; }
  rm "$tree/$1"
}
check_refused support/up.cpp '#include "config/settings.h"' 'support/up.cpp:1: includes "config/settings.h"'
check_refused config/side.h '#include "publish/tic.h"' 'config/side.h:1: includes "publish/tic.h"'
check_refused base/low.cpp '  #  include "platform/platform.h"' 'base/low.cpp:1: includes "platform/platform.h"'
check_refused publish/p.cpp '#include "decode/index_file.h"' 'publish/p.cpp:1'
mkdir "$tree/extra"
check_refused extra/x.cpp '' "folder 'extra' has no place"
echo "check-layers test: ok"
