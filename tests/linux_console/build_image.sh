#!/usr/bin/env bash
# Builds what the console test boots: Debian's kernel (fetched once into a
# cache, never installed on this machine) and an initramfs with static
# busybox, the kaldo binary with the libraries it loads, a static probe for
# the keyboard mode, and the guest's /init.
# Usage: build_image.sh KALDO_BINARY CACHE_DIR OUT_DIR
# Prints "kernel=PATH" and "initramfs=PATH" on its last two lines; exits with
# 77 when the kernel package cannot be fetched.
set -euo pipefail

kaldo=${1:?usage: $0 KALDO_BINARY CACHE_DIR OUT_DIR}
cache=${2:?usage: $0 KALDO_BINARY CACHE_DIR OUT_DIR}
out=${3:?usage: $0 KALDO_BINARY CACHE_DIR OUT_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() { echo "build_image: $*" >&2; exit 1; }
# The kernel cannot be had (no package registry, offline): the caller skips.
readonly kUnavailable=77
unavailable() { echo "build_image: $*" >&2; exit "$kUnavailable"; }

[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
busybox=$(command -v busybox || true)
[[ -n "$busybox" ]] || fail "no busybox (tools/install-deps.sh test installs busybox-static)"
file -L "$busybox" | grep -q 'statically linked' || fail "$busybox is not static (install busybox-static)"
command -v g++ >/dev/null || fail "no g++"

# The kernel: the package that linux-image-amd64 depends on, unpacked only for
# its /boot. One fetch at a time, however many tests run in parallel.
fetch_scratch=""
trap '[[ -z "$fetch_scratch" ]] || rm -rf "$fetch_scratch"' EXIT
fetch_kernel() {
  if [[ -s "$cache/vmlinuz" ]]; then return 0; fi
  local package deb scratch
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)
  if [[ -z "$package" && $(id -u) -eq 0 ]]; then
    apt-get update -qq >&2 || true
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)
  fi
  [[ -n "$package" ]] || unavailable "apt-cache names no kernel package for linux-image-amd64 (run apt-get update)"
  scratch=$(mktemp -d "$cache/fetch.XXXXXX")
  fetch_scratch=$scratch
  chmod 0755 "$scratch"  # apt's download user writes there
  if ! (cd "$scratch" && apt-get download -q "$package" >"$scratch/download.log" 2>&1); then
    # A stale package list names a version the archive no longer has.
    [[ $(id -u) -eq 0 ]] && apt-get update -qq >&2 || true
    (cd "$scratch" && apt-get download -q "$package" >"$scratch/download.log" 2>&1) \
      || unavailable "apt-get download $package failed: $(cat "$scratch/download.log")"
  fi
  deb=$(ls "$scratch"/*.deb | head -n1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$scratch" --wildcards './boot/vmlinuz-*' './boot/config-*'
  local config
  config=$(ls "$scratch"/boot/config-* | head -n1)
  # The guest loads no modules: the keyboard, the VGA console and the serial ports must be built in.
  for option in CONFIG_SERIO_I8042 CONFIG_KEYBOARD_ATKBD CONFIG_VT CONFIG_VGA_CONSOLE CONFIG_SERIAL_8250 \
                CONFIG_SERIAL_8250_CONSOLE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_RD_GZIP; do
    grep -qx "$option=y" "$config" || fail "$package does not have $option built in"
  done
  echo "$package" >"$scratch/version"
  mv "$scratch"/boot/vmlinuz-* "$scratch/vmlinuz.new"
  mv "$scratch/version" "$cache/version"
  mv "$scratch/vmlinuz.new" "$cache/vmlinuz"
}

mkdir -p "$cache" "$out"
cache=$(cd "$cache" && pwd)
out=$(cd "$out" && pwd)
exec 9>"$cache/lock"
flock -w 600 9 || fail "timed out waiting for the kernel cache lock"
fetch_kernel
flock -u 9

root="$out/root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,run,tmp,lib64,lib/x86_64-linux-gnu}
cp "$busybox" "$root/bin/busybox"
cp "$kaldo" "$root/bin/kaldo"
# Alone: kaldo carries its watchdog.
install -m 0755 "$here/init.sh" "$root/init"
g++ -std=c++20 -static -O2 -Wall -Wextra -Werror -o "$root/bin/console_probe" "$here/console_probe.cpp"
g++ -std=c++20 -static -O2 -Wall -Wextra -Werror -o "$root/bin/unit_exec" "$here/unit_exec.cpp"

# The libraries kaldo loads, under the names the loader looks for, and the loader.
while read -r library; do
  [[ -n "$library" ]] || continue
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done < <(ldd "$kaldo" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }')
[[ -e "$root/lib64/ld-linux-x86-64.so.2" ]] || fail "ldd named no dynamic loader for $kaldo"

(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) \
  | gzip -1 >"$out/initramfs.cpio.gz"
echo "kernel=$cache/vmlinuz"
echo "initramfs=$out/initramfs.cpio.gz"
