#!/usr/bin/env bash
# The Debian source and binary packages as a Debian build makes them:
#   - the versions agree: the CMake project, CHANGELOG and debian/changelog
#     (which is the CHANGELOG, byte for byte);
#   - `make dist`'s tarball of HEAD is the same bytes when made twice;
#   - dpkg-buildpackage -us -uc builds twice from that tarball, at two paths,
#     under umask 0022 with the build's own tests (dh_auto_test) and under
#     umask 0002 without them (as nobody when run as root, so an ordinary
#     user's build is the one compared); both give the same .deb, .dsc and
#     source tarball, and lintian --pedantic finds nothing in either;
#   - unpacked, the package holds what a user gets: the program answers
#     --version, a verified day in a pseudo-terminal ends 0 (and 3 with a powl
#     that errs), the manual pages render, the documents are there;
#   - installed with dpkg into a scratch root laid out as Debian 12's (/lib a
#     link to usr/lib, the systemd directories owned by another package), then
#     purged: dpkg warns of nothing and the other package's files stay;
#   - an install right after building only the program finds what it installs.
# Usage: package_test.sh <source root>
set -euo pipefail

root=$(cd "${1:?usage: $0 <source root>}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Everything below runs from the scratch directory: lintian and the builds run
# as nobody, who may not enter the caller's working directory (a clone in
# root's 0700 home).
chmod 755 "$scratch"
cd "$scratch"

fail() { echo "package_test: $*" >&2; exit 1; }

# As root, the unprivileged steps run as nobody; otherwise as the caller.
as_user=()
if [[ $(id -u) -eq 0 ]]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch"); fi

version=$(sed -n 's/^project(kaldo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n "$version" ]] || fail "no project version in $root/CMakeLists.txt"
changelog_version=$(dpkg-parsechangelog -l "$root/CHANGELOG" -S Version)
[[ "$changelog_version" == "$version" ]] || fail "CHANGELOG's latest entry is $changelog_version, the project is $version"
cmp "$root/CHANGELOG" "$root/debian/changelog" >&2 \
  || fail "debian/changelog is not the CHANGELOG: copy it (cp CHANGELOG debian/changelog)"
arch=$(dpkg --print-architecture)

# The release tarball: the same bytes from one commit, the tree under kaldo-VERSION/.
"$root/tools/dist.sh" "$scratch/dist1" >/dev/null 2>"$scratch/dist.log" || { cat "$scratch/dist.log" >&2; fail "make dist failed"; }
sleep 1.1
"$root/tools/dist.sh" "$scratch/dist2" >/dev/null 2>>"$scratch/dist.log" || { cat "$scratch/dist.log" >&2; fail "make dist failed"; }
cmp "$scratch/dist1/kaldo-$version.tar.gz" "$scratch/dist2/kaldo-$version.tar.gz" >&2 || fail "two make dist of one commit differ"
members=$(tar -tzf "$scratch/dist1/kaldo-$version.tar.gz")
for member in CMakeLists.txt debian/control debian/rules KALDO.TXT; do
  grep -qx "kaldo-$version/$member" <<<"$members" || fail "the release tarball has no $member"
done

# The packages are built from the work tree's tarball, so an uncommitted change is tested too.
"$root/tools/dist.sh" --work-tree "$scratch/tree" >/dev/null 2>>"$scratch/dist.log" || fail "dist --work-tree failed"
chmod -R a+rX "$scratch/tree"

# build NAME UMASK [dpkg-buildpackage options]: unpacks the tarball in
# $scratch/NAME and builds there under UMASK; the packages land in $scratch/NAME.
build() {
  local name=$1 mask=$2
  shift 2
  mkdir "$scratch/$name"
  if [[ ${#as_user[@]} -gt 0 ]]; then chown nobody:nogroup "$scratch/$name"; fi
  "${as_user[@]}" sh -c 'umask "$1"; cd "$2" && tar -xzf "$3" && cd "kaldo-$4" && shift 4 && exec dpkg-buildpackage -us -uc -J4 "$@"' \
    build "$mask" "$scratch/$name" "$scratch/tree/kaldo-$version.tar.gz" "$version" "$@" >"$scratch/$name.log" 2>&1 \
    || { tail -n 60 "$scratch/$name.log" >&2; fail "dpkg-buildpackage failed in $name (umask $mask)"; }
}
# The first as a Debian build machine builds, its tests included; the second a
# second later, at another path, under the group-writable umask, without them.
build first 0022
sleep 1.1
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" build second-build-at-another-path 0002 -Pnocheck
grep -q 'dh_auto_test' "$scratch/first.log" || fail "the first build ran no dh_auto_test"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$scratch/first.log" || fail "dh_auto_test ran no test"
grep -q 'e2e *=' "$scratch/first.log" || fail "dh_auto_test ran no end-to-end test"

deb="$scratch/first/kaldo_${version}_$arch.deb"
[[ -f "$deb" ]] || fail "no kaldo_${version}_$arch.deb: $(ls "$scratch/first")"
for file in "kaldo_${version}_$arch.deb" "kaldo_$version.dsc" "kaldo_$version.tar.xz"; do
  cmp "$scratch/first/$file" "$scratch/second-build-at-another-path/$file" >&2 \
    || fail "$file differs between two builds (umask 0022 and 0002, two paths): not reproducible"
done

findings=$("${as_user[@]}" lintian --pedantic -I -E "$scratch/first/kaldo_${version}_$arch.changes" 2>&1) \
  || fail "lintian failed: $findings"
[[ -z "$findings" ]] || fail "lintian --pedantic -I -E reports:
$findings"

# What a user gets, unpacked.
dpkg -x "$deb" "$scratch/unpacked"
package="$scratch/unpacked"
# kaldo carries its watchdog: nothing of it is installed beside the binary.
[[ ! -e "$package/usr/libexec/kaldo" ]] || fail "usr/libexec/kaldo in the package: the watchdog is kaldo's own"
binary="$package/usr/bin/kaldo"
[[ -x "$binary" ]] || fail "no executable usr/bin/kaldo in the package"
answer=$("$binary" --version | head -n 1)
[[ "$answer" == "kaldo $version" ]] || fail "kaldo --version said '$answer', expected 'kaldo $version'"
g++ -shared -fPIC -O2 -o "$scratch/faulty_powl.so" "$root/tests/lab/faulty_powl.cpp" -ldl || fail "faulty powl did not build"
python3 "$root/debian/tests/pty_day.py" --kaldo "$binary" --expect 0 >&2 || fail "the packaged kaldo's verified day did not end 0"
python3 "$root/debian/tests/pty_day.py" --kaldo "$binary" --expect 3 --preload "$scratch/faulty_powl.so" >&2 \
  || fail "the packaged kaldo's verified day with a faulty powl did not end 3"

for name in kaldo kaldo-each-cpu; do
  manual="$package/usr/share/man/man1/$name.1.gz"
  [[ -f "$manual" ]] || fail "no manual page usr/share/man/man1/$name.1.gz"
  page=$(MANWIDTH=80 man -l -P cat "$manual" 2>"$scratch/man.log") || { cat "$scratch/man.log" >&2; fail "man could not render $manual"; }
  grep -q '^NAME' <<<"$page" || fail "the rendered manual page $name has no NAME section"
done

docs="$package/usr/share/doc/kaldo"
head -n 1 "$docs/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "usr/share/doc/kaldo/copyright is not in the machine-readable format"
zcat "$docs/changelog.gz" | cmp - "$root/CHANGELOG" >&2 || fail "usr/share/doc/kaldo/changelog.gz is not the CHANGELOG"
cmp "$docs/KALDO.TXT" "$root/KALDO.TXT" >&2 || fail "usr/share/doc/kaldo/KALDO.TXT, the disclaimer, is not there as shipped"
[[ $(dpkg-deb -f "$deb" Maintainer) == "The kaldo developers <"*">" ]] || fail "the Maintainer does not name the kaldo developers"
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )libc6( |,|$)' <<<"$depends" || fail "Depends '$depends' does not name libc6"
[[ $(dpkg-deb -f "$deb" Package) == kaldo ]] || fail "package name is not kaldo"

# The unit and the generator where this machine's systemd looks for them, as
# the build found them (pkg-config's systemd.pc, or Debian 12's directories).
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || true)
generator_dir=$(pkg-config --variable=systemdsystemgeneratordir systemd 2>/dev/null || true)
[[ -n "$unit_dir" && -n "$generator_dir" ]] || { unit_dir=/lib/systemd/system; generator_dir=/lib/systemd/system-generators; }
for file in usr/bin/kaldo-each-cpu "${unit_dir#/}/kaldo@.service" "${generator_dir#/}/kaldo-burn-in-generator"; do
  [[ -f "$package/$file" ]] || fail "no $file in the package"
done
"$package/usr/bin/kaldo-each-cpu" --help | grep -q '^Usage: kaldo-each-cpu' || fail "kaldo-each-cpu --help gives no usage"
[[ $(dpkg-deb -f "$deb" Recommends) == *tmux* ]] || fail "the package does not recommend tmux for kaldo-each-cpu"

# For the collector: kaldo-report finds its modules under share/kaldo, and the rsyslog examples.
for file in usr/bin/kaldo-report usr/share/kaldo/kaldo_report/main.py usr/share/man/man1/kaldo-report.1.gz \
            usr/share/doc/kaldo/examples/kaldo-forward.conf usr/share/doc/kaldo/examples/kaldo-collector.conf; do
  [[ -f "$package/$file" ]] || fail "no $file in the package"
done
report_check() {  # $1: the installed kaldo-report; one record that passes gives its line and status 0
  local line='event=end seq=1 host=pkg-host instance=0123456789abcdef cpu=0 how=end_moment at=2026-12-25T10:00:00+00:00 errors=0 exit=0'
  printf '%s\n' "$line" | "$1" | grep -q '^pkg-host  0    PASS' || fail "$1 gives no PASS line for a passing record"
  [[ -z $(find "$(dirname "$1")/.." -name __pycache__) ]] || fail "$1 wrote compiled modules beside its own"
}
report_check "$package/usr/bin/kaldo-report"
grep -Eq '(^|, )python3( |,|$)' <<<"$depends" || fail "Depends '$depends' does not name python3 for kaldo-report"

# Installed and purged with dpkg in a scratch root laid out as this machine
# is: merged /usr, and a stand-in package that owns every directory of the
# package which this machine's dpkg knows another owner of, with a file in
# each systemd directory (as systemd has). A package that names a shared
# directory by another path than its owner does (/usr/lib/systemd/... where
# Debian 12's systemd has /lib/systemd/...) is its only owner to dpkg, which
# then tries to remove it at the purge and warns that it is not empty.
if [[ $(id -u) -eq 0 ]]; then
  system="$scratch/system"
  mkdir -p "$system/usr/lib" "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/stand-in/DEBIAN"
  ln -s usr/lib "$system/lib"
  touch "$system/var/lib/dpkg/status"
  while read -r directory; do
    directory=${directory#.}
    [[ -n "$directory" && "$directory" != / ]] || continue
    if dpkg -S "${directory%/}" >/dev/null 2>&1; then mkdir -p "$system/stand-in$directory"; fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep '/$')
  mkdir -p "$system/stand-in/${unit_dir#/}" "$system/stand-in/${generator_dir#/}"
  echo "[Unit]" >"$system/stand-in/${unit_dir#/}/stand-in.service"
  printf '#!/bin/sh\n' >"$system/stand-in/${generator_dir#/}/stand-in-generator"
  printf 'Package: kaldo-test-stand-in\nVersion: 1\nArchitecture: all\nMaintainer: kaldo tests <tests@kaldo.example>\nDescription: stand-in\n' \
    >"$system/stand-in/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$system/stand-in" "$scratch/stand-in.deb" >/dev/null
  dpkg_here=(dpkg --root="$system" --force-depends --log=/dev/null)
  "${dpkg_here[@]}" -i "$scratch/stand-in.deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i of the stand-in failed"; }
  "${dpkg_here[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i kaldo failed"; }
  [[ -x "$system/usr/bin/kaldo" ]] || fail "dpkg -i put no usr/bin/kaldo into the scratch root"
  "${dpkg_here[@]}" --purge kaldo >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge kaldo failed"; }
  if grep -i 'warning' "$scratch/dpkg.log" >&2; then fail "dpkg --purge kaldo warned (above)"; fi
  for file in "${unit_dir#/}/stand-in.service" "${generator_dir#/}/stand-in-generator"; do
    [[ -f "$system/$file" ]] || fail "the purge took the other package's $file"
  done
  [[ ! -e "$system/usr/bin/kaldo" && ! -e "$system/${unit_dir#/}/kaldo@.service" ]] || fail "the purge left kaldo's files"
else
  echo "package_test: dpkg --root install and purge skipped: needs root" >&2
fi

# `make build` builds only the kaldo target; an install right after it must
# find everything it installs, under the prefix it is given, with the same
# modes under any umask.
tree="$scratch/program-only"
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF >"$tree.configure.log" 2>&1 \
  || { cat "$tree.configure.log" >&2; fail "configure failed"; }
cmake --build "$tree" -j 4 --target kaldo >"$tree.build.log" 2>&1 || { cat "$tree.build.log" >&2; fail "build failed"; }
(umask 0002 && DESTDIR="$scratch/staged" cmake --install "$tree" --prefix /opt/kaldo) >"$tree.install.log" 2>&1 \
  || { cat "$tree.install.log" >&2; fail "cmake --install failed after building only the program"; }
for file in bin/kaldo share/man/man1/kaldo.1.gz share/doc/kaldo/copyright share/doc/kaldo/changelog.gz share/doc/kaldo/KALDO.TXT; do
  [[ -f "$scratch/staged/opt/kaldo/$file" ]] || fail "cmake --install did not install $file under DESTDIR and the prefix"
done
report_check "$scratch/staged/opt/kaldo/bin/kaldo-report"
[[ -f "$tree/KALDO.TXT" ]] || fail "no KALDO.TXT beside the binary in the build tree"
loose=$(find "$scratch/staged" -perm /022 ! -type l)
[[ -z "$loose" ]] || fail "cmake --install under umask 0002 made group- or world-writable paths: $loose"

echo "package_test: kaldo_${version}_$arch.deb ok (Depends: $depends)"
