#!/bin/sh
# Tests a decoded ZIP archive quietly: the exit status (0 good, else the
# status of unzip) goes into the log as "E/L: ". Skipped without unzip.
command -v unzip >/dev/null 2>&1 || exit 0
exec unzip -tqq "$1"
