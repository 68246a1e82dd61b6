#!/usr/bin/env bash
# Takes the two pictures in doc/: the status screen after a few passes
# (doc/screenshot-status.png) and the same screen with the F10 menu up
# (doc/screenshot-menu.png). kaldo runs in an 80x25 xterm on a private X server,
# with the clock set to a fixed start moment so the dates on screen repeat.
# As root it installs the Debian packages it needs; otherwise it names them.
# Usage: tools/screenshots.sh [kaldo binary]   (default: build/release/kaldo, built if missing)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
start_moment="2024-03-15 09:30:00"
run_seconds=3

packages=(xvfb xterm x11-utils xdotool imagemagick faketime fonts-dejavu-core)
"$root/tools/install-deps.sh" packages "${packages[@]}"

kaldo=${1:-$root/build/release/kaldo}
if [[ ! -x "$kaldo" && -z "${1:-}" ]]; then
  cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF
  cmake --build "$root/build/release" -j "$(nproc)" --target kaldo
fi
[[ -x "$kaldo" ]] || { echo "no kaldo binary at $kaldo" >&2; exit 1; }
kaldo=$(cd "$(dirname "$kaldo")" && pwd)/$(basename "$kaldo")

# The first display number that no X server holds.
display_number=90
while [[ -e /tmp/.X$display_number-lock || -e /tmp/.X11-unix/X$display_number ]]; do
  display_number=$((display_number + 1))
done
export DISPLAY=:$display_number

xvfb_pid=""
xterm_pid=""
cleanup() {
  if [[ -n "$xterm_pid" ]]; then kill "$xterm_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not come up on $DISPLAY" >&2; exit 1; }

title="kaldo-screenshot-$$"
# libfaketime preloaded directly: the faketime wrapper can fail on semaphores
# that killed wrappers left behind in /dev/shm.
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
xterm -title "$title" -geometry 80x25 -fa Monospace -fs 12 -bg black -fg grey \
  -e env LD_PRELOAD="$faketime_lib" FAKETIME="@$start_moment" "$kaldo" &
xterm_pid=$!
window=$(xdotool search --sync --name "^$title\$" | head -n 1)

sleep "$run_seconds"
import -window "$window" "$root/doc/screenshot-status.png"

xdotool windowfocus --sync "$window"
xdotool key F10
sleep 1
import -window "$window" "$root/doc/screenshot-menu.png"

# 1 ends kaldo at the top of the next pass, and the xterm closes with it.
xdotool key 1
for _ in $(seq 50); do
  kill -0 "$xterm_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$xterm_pid" 2>/dev/null; then
  echo "kaldo did not end after F10, 1" >&2
  exit 1
fi
wait "$xterm_pid" || true
xterm_pid=""
echo "wrote doc/screenshot-status.png and doc/screenshot-menu.png"
