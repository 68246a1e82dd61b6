#!/usr/bin/env bash
# Builds the Debian package twice from clean build trees at two different
# paths, as `make deb` does, and checks that the two files are the same bytes
# and that lintian finds nothing at its pedantic level. Then unpacks it into a
# scratch root and checks what a user gets: the binary answers --version, the
# manual page renders, the documents Debian wants are there, and the package
# declares the C library it links. Last, an install right after building only
# the program.
# Usage: package_test.sh <source root>
set -euo pipefail

root=$(cd "${1:?usage: $0 <source root>}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

version=$(sed -n 's/^project(kaldo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || fail "no project version in $root/CMakeLists.txt"
changelog_version=$(dpkg-parsechangelog -l "$root/CHANGELOG" -S Version)
[[ "$changelog_version" == "$version" ]] || fail "CHANGELOG's latest entry is $changelog_version, the project is $version"

SOURCE_DATE_EPOCH=$("$root/tools/source-date-epoch.sh")
export SOURCE_DATE_EPOCH

# Builds the package in $scratch/$1 and prints the .deb's path.
build_package() {
  local tree="$scratch/$1"
  cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF >"$tree.configure.log" 2>&1 \
    || { cat "$tree.configure.log" >&2; fail "configure failed"; }
  cmake --build "$tree" -j 4 --target package >"$tree.package.log" 2>&1 \
    || { cat "$tree.package.log" >&2; fail "package build failed"; }
  local debs=("$tree"/kaldo_"$version"_*.deb)
  [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one kaldo_${version}_<arch>.deb, found: ${debs[*]}"
  echo "${debs[0]}"
}

deb=$(build_package first)
[[ $(basename "$deb") == "kaldo_${version}_$(dpkg --print-architecture).deb" ]] || fail "unexpected file name $(basename "$deb")"
# A second later, so a time stamp taken from the clock would differ.
sleep 1.1
again=$(build_package second-build-at-another-path)
cmp "$deb" "$again" >&2 || fail "two builds of the same source differ: the package is not reproducible"

# lintian warns when run as root; it needs no privilege, so it runs as nobody.
chmod 755 "$scratch"
lint=(lintian --pedantic -I -E "$deb")
if [[ $(id -u) -eq 0 ]]; then lint=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp "${lint[@]}"); fi
findings=$("${lint[@]}" 2>&1) || fail "lintian failed: $findings"
[[ -z "$findings" ]] || fail "lintian --pedantic -I -E reports:
$findings"

dpkg -x "$deb" "$scratch/root"

# kaldo carries its watchdog: nothing of it is installed beside the binary.
[[ ! -e "$scratch/root/usr/libexec/kaldo" ]] || fail "usr/libexec/kaldo in the package: the watchdog is kaldo's own"
binary="$scratch/root/usr/bin/kaldo"
[[ -x "$binary" ]] || fail "no executable usr/bin/kaldo in the package"
answer=$("$binary" --version | head -n 1)
[[ "$answer" == "kaldo $version" ]] || fail "kaldo --version said '$answer', expected 'kaldo $version'"

pages=("$scratch"/root/usr/share/man/man1/kaldo.1*)
[[ -f "${pages[0]}" ]] || fail "no manual page under usr/share/man/man1"
page=$(MANWIDTH=80 man -l -P cat "${pages[0]}" 2>"$scratch/man.log") || { cat "$scratch/man.log" >&2; fail "man could not render ${pages[0]}"; }
grep -q '^NAME' <<<"$page" || fail "the rendered manual page has no NAME section"
grep -q 'kaldo' <<<"$page" || fail "the rendered manual page does not name kaldo"

docs="$scratch/root/usr/share/doc/kaldo"
head -n 1 "$docs/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "usr/share/doc/kaldo/copyright is not in the machine-readable format"
zcat "$docs/changelog.gz" | cmp - "$root/CHANGELOG" >&2 || fail "usr/share/doc/kaldo/changelog.gz is not the CHANGELOG"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" == "The kaldo developers <"*">" ]] || fail "Maintainer '$maintainer' does not name the kaldo developers"

depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends '$depends' does not name libc6"
[[ $(dpkg-deb -f "$deb" Package) == kaldo ]] || fail "package name is not kaldo"

# Beside kaldo: the per-CPU launcher (which needs tmux) and the console unit with its generator.
for file in usr/bin/kaldo-each-cpu usr/share/man/man1/kaldo-each-cpu.1.gz usr/lib/systemd/system/kaldo@.service \
            usr/lib/systemd/system-generators/kaldo-burn-in-generator; do
  [[ -f "$scratch/root/$file" ]] || fail "no $file in the package"
done
"$scratch/root/usr/bin/kaldo-each-cpu" --help | grep -q '^Usage: kaldo-each-cpu' || fail "kaldo-each-cpu --help gives no usage"
[[ $(dpkg-deb -f "$deb" Recommends) == *tmux* ]] || fail "the package does not recommend tmux for kaldo-each-cpu"

# For the collector: kaldo-report finds its modules under share/kaldo, and the rsyslog examples.
for file in usr/bin/kaldo-report usr/share/kaldo/kaldo_report/main.py usr/share/man/man1/kaldo-report.1.gz \
            usr/share/doc/kaldo/examples/kaldo-forward.conf usr/share/doc/kaldo/examples/kaldo-collector.conf; do
  [[ -f "$scratch/root/$file" ]] || fail "no $file in the package"
done
report_check() {  # $1: the installed kaldo-report; one record that passes gives its line and status 0
  local line='event=end seq=1 host=pkg-host instance=0123456789abcdef cpu=0 how=end_moment at=2026-12-25T10:00:00+00:00 errors=0 exit=0'
  printf '%s\n' "$line" | "$1" | grep -q '^pkg-host  0    PASS' || fail "$1 gives no PASS line for a passing record"
  [[ -z $(find "$(dirname "$1")/.." -name __pycache__) ]] || fail "$1 wrote compiled modules beside its own"
}
report_check "$scratch/root/usr/bin/kaldo-report"
grep -Eq '(^|, )python3( |,|$)' <<<"$depends" || fail "Depends '$depends' does not name python3 for kaldo-report"

# `make build` builds only the kaldo target; an install right after it must
# find everything it installs, under the prefix it is given.
tree="$scratch/program-only"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF >"$tree.configure.log" 2>&1 \
  || { cat "$tree.configure.log" >&2; fail "configure failed"; }
cmake --build "$tree" -j 4 --target kaldo >"$tree.build.log" 2>&1 || { cat "$tree.build.log" >&2; fail "build failed"; }
DESTDIR="$scratch/staged" cmake --install "$tree" --prefix /opt/kaldo >"$tree.install.log" 2>&1 \
  || { cat "$tree.install.log" >&2; fail "cmake --install failed after building only the program"; }
for file in bin/kaldo share/man/man1/kaldo.1.gz share/doc/kaldo/copyright share/doc/kaldo/changelog.gz; do
  [[ -f "$scratch/staged/opt/kaldo/$file" ]] || fail "cmake --install did not install $file under DESTDIR and the prefix"
done
report_check "$scratch/staged/opt/kaldo/bin/kaldo-report"

echo "package_test: $(basename "$deb") ok (Depends: $depends)"
