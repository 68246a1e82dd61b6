#!/usr/bin/env bash
# Storms of resizes in tmux, which keeps rows that a shrinking pane pushes out
# of view and pulls them back down when it grows: five storms of 100 resizes a
# second to random sizes, each settling back at 80x25. After each, while the
# menu holds the run still, rows 1 to 24 show the status screen and the menu
# as the model has them, and row 25 holds nothing kaldo painted.
# Usage: resize_storm_test.sh <kaldo binary>
set -euo pipefail

test_name=resize_storm_test
kaldo=${1:?usage: $0 <kaldo binary>}
tmux_socket=""
source "$(dirname "${BASH_SOURCE[0]}")/../support/session.sh"
stop_first() {
  if [[ -n "$tmux_socket" && -S "$tmux_socket" ]]; then tmux -S "$tmux_socket" kill-server 2>/dev/null || true; fi
}

[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
need_tools tmux
session_start

tmux_socket="$scratch/tmux.sock"
printf 'set -g status off\nset -g remain-on-exit on\n' >"$scratch/tmux.conf"
KALDO_BIN=$kaldo env "$session_marker" tmux -S "$tmux_socket" -f "$scratch/tmux.conf" \
  new-session -d -s kaldo -x 80 -y 25 '"$KALDO_BIN"'

show_screen() { tmux -S "$tmux_socket" capture-pane -p -t kaldo; }
send_bytes() { tmux -S "$tmux_socket" send-keys -t kaldo -H "$@"; }
send_f10() { send_bytes 1b 5b 32 31 7e; }
send_text() { tmux -S "$tmux_socket" send-keys -t kaldo -l "$1"; }
row() { sed -n "${1}p" <<<"$2"; }
status_is_up() {
  local screen
  screen=$(show_screen)
  [[ "$(row 20 "$screen")" == "Press the [F10] key for menu" && -z "$(row 21 "$screen")" &&
     "$(row 12 "$screen")" =~ ^"Current Pass:"\ +[1-9] ]]
}
menu_is_up() { [[ "$(show_screen | sed -n 20p)" == "Press: 1. to exit to DOS prompt" ]]; }

# Each row of the status screen with the menu, as a pattern: values vary, and
# a shorter value leaves the end of a longer one behind it, so rows with values
# are known by their label and the value's first character.
forms=(
  '^KALDO Burn-In Test Program v\.1\.21$'
  '^=======================================$'
  '^$'
  '^  Time Start: [0-9]{2}-[0-9]{2}-[0-9]{4}   [0-9]{2}:[0-9]{2}:[0-9]{2}$'
  '^    Time End: [0-9]{2}-[0-9]{2}-[0-9]{4}   [0-9]{2}:[0-9]{2}:[0-9]{2}$'
  '^Current Time: [0-9]{2}-[0-9]{2}-[0-9]{4}   [0-9]{2}:[0-9]{2}:[0-9]{2}$'
  '^Elapsed Time: [0-9]+ hr\(s\)  [0-9]+ min\(s\)  [0-9]+ sec\(s\)'
  '^ {14}[ 0-9.ED+-]+ ?% completed$'
  '^$'
  '^  # of Calcs: [0-9]+  \(completed\)$'
  '^  Calc\. Rate: [0-9]'
  '^Current Pass: [0-9]+$'
  '^   Pass Rate: [0-9]'
  '^$'
  '^Sample value: -?[.0-9]'
  '^$'
  '^Filling into 256K memory block \.\.\.  [0-9]+ bytes'
  '^Flushing out 256K memory block \.\.\.  [0-9]+ bytes'
  '^$'
  '^Press: 1\. to exit to DOS prompt$'
  '^       2\. to restart test$'
  '^       3\. to display KALDO information$'
  '^$' '^$' '^$'
)

wait_until 30 "the status screen" status_is_up
for storm in 1 2 3 4 5; do
  for _ in $(seq 100); do
    tmux -S "$tmux_socket" resize-window -t kaldo -x $((30 + RANDOM % 100)) -y $((10 + RANDOM % 40))
    sleep 0.01
  done
  tmux -S "$tmux_socket" resize-window -t kaldo -x 80 -y 25
  sleep 0.5
  send_f10
  wait_until 30 "the menu after storm $storm" menu_is_up
  sleep 0.3
  screen=$(show_screen)
  for i in "${!forms[@]}"; do
    [[ "$(row $((i + 1)) "$screen")" =~ ${forms[i]} ]] ||
      fail "after storm $storm row $((i + 1)) reads '$(row $((i + 1)) "$screen")'"
  done
  send_text 2
  wait_until 30 "the restart after storm $storm" status_is_up
done
echo "$test_name: ok (5 storms of 100 resizes, screen and row 25 as they should be)"
