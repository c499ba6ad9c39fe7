#!/bin/sh
# Appends the decoded file's size, SHA-256 and path to decoded.lst beside
# this script.
ledger="$(dirname "$0")/decoded.lst"
size=$(wc -c < "$1") || exit 1
sum=$(sha256sum < "$1" | cut -d ' ' -f 1) || exit 1
printf '%s %s %s\n' "$size" "$sum" "$1" >> "$ledger"
