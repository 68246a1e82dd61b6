#!/usr/bin/env bash
# Makes sure the Debian packages that a make target needs are installed.
# As root it installs what is missing through apt; otherwise it names the
# apt command and fails, changing nothing.
set -euo pipefail

# MPFR (through pkg-config): --verify's reference evaluates the expression
# without the x87 unit.
run_packages=(g++ cmake make pkg-config libmpfr-dev)
# The Debian package (debian/control's Build-Depends but the tests'):
# debhelper and dpkg-dev build it, and dpkg-buildpackage wants
# build-essential besides; pkg-config reads systemd's directories from
# systemd.pc (the systemd package, whose systemd-analyze also checks the
# console unit offline).
deb_packages=("${run_packages[@]}" build-essential debhelper dpkg-dev systemd)
test_packages=("${deb_packages[@]}" libgtest-dev libbenchmark-dev libvterm-dev faketime tmux man-db groff-base
               xvfb xterm x11-utils xdotool kitty fonts-dejavu-core cups-daemon cups-client cups-core-drivers
               psmisc procps)
# libFuzzer: clang, and its runtime, which clang only recommends.
test_packages+=(clang libclang-rt-14-dev)
# The package test checks the packages with lintian, the manual page with mandoc.
test_packages+=(lintian mandoc)
# The lab test: a real rsyslog collector and machines as network namespaces;
# kaldo-report's page opened in a headless browser.
test_packages+=(rsyslog rsyslog-relp iproute2 chromium)
# The Linux console test boots an emulated PC (its kernel is fetched by the
# test); the package test runs a verified day in a pseudo-terminal (python3).
test_packages+=(python3 qemu-system-x86 busybox-static)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  deb) wanted=("${deb_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  packages) shift; wanted=("$@") ;;  # a tool's own list, e.g. tools/screenshots.sh
  *) echo "usage: $0 run|deb|test|packages NAME..." >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "kaldo needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]} ..." >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
