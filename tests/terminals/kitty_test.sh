#!/usr/bin/env bash
# kaldo in a real kitty (80x25, software rendering on a private X server), keys
# pressed through the X server as a keyboard would press them. kitty reports
# Pause, Break, Print Screen, lone modifiers and key releases, so this is where
# the hold rules and the printer switch meet a real terminal. The screen is read
# as text through kitty's remote control (kitty @ get-text); kitty's own record
# of the commands it parsed (--dump-commands) shows the keyboard protocol.
# Checks: kaldo asks for the kitty keyboard protocol and switches it on when
# kitty answers (flags 11) and off at the exit; Pause holds the run, lone
# modifiers, Ins and the lock keys do not release it, a letter does; F10 during
# a hold brings up the menu only after the release; Ctrl+Num Lock holds, Ctrl+
# Break releases; Ctrl+Print Screen starts one spooler job, which ends at its size limit.
# Usage: kitty_test.sh <kaldo binary>
set -euo pipefail

test_name=kitty_test
kaldo=${1:?usage: $0 <kaldo binary>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/session.sh"
source "$here/x_session.sh"

start_moment="2024-03-15 09:30:00"
[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
need_tools Xvfb xdpyinfo kitty xdotool timeout python3
faketime_lib=$(faketime_library)
x_session_start

socket="$scratch/kitty.sock"
commands="$scratch/kitty-commands.log"
status_file="$scratch/status"
jobs_dir="$scratch/jobs"
mkdir -p "$scratch/bin" "$jobs_dir"

# Stands in for the print spooler: keeps each job's text, then marks it complete.
cat >"$scratch/bin/lp" <<EOF
#!/bin/sh
cat >"$jobs_dir/job.\$\$"
echo "\$*" >"$jobs_dir/job.\$\$.done"
EOF
chmod +x "$scratch/bin/lp"

show_screen() { timeout 20 kitty @ --to "unix:$socket" get-text | sed 's/ *$//'; }
# Row $1 of one reading of the screen is $2; a failure shows that reading, and
# what kitty @ said when it gave none.
expect_row() {
  local row=$1 text=$2 screen status=0
  shift 2
  screen=$(timeout 20 kitty @ --to "unix:$socket" get-text 2>"$scratch/get-text.err" | sed 's/ *$//') || status=$?
  [[ "$(sed -n "${row}p" <<<"$screen")" == "$text" ]] && return 0
  echo "$test_name: kitty @ get-text ended with status $status ($(head -c 300 "$scratch/get-text.err")) and read:" >&2
  printf '%s\n' "$screen" >&2
  fail "$@"
}

menu_is_up() { menu_lines_in "$(show_screen)"; }
# The pass count stands still over 0.3 s, or moves.
count_is_still() { local a b; a=$(pass_count); sleep 0.3; b=$(pass_count); [[ -n "$a" && "$a" == "$b" ]]; }
count_moves() { local a b; a=$(pass_count); sleep 0.3; b=$(pass_count); [[ -n "$a" && -n "$b" && "$a" != "$b" ]]; }
# The run holds: the count stopped, and stays where it stopped for one more second.
expect_held() {
  wait_until 20 "the run to hold after $1" count_is_still
  local held_at
  held_at=$(pass_count)
  sleep 1
  [[ "$(pass_count)" == "$held_at" ]] || fail "the run went on after $1 (pass count $held_at, then $(pass_count))"
}
expect_still_held() {
  local held_at=$1 now
  shift
  sleep 1
  now=$(pass_count)
  # (Two readings that gave no count are no proof of a hold.)
  [[ -n "$now" ]] || fail "no pass count on the screen after $*"
  [[ "$now" == "$held_at" ]] || fail "$* released the hold (pass count $held_at, then $now)"
}
commands_show() { grep -qx "$1" "$commands"; }
job_files() { find "$jobs_dir" -name 'job.*' ! -name '*.done' | sort; }
one_job_started() { [[ $(job_files | wc -l) -eq 1 ]]; }
job_is_done() { [[ -n "$(find "$jobs_dir" -name 'job.*.done')" ]]; }
kaldo_ended() { [[ -s "$status_file" ]]; }

export LIBGL_ALWAYS_SOFTWARE=1
KALDO_BIN=$kaldo FAKETIME_LIB=$faketime_lib FAKE_START="@$start_moment" STATUS_FILE=$status_file \
  LP_DIR="$scratch/bin" \
  env "$session_marker" kitty --config NONE --class KaldoKittyTest --listen-on "unix:$socket" --dump-commands \
  -o allow_remote_control=yes -o clear_all_shortcuts=yes -o remember_window_size=no \
  -o initial_window_width=80c -o initial_window_height=25c -o window_padding_width=0 \
  sh -c 'PATH="$LP_DIR:$PATH" LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$FAKE_START" "$KALDO_BIN"; echo $? >"$STATUS_FILE"' \
  >"$commands" 2>"$scratch/kitty.err" &
kitty_pid=$!
started_pids+=("$kitty_pid")
kitty_is_up() {
  process_ended "$kitty_pid" && fail "kitty did not start: $(tail -n 20 "$scratch/kitty.err")"
  status_screen_is_up 2>/dev/null
}
wait_until 60 "kitty to show the first passes on the status screen" kitty_is_up
# kitty makes and drops a window of its class while it starts: take the one on screen.
window=$(find_window --onlyvisible --class KaldoKittyTest)
# kitty's own report of its one window's size.
size=$(timeout 20 kitty @ --to "unix:$socket" ls | python3 -c '
import json, sys
window = json.load(sys.stdin)[0]["tabs"][0]["windows"][0]
print(window["columns"], window["lines"], sep="x")') || fail "kitty @ ls gave no window size"
[[ "$size" == 80x25 ]] || fail "kitty's window is $size, expected 80x25"

# kaldo asked, kitty answered, and kaldo pushed flags 11.
wait_until 20 "kaldo's keyboard protocol query" commands_show "screen_report_key_encoding_flags"
wait_until 20 "kaldo to switch on the keyboard protocol with flags 11" commands_show "screen_push_key_encoding_flags 11"

# Pause holds; lone modifiers, Ins and the lock keys (each lock pressed twice,
# so its state comes back) and the pause key's own release do not release it.
count_moves || fail "the pass count does not move before the hold"
press Pause
expect_held Pause
held_at=$(pass_count)
for key in shift ctrl alt; do
  timeout 20 xdotool keydown "$key"
  sleep 0.3
  timeout 20 xdotool keyup "$key"
done
expect_still_held "$held_at" "a held and released Shift, Ctrl or Alt"
press Insert Caps_Lock Caps_Lock Num_Lock Num_Lock Scroll_Lock Scroll_Lock
expect_still_held "$held_at" "Ins or a lock key"
expect_row 20 "Press the [F10] key for menu" "row 20 changed during the hold"

# F10 during the hold is noted, not delivered: the menu comes up after the
# letter that releases the hold (the letter itself is dropped).
press F10
expect_still_held "$held_at" "F10"
expect_row 20 "Press the [F10] key for menu" "the menu came up during the hold"
press x
wait_until 20 "the menu after the hold was released" menu_is_up
press 2
wait_until 20 "the restart after the held F10" status_screen_is_up

# Ctrl+Num Lock holds too (kitty reports Num Lock only through the protocol);
# Ctrl+Break ends the hold and does nothing else.
press ctrl+Num_Lock
expect_held "Ctrl+Num Lock"
held_at=$(pass_count)
press Num_Lock
expect_still_held "$held_at" "Num Lock"
press ctrl+Pause
wait_until 20 "the run to go on after Ctrl+Break" count_moves
status_screen_is_up || fail "Ctrl+Break did more than end the hold"
kaldo_ended && fail "Ctrl+Break ended kaldo"

# Ctrl+Print Screen, pressed while the menu holds the run still, switches the
# printer copy on (one spooler job); the restart puts the whole status screen
# into it, and at its size limit of 4 MiB the copy ends by itself.
press F10
wait_until 20 "the menu before the copy" menu_is_up
press ctrl+Print
wait_until 20 "a spooler job after Ctrl+Print Screen" one_job_started
job=$(job_files)
press 2
wait_until 20 "the restart while the copy is on" status_screen_is_up
# The job ends at its limit, while the run goes on.
wait_until 20 "the spooler job to end at its size limit" job_is_done
one_job_started || fail "more than one spooler job: $(job_files | tr '\n' ' ')"
[[ "$(cat "$job.done")" == "-s" ]] || fail "the spooler was started with '$(cat "$job.done")', expected '-s'"
for line in "KALDO Burn-In Test Program v.1.21" "Current Time:" "Press the [F10] key for menu"; do
  grep -qxF "$line" "$job" || fail "the printer copy has no line '$line'"
done
grep -qx '  Time Start: 03-15-2024   09:3[0-9]:[0-5][0-9]' "$job" || fail "the printer copy has no 'Time Start:' line"
grep -q '^Sample value: ' "$job" || fail "the printer copy has no 'Sample value:' line"
if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$job"; then fail "the printer copy holds control characters"; fi
kaldo_ended && fail "kaldo ended during the printer copy"

press F10
wait_until 20 "the menu for the exit" menu_is_up
press 1
wait_until 20 "kaldo to end after F10, 1" kaldo_ended
status=$(cat "$status_file")
[[ "$status" == 0 ]] || fail "kaldo ended with status $status, expected 0"
# kitty logs what it parsed a little after kaldo wrote it: kaldo can have ended first.
protocol_switched_off() { grep -q '^screen_pop_key_encoding_flags' "$commands"; }
wait_until 20 "kaldo to switch the keyboard protocol off at the exit (kitty's log)" protocol_switched_off
wait_until 20 "kitty to close after kaldo" process_ended "$kitty_pid"
echo "$test_name: ok (keyboard protocol, Pause and Ctrl+Num Lock holds, F10 after the release, one printer job, exit status 0)"
