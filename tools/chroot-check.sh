#!/usr/bin/env bash
# A check by hand, not a test: the README's two commands on a fresh minimal
# Debian 12, as a new user would run them. Makes a minbase bookworm chroot
# with debootstrap, installs only git and make in it, clones this repository
# from a bundle of HEAD, and runs `make run` (up to the start of the program)
# and `make test` there, as root in /root or as an ordinary user with sudo.
# It times `make test` and counts what it installed (packages, download size).
#
# Usage (as root):
#   tools/chroot-check.sh DIR [root|user] [JOBS]
# DIR is a directory for the chroot (made with debootstrap when it has no
# system yet; a system already there is copied from DIR/base, so each check
# starts from the same fresh one). The log is DIR/check-MODE.log.
set -euo pipefail

dir=${1:?usage: $0 DIR [root|user] [JOBS]}
mode=${2:-root}
jobs=${3:-4}
mirror=${KALDO_MIRROR:-http://deb.debian.org/debian}
source_root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "chroot-check: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "chroot-check: apt-get install debootstrap" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [[ ! -x "$dir/base/bin/sh" ]]; then
  debootstrap --variant=minbase bookworm "$dir/base" "$mirror"
  # A fresh installation also has the updates and the security archive.
  cat >"$dir/base/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
fi

root="$dir/$mode"
[[ ! -e "$root" ]] || { echo "chroot-check: $root exists: remove it (after unmounting) for a fresh check" >&2; exit 1; }
cp -a "$dir/base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The host's name resolves in the chroot too (sudo asks).
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"

mounted=()
cleanup() {
  local i
  # Recursively: a test may leave a mount below one of these (ip netns: /run/netns).
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" || true; done
}
trap cleanup EXIT
mount_at() {  # mount_at TARGET MOUNT-ARGS...
  local target="$root/$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_at proc -t proc proc
mount_at sys -t sysfs sysfs
mount_at dev --bind /dev
mount_at dev/pts --bind /dev/pts
mount_at run -t tmpfs tmpfs
mount_at tmp -t tmpfs -o mode=1777 tmpfs

git -C "$source_root" bundle create "$root/root/kaldo.bundle" HEAD >/dev/null 2>&1
log="$dir/check-$mode.log"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=xterm LANG=C.UTF-8 "$@"; }

# What a new user has: git and make, nothing else.
in_root apt-get update -qq
in_root apt-get install -y -qq git make >/dev/null
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)

if [[ $mode == root ]]; then
  in_root sh -c 'cd /root && git clone -q kaldo.bundle kaldo && chmod 700 /root'
  work=/root/kaldo
  as_user=()
else
  in_root apt-get install -y -qq sudo >/dev/null
  in_root useradd -m -s /bin/bash tester
  in_root sh -c 'echo "tester ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/tester && chmod 440 /etc/sudoers.d/tester'
  cp "$root/root/kaldo.bundle" "$root/home/tester/"
  in_root su - tester -c 'git clone -q kaldo.bundle kaldo'
  work=/home/tester/kaldo
  as_user=(su - tester -c)
  before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
fi

run_make() {  # run_make TARGET: as the check's user, in its clone, with a terminal for make run
  if [[ $mode == root ]]; then
    in_root sh -c "cd $work && make $1 JOBS=$jobs"
  else
    in_root su - tester -c "cd $work && make $1 JOBS=$jobs"
  fi
}

{
  echo "== $(date -u +%FT%TZ) mode=$mode jobs=$jobs, $before packages before"
  if [[ $mode == user ]]; then
    # An ordinary user is told what to install; the check installs it as told, with sudo.
    for target in build test; do
      set +e
      out=$(run_make "$target" 2>&1)
      status=$?
      set -e
      echo "-- make $target as tester (status $status), last lines:"
      tail -n 3 <<<"$out"
      command=$(sed -n 's/^install them with: //p' <<<"$out")
      if [[ -n "$command" ]]; then
        echo "-- running what the user was told: $command"
        in_root su - tester -c "$command -y -qq" >/dev/null
      fi
    done
  fi
  in_root apt-get clean
  start=$(date +%s)
  set +e
  run_make test
  status=$?
  set -e
  end=$(date +%s)
  after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
  echo "== make test: status $status in $((end - start)) s; packages $before -> $after"
  echo "== downloaded into the apt cache: $(du -sm "$root/var/cache/apt/archives" | cut -f1) MB"
  if [[ $mode == root ]]; then
    echo "-- make build (what make run does before it starts the program)"
    run_make build >/dev/null && in_root "$work/build/release/kaldo" --version | head -n 1
  fi
} 2>&1 | tee "$log"
