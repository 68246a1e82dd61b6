#!/usr/bin/env bash
# The printer copy through a real print spooler: a private CUPS scheduler
# (its own configuration, spool and socket in a scratch directory) with one
# default queue that writes every job, byte for byte, into a file. kaldo runs in
# a tmux pane and gets the bytes kitty sends for Ctrl+Print Screen, which the
# key decoder reads without the keyboard protocol too.
# Checks: the switch, pressed while the menu holds the run still, starts one
# job through `lp`; the copy holds the screen output from there on (the
# information screen, the status screen of the restart, the per-pass values)
# as plain lines, no terminal control bytes; at its size limit of 4 MiB, a
# fraction of a second of a running test, the copy switches itself off and
# the job is printed, so the later menu is not in it; kaldo still exits with
# status 0.
# Usage: printer_test.sh <kaldo binary>
set -euo pipefail

test_name=printer_test
kaldo=${1:?usage: $0 <kaldo binary>}
start_moment="2024-03-15 09:30:00"
queue=kaldo-test

tmux_socket=""
source "$(dirname "${BASH_SOURCE[0]}")/../support/session.sh"

explain_failure() {
  if [[ -f "$scratch/log/error_log" ]]; then
    echo "$test_name: the scheduler's last log lines:"
    grep -a '^[EWI]' "$scratch/log/error_log" | tail -n 15
  fi
}
# The tmux server sends kaldo its hangup; the scheduler (a service) goes last.
stop_first() {
  if [[ -n "$tmux_socket" && -S "$tmux_socket" ]]; then tmux -S "$tmux_socket" kill-server 2>/dev/null || true; fi
}

