#!/usr/bin/env bash
# Prints the time stamp a reproducible build gives its files: the time of the
# last commit, or, outside a git checkout, the date of the latest CHANGELOG
# entry. A SOURCE_DATE_EPOCH already set wins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
  echo "$SOURCE_DATE_EPOCH"
elif stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ -n "$stamp" ]]; then
  echo "$stamp"
else
  dpkg-parsechangelog -l "$root/CHANGELOG" -S Timestamp
fi
