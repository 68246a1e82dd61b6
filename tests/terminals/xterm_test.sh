#!/usr/bin/env bash
# kaldo in a real xterm (80x25, on a private X server), keys pressed through the
# X server as a keyboard would press them. The screen is read as text: xterm
# logs every byte kaldo writes (-l -lf), and kaldo_screen_replay plays that log
# into libvterm whenever the test looks, so what is checked is what xterm drew.
# Checks: F10 alone and with Shift, Ctrl, Alt and Ctrl+Shift brings up the menu
# (answered with 2, a restart); keys other than 1, 2, 3 at the menu are
# discarded; keys typed ahead reach the menu in the order typed; 1 exits with
# status 0 and leaves rows 20 to 23 blank; xterm, which does not answer the
# kitty keyboard query, is never sent the protocol's switch.
# Usage: xterm_test.sh <kaldo binary> <kaldo_screen_replay binary>
set -euo pipefail

test_name=xterm_test
kaldo=${1:?usage: $0 <kaldo binary> <kaldo_screen_replay binary>}
replay=${2:?usage: $0 <kaldo binary> <kaldo_screen_replay binary>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/session.sh"
source "$here/x_session.sh"

start_moment="2024-03-15 09:30:00"
[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
[[ -x "$replay" ]] || fail "no screen replay binary at $replay"
need_tools Xvfb xdpyinfo xterm xdotool timeout
faketime_lib=$(faketime_library)
x_session_start

log="$scratch/xterm.log"
status_file="$scratch/status"

show_screen() { "$replay" "$log"; }
row_is() { [[ "$(screen_row "$1")" == "$2" ]]; }
row_matches() { [[ "$(screen_row "$1")" =~ $2 ]]; }

# The replayed screen ends with a cursor line: the menu leaves it at row 23, column 1.
menu_is_up() {
  local screen
  screen=$(show_screen)
  menu_lines_in "$screen" && [[ "$(sed -n 26p <<<"$screen")" == "cursor 23 1" ]]
}
two_seconds_have_passed() { row_matches 7 '^Elapsed Time: 0 hr\(s\)  0 min\(s\)  ([2-9]|[1-9][0-9]+) sec\(s\)'; }
count_fell_below() { local now; now=$(pass_count); [[ -n "$now" && "$now" -lt "$1" ]]; }
kaldo_ended() { [[ -s "$status_file" ]]; }

# The shell between xterm and kaldo only keeps kaldo's exit status; kaldo has
# the xterm's terminal as its own.
KALDO_BIN=$kaldo FAKETIME_LIB=$faketime_lib FAKE_START="@$start_moment" STATUS_FILE=$status_file \
  env "$session_marker" xterm -geometry 80x25 -fa Monospace -fs 12 -bg black -fg grey -class KaldoXtermTest -l -lf "$log" \
  -e sh -c 'LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$FAKE_START" "$KALDO_BIN"; echo $? >"$STATUS_FILE"' &
xterm_pid=$!
started_pids+=("$xterm_pid")
xterm_is_up() {
  process_ended "$xterm_pid" && fail "xterm ended at start (kaldo status: $(cat "$status_file" 2>/dev/null || echo none))"
  [[ -s "$log" ]] && status_screen_is_up
}
wait_until 30 "xterm to show the first passes on the status screen" xterm_is_up
window=$(find_window --onlyvisible --pid "$xterm_pid")
[[ "$(screen_row 1)" == "KALDO Burn-In Test Program v.1.21" ]] || fail "row 1 is '$(screen_row 1)'"
row_is 4 "  Time Start: 03-15-2024   09:30:00" || fail "the start moment is not the faked one: '$(screen_row 4)'"

# Every form of F10 that xterm sends brings up the menu; 2 restarts the run.
for key in F10 shift+F10 ctrl+F10 alt+F10 ctrl+shift+F10; do
  press "$key"
  wait_until 20 "the menu after $key" menu_is_up
  press 2
  wait_until 20 "the restarted status screen after $key, 2" status_screen_is_up
done

# At the menu, keys other than 1, 2 and 3 are read and discarded.
press F10
wait_until 20 "the menu for the discarded keys" menu_is_up
press a shift+z 0 4 9 minus ctrl+c Escape F1 Home
sleep 1
menu_is_up || fail "the menu went away after keys other than 1, 2, 3"
kaldo_ended && fail "kaldo ended after keys other than 1"
press 2
wait_until 20 "the restart after the discarded keys" status_screen_is_up

# Keys typed while the run goes on wait in the type-ahead in the order typed:
# the menu discards q, takes 2 (a restart, not the exit that 1 would be) and
# leaves 1 for the next menu, which ends the program at once.
wait_until 20 "two seconds of the run" two_seconds_have_passed
before=$(pass_count)
press q 2 1 F10
wait_until 20 "the restart chosen by the typed-ahead 2 (pass count below $before)" count_fell_below "$before"
wait_until 20 "the status screen after the typed-ahead restart" status_screen_is_up
kaldo_ended && fail "the typed-ahead 1 was read before the 2"
press F10
wait_until 20 "kaldo to end through the typed-ahead 1" kaldo_ended
status=$(cat "$status_file")
[[ "$status" == 0 ]] || fail "kaldo ended with status $status, expected 0"

final=$(show_screen)
for row in 20 21 22 23; do
  [[ -z "$(sed -n "${row}p" <<<"$final")" ]] || fail "row $row is not blank at the exit: '$(sed -n "${row}p" <<<"$final")'"
done
# The menu that took the typed-ahead 1 may have come up between a cursor
# placement and its write, which then lands on row 23 and can scroll the text
# area by a row: the final status is on screen, not necessarily on its own rows.
grep -q '^Current Pass: *[1-9]' <<<"$final" || fail "the final status is not on screen"
[[ "$(sed -n 26p <<<"$final")" == "cursor 23 1" ]] || fail "the cursor is not at row 23, column 1 at the exit: $(sed -n 26p <<<"$final")"

# kaldo asked, xterm did not answer: the kitty keyboard protocol stays off.
grep -qF $'\e[?u' "$log" || fail "kaldo did not ask for the kitty keyboard protocol"
if grep -qF $'\e[>11u' "$log"; then fail "kaldo switched on the kitty keyboard protocol in xterm, which never answered"; fi

wait_until 20 "xterm to close after kaldo" process_ended "$xterm_pid"
echo "$test_name: ok (five F10 forms, discarded keys, type-ahead order, exit status 0)"