[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
need_tools cupsd lp lpadmin lpstat tmux
faketime_lib=$(faketime_library)
[[ -x /usr/lib/cups/filter/gziptoany ]] || fail "missing the CUPS filter gziptoany (package cups-core-drivers)"

session_start
# The scheduler's filters run as its unprivileged user and must reach the spool.
chmod 711 "$scratch"
mkdir -p "$scratch"/{etc,client,state,cache,spool,tmp,log,out,home}
output="$scratch/out/printed.txt"
# Every client (lpadmin, lpstat, kaldo's lp) talks to this scheduler only and
# reads no client settings or lp options of this machine or of its users.
export CUPS_SERVER="$scratch/cups.sock" CUPS_SERVERROOT="$scratch/client"

# A scheduler of our own: no network, no browsing, no authentication, and file
# devices allowed. Everything it keeps stays below the scratch directory.
cat >"$scratch/etc/cups-files.conf" <<EOF
ServerRoot $scratch/etc
StateDir $scratch/state
CacheDir $scratch/cache
RequestRoot $scratch/spool
TempDir $scratch/tmp
AccessLog $scratch/log/access_log
ErrorLog $scratch/log/error_log
PageLog $scratch/log/page_log
FileDevice Yes
EOF
cat >"$scratch/etc/cupsd.conf" <<EOF
Listen $CUPS_SERVER
LogLevel info
Browsing No
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
# A text queue whose one filter passes the job through unchanged. (A raw queue
# on a file device prints nothing: without a filter the scheduler has no
# process to write the file.)
cat >"$scratch/etc/text-capture.ppd" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KALDOTXT.PPD"
*Manufacturer: "kaldo"
*Product: "(Text capture)"
*ModelName: "kaldo text capture"
*ShortNickName: "kaldo text capture"
*NickName: "kaldo text capture"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter: "text/plain 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: Letter
*PageSize Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter: "612 792"
EOF

cupsd -t -c "$scratch/etc/cupsd.conf" -s "$scratch/etc/cups-files.conf" >"$scratch/log/check.log" 2>&1 ||
  fail "cupsd refuses the private configuration: $(cat "$scratch/log/check.log")"
cupsd -f -c "$scratch/etc/cupsd.conf" -s "$scratch/etc/cups-files.conf" >"$scratch/log/cupsd.out" 2>&1 &
cupsd_pid=$!
service_pids+=("$cupsd_pid")
scheduler_runs() {
  process_ended "$cupsd_pid" && fail "cupsd ended at start: $(cat "$scratch/log/cupsd.out")"
  lpstat -r 2>/dev/null | grep -q "scheduler is running"
}
wait_until 30 "the private CUPS scheduler" scheduler_runs
lpadmin -p "$queue" -E -v "file://$output" -P "$scratch/etc/text-capture.ppd" 2>"$scratch/log/lpadmin.err" ||
  fail "lpadmin could not make the queue: $(cat "$scratch/log/lpadmin.err")"
lpadmin -d "$queue" 2>>"$scratch/log/lpadmin.err" || fail "lpadmin could not make $queue the default"
[[ "$(lpstat -d)" == "system default destination: $queue" ]] || fail "the default destination is '$(lpstat -d)'"

# kaldo in an 80x25 tmux pane; the pane stays after kaldo ends so the last
# screen can be read. kaldo's `lp` finds the scheduler through CUPS_SERVER and
# prints to its default queue (no destination named).
tmux_socket="$scratch/tmux.sock"
printf 'set -g status off\nset -g remain-on-exit on\n' >"$scratch/tmux.conf"
status_file="$scratch/status"
KALDO_BIN=$kaldo FAKETIME_LIB=$faketime_lib FAKE_START="@$start_moment" STATUS_FILE=$status_file \
  HOME="$scratch/home" \
  env "$session_marker" tmux -S "$tmux_socket" -f "$scratch/tmux.conf" new-session -d -s kaldo -x 80 -y 25 \
  'env -u PRINTER -u LPDEST LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$FAKE_START" "$KALDO_BIN"; echo $? >"$STATUS_FILE"'

show_screen() { tmux -S "$tmux_socket" capture-pane -p -t kaldo; }
screen_row() { show_screen | sed -n "${1}p"; }
send_bytes() { tmux -S "$tmux_socket" send-keys -t kaldo -H "$@"; }
send_print_switch() { send_bytes 1b 5b 35 37 33 36 31 3b 35 75; }  # ESC [ 57361 ; 5 u
send_f10() { send_bytes 1b 5b 32 31 7e; }                          # ESC [ 21 ~
send_text() { tmux -S "$tmux_socket" send-keys -t kaldo -l "$1"; }
menu_is_up() { [[ "$(screen_row 20)" == "${menu_rows[0]}" ]]; }
info_screen_is_up() { [[ "$(screen_row 19)" == "SquareRoot [ Log { x ^ x ^ x }] ^ SquareRoot [ Log { x ^ x ^ x}]" ]]; }
status_screen_is_up() {
  local screen
  screen=$(show_screen)
  [[ "$(sed -n 20p <<<"$screen")" == "Press the [F10] key for menu" && -z "$(sed -n 21p <<<"$screen")" &&
     "$(sed -n 12p <<<"$screen")" =~ ^"Current Pass:"\ +[1-9] ]]
}
kaldo_ended() { [[ -s "$status_file" ]]; }
jobs_left() { lpstat -W not-completed -o "$queue" 2>/dev/null; }
jobs_done() { lpstat -W completed -o "$queue" 2>/dev/null; }
one_job_active() { [[ $(jobs_left | wc -l) -eq 1 ]]; }
all_jobs_done() { [[ -z "$(jobs_left)" && -n "$(jobs_done)" ]]; }

wait_until 30 "the first passes on the status screen" status_screen_is_up
[[ -z "$(jobs_done)$(jobs_left)" ]] || fail "a job exists before the switch: $(jobs_done)$(jobs_left)"

send_f10
wait_until 30 "the menu before the switch" menu_is_up
send_print_switch
wait_until 30 "a job on $queue after the print switch" one_job_active
send_text 3
wait_until 30 "the information screen while the copy is on" info_screen_is_up
send_text x
wait_until 30 "the restart while the copy is on" status_screen_is_up
# The copy reaches its limit and ends by itself: the job is printed while kaldo runs.
wait_until 60 "the job to be printed at its size limit" all_jobs_done
send_f10
wait_until 30 "the menu for the exit" menu_is_up
send_text 1
wait_until 30 "kaldo to end after F10, 1" kaldo_ended
status=$(cat "$status_file")
[[ "$status" == 0 ]] || fail "kaldo ended with status $status, expected 0"

wait_until 60 "the job to be printed" all_jobs_done
[[ $(jobs_done | wc -l) -eq 1 ]] || fail "expected one job, found: $(jobs_done)"
[[ -s "$output" ]] || fail "the queue wrote nothing to $output"

for line in "KALDO is a system board burn-in program.  It is not designed to check what" \
            "KALDO Burn-In Test Program v.1.21" "=======================================" "Current Time:" \
            "Elapsed Time:" "Current Pass:" "Press the [F10] key for menu"; do
  grep -qxF "$line" "$output" || fail "the printed copy has no line '$line'"
done
grep -qx '  Time Start: 03-15-2024   09:3[0-9]:[0-5][0-9]' "$output" || fail "the printed copy has no 'Time Start:' line"
grep -qx '    Time End: 03-16-2024   09:3[0-9]:[0-5][0-9]' "$output" || fail "the printed copy has no 'Time End:' line"
grep -q '^Sample value: ' "$output" || fail "the printed copy has no 'Sample value:' line"
menus=$(grep -cxF "${menu_rows[0]}" "$output" || true)
[[ "$menus" -eq 0 ]] || fail "the printed copy holds $menus menus; the menus came before and after it"
size=$(stat -c %s "$output")
((size <= 4 * 1024 * 1024)) || fail "the job holds $size bytes, past the limit of 4 MiB"
if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$output"; then fail "the printed copy holds control characters"; fi

echo "$test_name: ok (one job of $(stat -c %s "$output") bytes, $(wc -l <"$output") lines, through a private CUPS)"
