#!/usr/bin/env bash
# Builds the Debian package from a clean build tree, unpacks it into a scratch
# root and checks what a user gets: the binary answers --version, the manual
# page renders, and the package declares the C library it links.
# Usage: package_test.sh <source root>
set -euo pipefail

root=$(cd "${1:?usage: $0 <source root>}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

version=$(sed -n 's/^project(kaldo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || fail "no project version in $root/CMakeLists.txt"

cmake -S "$root" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF >"$scratch/configure.log" 2>&1 \
  || { cat "$scratch/configure.log" >&2; fail "configure failed"; }
cmake --build "$scratch/build" -j "$(nproc)" --target package >"$scratch/package.log" 2>&1 \
  || { cat "$scratch/package.log" >&2; fail "package build failed"; }

debs=("$scratch"/build/kaldo_"$version"_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one kaldo_${version}_<arch>.deb, found: ${debs[*]}"
deb=${debs[0]}
[[ $(basename "$deb") == "kaldo_${version}_$(dpkg --print-architecture).deb" ]] || fail "unexpected file name $(basename "$deb")"

dpkg -x "$deb" "$scratch/root"

binary="$scratch/root/usr/bin/kaldo"
[[ -x "$binary" ]] || fail "no executable usr/bin/kaldo in the package"
answer=$("$binary" --version | head -n 1)
[[ "$answer" == "kaldo $version" ]] || fail "kaldo --version said '$answer', expected 'kaldo $version'"

pages=("$scratch"/root/usr/share/man/man1/kaldo.1*)
[[ -f "${pages[0]}" ]] || fail "no manual page under usr/share/man/man1"
page=$(MANWIDTH=80 man -l -P cat "${pages[0]}" 2>"$scratch/man.log") || { cat "$scratch/man.log" >&2; fail "man could not render ${pages[0]}"; }
grep -q '^NAME' <<<"$page" || fail "the rendered manual page has no NAME section"
grep -q 'kaldo' <<<"$page" || fail "the rendered manual page does not name kaldo"

depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends '$depends' does not name libc6"
[[ $(dpkg-deb -f "$deb" Package) == kaldo ]] || fail "package name is not kaldo"

echo "package_test: $(basename "$deb") ok (Depends: $depends)"
