#!/usr/bin/env bash
# Writes the release tarball OUTDIR/kaldo-VERSION.tar.gz and prints its path:
# `git archive` of HEAD under the folder kaldo-VERSION/, entries owned by root
# with modes 0644 and 0755 whatever git's tar.umask and the user's umask, the
# commit's time on every entry, compressed by gzip -9n (no name, no time
# stamp): one commit always gives the same bytes.
# With --work-tree the tracked files as they are now, uncommitted changes
# included (files not yet added to git are not): what `make deb` and the
# package test build, so a change is packaged before it is committed.
# Usage: dist.sh [--work-tree] OUTDIR
set -euo pipefail

work_tree=false
if [[ ${1:-} == --work-tree ]]; then work_tree=true; shift; fi
out=${1:?usage: $0 [--work-tree] OUTDIR}
root=$(cd "$(dirname "$0")/.." && pwd)

git -C "$root" rev-parse --verify -q HEAD >/dev/null \
  || { echo "dist: $root is not a git checkout with a commit; the tarball is made by git archive" >&2; exit 1; }
version=$(sed -n 's/^project(kaldo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || { echo "dist: no project version in CMakeLists.txt" >&2; exit 1; }

tree=HEAD
if $work_tree; then
  # A commit of the work tree that no branch or stash refers to; empty when clean.
  stashed=$(git -C "$root" stash create)
  [[ -z "$stashed" ]] || tree=$stashed
elif [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
  echo "dist: note: uncommitted changes are not in the tarball (it is made of HEAD)" >&2
fi

mkdir -p "$out"
tarball="$(cd "$out" && pwd)/kaldo-$version.tar.gz"
git -C "$root" -c tar.umask=0022 archive --format=tar --prefix="kaldo-$version/" "$tree" | gzip -9n >"$tarball.new"
mv "$tarball.new" "$tarball"
echo "$tarball"
