#!/usr/bin/env bash
# A check by hand, not a test: the README's two commands on a fresh minimal
# Debian 12, as a new user would run them. Makes a minbase bookworm chroot
# with debootstrap, installs only git and make in it, clones this repository
# from a bundle of HEAD, and runs `make test` and `make run` there (the
# program in a pseudo-terminal under script(1): the status screen, F10, 1, its
# exit status and the terminal's modes given back), as root in /root or as an
# ordinary user with sudo. It times `make test` and counts what it installed
# (packages, download size).
#
# Usage (as root):
#   tools/chroot-check.sh [--syslog] [--package] DIR [root|user] [JOBS]
# DIR is a directory for the chroot (made with debootstrap when it has no
# system yet; a system already there is copied from DIR/base, so each check
# starts from the same fresh one). The log is DIR/check-MODE.log.
#
# The chroot's /dev is its own (a tmpfs with debootstrap's device nodes, its
# own devpts and /dev/shm), not the host's bound in: the host's /dev/log,
# there or not, stays out of the check, and a system log started in the
# chroot does not become the host's.
#
# --syslog: a system log listens on the chroot's /dev/log while the commands
# run, as on a booted machine: Debian's rsyslog, installed in the chroot after
# git and make and started there with Debian's own configuration but the
# kernel's log (imklog would read the host's /proc/kmsg). A real daemon
# rather than a socket of our own, because it is what a machine has: it reads
# every datagram and writes /var/log/syslog, so a test that sent records to
# the machine's log would show there (the check counts kaldo's lines).
#
# --package: afterwards, as the ordinary user (user mode only), the Debian
# source and binary packages from the release tarball, twice in two
# directories of the user's home (kept for a look after the check), compared
# byte for byte; lintian --pedantic on both; then, as
# root, the package's autopkgtest against the built .changes with the null
# runner (the autopkgtest package is installed for this check only: no test
# of `make test` uses it).
set -euo pipefail

syslog=no
package=no
while [[ ${1:-} == --* ]]; do
  case $1 in
    --syslog) syslog=yes ;;
    --package) package=yes ;;
    *) echo "chroot-check: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
dir=${1:?usage: $0 [--syslog] [--package] DIR [root|user] [JOBS]}
mode=${2:-root}
jobs=${3:-4}
[[ $mode == root || $mode == user ]] || { echo "chroot-check: mode is root or user, not $mode" >&2; exit 2; }
[[ $package == no || $mode == user ]] || { echo "chroot-check: --package needs user mode" >&2; exit 2; }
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
syslog_pid=
cleanup() {
  local i
  # The chroot's system log, by its process id (same PID namespace as ours).
  [[ -z $syslog_pid ]] || kill "$syslog_pid" 2>/dev/null || true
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
# The chroot's own /dev: debootstrap's nodes (null, zero, full, random,
# urandom, tty, console), its own pseudo-terminals and shared memory.
mount_at dev -t tmpfs -o mode=755 kaldo-check-dev
cp -a "$dir/base/dev/." "$root/dev/"
mount_at dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts
ln -sf pts/ptmx "$root/dev/ptmx"
mount_at dev/shm -t tmpfs -o mode=1777 tmpfs
mount_at run -t tmpfs tmpfs
mount_at tmp -t tmpfs -o mode=1777 tmpfs

git -C "$source_root" bundle create "$root/root/kaldo.bundle" HEAD >/dev/null 2>&1
log="$dir/check-$mode.log"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=xterm LANG=C.UTF-8 "$@"; }
as_user() { in_root su - tester -c "$1"; }
packages() { in_root dpkg-query -W -f='${Package}\n' | wc -l; }
cache_mb() { du -sm "$root/var/cache/apt/archives" | cut -f1; }

# What a new user has: git and make, nothing else.
in_root apt-get update -qq
in_root apt-get install -y -qq git make >/dev/null
fresh=$(packages)

