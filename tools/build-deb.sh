#!/usr/bin/env bash
# Builds the Debian source and binary packages the way a Debian build does,
# from the release tarball of the work tree (tools/dist.sh --work-tree):
# unpacks it in OUTDIR/kaldo-VERSION and runs dpkg-buildpackage -us -uc
# there, so that the packages land in OUTDIR and nothing is written beside
# the checkout. Further arguments go to dpkg-buildpackage (e.g. -b, -Pnocheck).
# Usage: build-deb.sh OUTDIR [dpkg-buildpackage options]
set -euo pipefail

out=${1:?usage: $0 OUTDIR [dpkg-buildpackage options]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
tarball=$("$root/tools/dist.sh" --work-tree "$out")
source_dir="${tarball%.tar.gz}"
rm -rf "$source_dir"
tar -xzf "$tarball" -C "$(dirname "$tarball")"
cd "$source_dir"
dpkg-buildpackage -us -uc "$@"