if [[ $syslog == yes ]]; then
  in_root apt-get clean
  in_root apt-get install -y -qq --no-install-recommends rsyslog >/dev/null
  syslog_packages=$(($(packages) - fresh))
  syslog_mb=$(cache_mb)
  sed '/imklog/d' "$root/etc/rsyslog.conf" >"$root/etc/rsyslog-check.conf"
  in_root rsyslogd -f /etc/rsyslog-check.conf -i /run/rsyslogd.pid
  for _ in $(seq 50); do [[ -S $root/dev/log && -s $root/run/rsyslogd.pid ]] && break; sleep 0.1; done
  syslog_pid=$(cat "$root/run/rsyslogd.pid")
  in_root logger -t chroot-check "the system log listens"
  for _ in $(seq 50); do grep -q "chroot-check.*the system log listens" "$root/var/log/syslog" 2>/dev/null && break; sleep 0.1; done
  grep -q "chroot-check.*the system log listens" "$root/var/log/syslog" ||
    { echo "chroot-check: rsyslogd in the chroot does not log what /dev/log gets" >&2; exit 1; }
fi

if [[ $mode == root ]]; then
  in_root sh -c 'cd /root && git clone -q kaldo.bundle kaldo && chmod 700 /root'
  work=/root/kaldo
else
  in_root apt-get install -y -qq sudo >/dev/null
  in_root useradd -m -s /bin/bash tester
  in_root sh -c 'echo "tester ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/tester && chmod 440 /etc/sudoers.d/tester'
  cp "$root/root/kaldo.bundle" "$root/home/tester/"
  as_user 'git clone -q kaldo.bundle kaldo'
  work=/home/tester/kaldo
fi
before=$(packages)
in_root apt-get clean

run_make() {  # run_make TARGET: as the check's user, in its clone
  if [[ $mode == root ]]; then
    in_root sh -c "cd $work && make $1 JOBS=$jobs"
  else
    as_user "cd $work && make $1 JOBS=$jobs"
  fi
}

# make run in a pseudo-terminal of 80x25 under script(1): waits for the status
# screen, sends F10 (as xterm sends it), waits for the menu, sends 1. Passes
# when make run ends 0 within the time and the terminal's modes after are
# those before.
make_run_in_terminal() {
  local shell="stty rows 25 cols 80; stty -g >/tmp/run.before; make run JOBS=$jobs; s=\$?; stty -g >/tmp/run.after; exit \$s"
  local tty_command="cd $work && rm -f /tmp/run.keys /tmp/run.typescript && mkfifo /tmp/run.keys || exit 1
    ( exec 3>/tmp/run.keys
      for i in \$(seq 9000); do grep -q 'Current Pass' /tmp/run.typescript 2>/dev/null && break; sleep 0.1; done
      sleep 1; printf '\\033[21~' >&3
      for i in \$(seq 100); do grep -q 'exit to DOS prompt' /tmp/run.typescript && break; sleep 0.1; done
      sleep 0.5; printf 1 >&3; sleep 5 ) &
    feeder=\$!
    TERM=xterm timeout 1200 script -qfec '$shell' /tmp/run.typescript </tmp/run.keys >/dev/null; s=\$?
    kill \$feeder 2>/dev/null; wait; exit \$s"
  local status
  set +e
  if [[ $mode == root ]]; then in_root sh -c "$tty_command"; else as_user "$tty_command"; fi
  status=$?
  set -e
  echo "-- make run in a pseudo-terminal: status $status (0: the menu's exit through make)"
  grep -q 'KALDO Burn-In Test Program' "$root/tmp/run.typescript" && echo "   the status screen was shown" ||
    echo "   NO status screen"
  grep -q 'exit to DOS prompt' "$root/tmp/run.typescript" && echo "   the menu was shown after F10" || echo "   NO menu"
  cmp -s "$root/tmp/run.before" "$root/tmp/run.after" && echo "   the terminal's modes after are those before" ||
    echo "   the terminal's modes DIFFER after"
  sed "/^Script done/d" "$root/tmp/run.typescript" | tail -c 64 | grep -aq $'\e\[?25h' && echo "   the cursor shown again at the end" ||
    echo "   NO cursor shown at the end"
}

{
  echo "== $(date -u +%FT%TZ) mode=$mode jobs=$jobs syslog=$syslog on $(nproc) CPUs: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n1)"
  echo "== $fresh packages with git and make"
  [[ $syslog == no ]] ||
    echo "== the system log: rsyslog and $((syslog_packages - 1)) packages it needs, $syslog_mb MB; rsyslogd $syslog_pid listens on /dev/log"
  echo "== $before packages before make"
  if [[ $mode == user ]]; then
    # An ordinary user is told what to install; the check installs it as told, with sudo.
    for target in run test; do
      set +e
      out=$(run_make "$target" </dev/null 2>&1)
      status=$?
      set -e
      echo "-- make $target as tester (status $status), last lines:"
      tail -n 3 <<<"$out"
      command=$(sed -n 's/^install them with: //p' <<<"$out")
      if [[ -n "$command" ]]; then
        echo "-- running what the user was told: $command"
        as_user "$command -y -qq" >/dev/null
      fi
      [[ $target == test ]] || make_run_in_terminal
    done
  fi
  start=$(date +%s)
  set +e
  run_make test
  status=$?
  set -e
  end=$(date +%s)
  after=$(packages)
  echo "== make test: status $status in $((end - start)) s; packages $before -> $after ($((after - before)) installed, $((after - fresh)) since git and make)"
  echo "== downloaded into the apt cache: $(cache_mb) MB"
  echo "== installed size of all packages: $(in_root dpkg-query -W -f='${Installed-Size}\n' | awk '{s += $1} END {printf "%.1f GiB", s / 1048576}')"
  [[ $mode == user ]] || make_run_in_terminal
  if [[ $syslog == yes ]]; then
    kill -0 "$syslog_pid" 2>/dev/null && echo "== rsyslogd $syslog_pid still listening" || echo "== rsyslogd $syslog_pid GONE"
    echo "== lines from kaldo in the chroot's /var/log/syslog: $(grep -c ' kaldo\[' "$root/var/log/syslog" || true)"
  fi
  if [[ $package == yes ]]; then
    echo "-- the Debian packages as tester, twice, in ~/deb1 and ~/deb2"
    cat >"$root/home/tester/package-check.sh" <<'EOF_STEP'
set -e
cd ~/kaldo && make dist >/dev/null && v=$(dpkg-parsechangelog -S Version)
for n in 1 2; do
  rm -rf ~/deb$n && mkdir ~/deb$n && tar -xzf build/kaldo-$v.tar.gz -C ~/deb$n
  start=$(date +%s)
  if ! (cd ~/deb$n/kaldo-$v && dpkg-buildpackage -us -uc -J"$1" >../build.log 2>&1); then
    echo "dpkg-buildpackage $n failed (~/deb$n/build.log):"; grep -a -B2 -A25 '\*\*\*Failed\|FAILED' ~/deb$n/build.log | tail -n 60
    exit 1
  fi
  echo "dpkg-buildpackage $n: $(($(date +%s) - start)) s; $(grep -a 'tests passed' ~/deb$n/build.log)"
done
cd ~/deb1 && for f in *.deb *.dsc *.tar.xz; do
  if cmp -s "$f" ../deb2/"$f"; then echo "same bytes: $f"; else echo "DIFFERENT: $f"; fi
done
echo "lintian --pedantic -I -E on the .changes (source and binary), all it says:"
lintian --pedantic -I -E ~/deb1/kaldo_"$v"_amd64.changes
echo "lintian status $?"
EOF_STEP
    set +e
    as_user "bash ~/package-check.sh $jobs"
    echo "-- dpkg-buildpackage and lintian: status $?"
    in_root apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
    in_root sh -c 'cd /home/tester/deb1 && autopkgtest ./kaldo_*_amd64.changes -- null'
    echo "-- autopkgtest: status $?"
    set -e
  fi
} 2>&1 | tee "$log"
