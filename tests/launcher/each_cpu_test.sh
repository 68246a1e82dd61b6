#!/usr/bin/env bash
# kaldo-each-cpu on a private tmux server (TMUX_TMPDIR in the scratch
# directory), with three CPUs of this process's affinity mask.
# Checks:
#   - the verdict lines and the exit status for every way an instance ends,
#     with a stand-in kaldo that ends at once with a given status (and a
#     stand-in journal holding one instance's end record with its errors);
#   - the CPUs come from the affinity mask (a launcher under taskset starts
#     only those), and --cpus outside it is refused, starting nothing;
#   - started from inside tmux: the client is switched to the instances and
#     back to its own session at their end, where the lines are printed;
#   - the real kaldo under libfaketime, a day shortened by moving the clock to
#     just before the end: each instance pinned to its CPU in an 80x25
#     window, --status while they run (RUNNING, exit 3), all three PASS and
#     the launcher, attached in a terminal, exits 0 when the last has ended,
#     every window keeping its final screen;
#   - the same with one instance killed (its one pid) and one ended through
#     the menu: KILLED by signal 9, STOPPED, PASS, and exit status 1.
# Usage: each_cpu_test.sh <kaldo binary> <kaldo-each-cpu script>
set -euo pipefail

test_name=each_cpu_test
kaldo=${1:?usage: $0 <kaldo binary> <kaldo-each-cpu>}
launcher=${2:?usage: $0 <kaldo binary> <kaldo-each-cpu>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/session.sh"

[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
[[ -r "$launcher" ]] || fail "no launcher at $launcher"
need_tools tmux taskset awk
faketime_lib=$(faketime_library)
session_start

mapfile -t cpus < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= (NF > 1 ? $2 : $1); c++) print c }')
if ((${#cpus[@]} < 3)); then
  echo "$test_name: SKIP: needs three CPUs, this process may use ${#cpus[@]}"
  exit 77
fi
cpu_a=${cpus[0]} cpu_b=${cpus[1]} cpu_c=${cpus[2]}
three="$cpu_a,$cpu_b,$cpu_c"

export TMUX_TMPDIR="$scratch/tmux"
mkdir -p "$TMUX_TMPDIR" "$scratch/bin" "$scratch/fake"
unset TMUX
# The whole private server goes at the end, and the outer terminal's with it.
stop_first() {
  tmux kill-server 2>/dev/null || true
  tmux -L outer kill-server 2>/dev/null || true
}

show_screen() {
  local window
  for window in $(tmux list-windows -t =kaldo -F '#{window_name}' 2>/dev/null); do
    echo "window $window (status $(tmux show-options -p -v -t "=kaldo:=$window" @kaldo_status 2>/dev/null)):"
    tmux capture-pane -p -t "=kaldo:=$window" | sed -n '3,13p'
  done
  [[ ! -s "$scratch/err" ]] || echo "the launcher's messages: $(cat "$scratch/err")"
}
launch() { env PATH="$scratch/bin:$PATH" sh "$launcher" "$@"; }
window_row() { tmux capture-pane -p -t "=kaldo:=cpu$1" | sed -n "$2p" | sed 's/ *$//'; }
pane_option() { tmux show-options -p -v -t "=kaldo:=cpu$1" "$2" 2>/dev/null || true; }
instance_ended() { [[ -n "$(pane_option "$1" @kaldo_status)" ]]; }
session_gone() { ! tmux has-session -t =kaldo 2>/dev/null; }
end_session() {
  tmux kill-session -t =kaldo 2>/dev/null || true
  wait_until 10 "the tmux session to end" session_gone
}
use_kaldo() { ln -sf "$1" "$scratch/bin/kaldo"; }

# ---- the verdicts, with a stand-in kaldo -----------------------------------

# Shows a pass count and ends with the status its CPU's file names, or waits.
cat >"$scratch/fake/kaldo" <<EOF
#!/bin/sh
cpu=\$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
printf 'KALDO\n\nCurrent Pass: 4%s\n' "\$cpu"
[ "\$1" = --verify ] || exit 99
status=\$(cat "$scratch/fake/status.\$cpu" 2>/dev/null)
case "\$status" in
  wait) exec sleep 600 ;;
  later) sleep 3; exit 0 ;;
  3e) # errors, and the end record in the journal under this pid
    echo "event=end how=end_moment at=2024-02-29T12:00:00 elapsed=86400 passes=4 checks=9 errors=7 dropped=0 exit=3" \
      >"$scratch/fake/journal.\$\$"
    exit 3 ;;
  *) exit "\$status" ;;
esac
EOF
# The journal as journalctl -q -o cat -t kaldo _PID=N shows it, one file a pid.
cat >"$scratch/bin/journalctl" <<EOF
#!/bin/sh
for arg; do case "\$arg" in _PID=*) cat "$scratch/fake/journal.\${arg#_PID=}" 2>/dev/null ;; esac; done
exit 0
EOF
chmod +x "$scratch/fake/kaldo" "$scratch/bin/journalctl"
use_kaldo "$scratch/fake/kaldo"

# CPU status..., expected lines..., the launcher's expected exit status.
expect_verdict() {
  local what=$1 statuses=$2 expected=$3 want_rc=$4 cpu status rc=0 out
  local -a list=($statuses)
  for i in 0 1 2; do echo "${list[i]}" >"$scratch/fake/status.${cpus[i]}"; done
  launch --cpus "$three" --detach 2>/dev/null || fail "$what: the launcher did not start"
  out=$(timeout 60 sh -c 'env PATH="$1:$PATH" sh "$2" --wait' sh "$scratch/bin" "$launcher" 2>&1) || rc=$?
  [[ "$out" == "$expected" ]] || fail "$what: the launcher reported
$out
and not
$expected"
  [[ $rc -eq $want_rc ]] || fail "$what: the launcher's exit status is $rc, not $want_rc"
  end_session
  echo "$test_name: $what: $(echo "$out" | tr '\n' ';') exit $rc"
}

expect_verdict "all pass" "0 0 0" "cpu $cpu_a: PASS, 4$cpu_a passes
cpu $cpu_b: PASS, 4$cpu_b passes
cpu $cpu_c: PASS, 4$cpu_c passes" 0
expect_verdict "each way to end" "3 4 143" "cpu $cpu_a: FAIL with errors (see the system log), 4$cpu_a passes
cpu $cpu_b: STOPPED, 4$cpu_b passes
cpu $cpu_c: KILLED by signal 15, 4$cpu_c passes" 1
expect_verdict "errors counted in the journal" "0 3e 0" "cpu $cpu_a: PASS, 4$cpu_a passes
cpu $cpu_b: FAIL with 7 errors, 4$cpu_b passes
cpu $cpu_c: PASS, 4$cpu_c passes" 1
expect_verdict "out of memory, a stray status, a pass" "1 2 0" "cpu $cpu_a: OUT OF MEMORY (exit status 1), 4$cpu_a passes
cpu $cpu_b: ENDED with exit status 2, 4$cpu_b passes
cpu $cpu_c: PASS, 4$cpu_c passes" 1

# ---- which CPUs ---------------------------------------------------------------

for cpu in "${cpus[@]}"; do echo wait >"$scratch/fake/status.$cpu"; done
env PATH="$scratch/bin:$PATH" taskset -c "$cpu_a,$cpu_c" sh "$launcher" --detach 2>/dev/null \
  || fail "the launcher under taskset -c $cpu_a,$cpu_c did not start"
windows=$(tmux list-windows -t =kaldo -F '#{window_name}' | tr '\n' ' ')
[[ "$windows" == "cpu$cpu_a cpu$cpu_c " ]] || fail "under taskset -c $cpu_a,$cpu_c the windows are: $windows"
rc=0
out=$(launch --status 2>/dev/null) || rc=$?
[[ $rc -eq 3 && "$out" == *"cpu $cpu_a: RUNNING, 4$cpu_a passes"* ]] || fail "--status while running: $rc, $out"
end_session
rc=0
out=$(env PATH="$scratch/bin:$PATH" taskset -c "$cpu_a,$cpu_b" sh "$launcher" --cpus "$cpu_b-$cpu_c" --detach 2>&1) || rc=$?
[[ $rc -eq 2 && "$out" == *"CPU $cpu_c is not one this process may use"* ]] || fail "--cpus outside the mask: $rc, $out"
session_gone || fail "--cpus outside the mask started a session"
rc=0
out=$(launch --cpus 3-1 --detach 2>&1) || rc=$?
[[ $rc -eq 2 && "$out" == *"is no CPU list"* ]] || fail "--cpus 3-1: $rc, $out"
echo "$test_name: the affinity mask decides; --cpus outside it and a bad list are refused (exit 2)"

# ---- started from inside tmux -----------------------------------------------

# A terminal (the outer server) shows a client of the launcher's server in
# session "work", whose window starts the launcher: the client is switched to
# the instances and, at their end, back to "work", where the lines are printed.
for cpu in "${cpus[@]}"; do echo later >"$scratch/fake/status.$cpu"; done
tmux new-session -d -s work -x 80 -y 25 "while [ ! -e '$scratch/go' ]; do sleep 0.1; done
  env PATH='$scratch/bin:$PATH' sh '$launcher' --cpus '$cpu_a,$cpu_b' >'$scratch/inside.out' 2>&1; echo \$? >'$scratch/inside.rc'; sleep 600"
tmux -L outer new-session -d -x 100 -y 30 "env -u TMUX tmux attach -t =work"
client_on() { [[ "$(tmux list-clients -F '#{client_session}' 2>/dev/null)" == "$1" ]]; }
wait_until 20 "a client on session work" client_on work
touch "$scratch/go"
wait_until 20 "the client to be switched to the instances" client_on kaldo
wait_until 30 "the launcher inside tmux to report" test -s "$scratch/inside.rc"
[[ "$(cat "$scratch/inside.out")" == *"cpu $cpu_a: PASS, 4$cpu_a passes
cpu $cpu_b: PASS, 4$cpu_b passes" && $(cat "$scratch/inside.rc") -eq 0 ]] \
  || fail "inside tmux the launcher reported $(cat "$scratch/inside.rc"): $(cat "$scratch/inside.out")"
client_on work || fail "at the end the client shows session $(tmux list-clients -F '#{client_session}'), not work"
echo "$test_name: inside tmux: switched to the instances, back at their end; $(tr '\n' ';' <"$scratch/inside.out")"
tmux -L outer kill-server
end_session
tmux kill-session -t =work

# ---- the real kaldo, a day shortened -----------------------------------------

clock="$scratch/clock"
# The fake clock's offset from the real one, written whole.
set_clock() {
  awk -v target="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%+.3f\n", target - now }' >"$clock.new"
  mv "$clock.new" "$clock"
}
set_clock "$(date -u -d '2024-02-28 12:00:00' +%s)"
cat >"$scratch/bin/kaldo.faked" <<EOF
#!/bin/sh
TZ=UTC LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_NO_CACHE=1 exec "$kaldo" "\$@"
EOF
chmod +x "$scratch/bin/kaldo.faked"
use_kaldo "$scratch/bin/kaldo.faked"

status_up() { [[ "$(window_row "$1" 12)" == "Current Pass: "* && "$(window_row "$1" 5)" == "    Time End: "* ]]; }
# Waits for the three status screens, checks size and pinning, and returns
# the earliest end moment in seconds.
expect_running() {
  local cpu pid pinned size earliest="" end
  for cpu in "$cpu_a" "$cpu_b" "$cpu_c"; do
    wait_until 60 "the status screen in window cpu$cpu" status_up "$cpu"
    size=$(tmux display-message -p -t "=kaldo:=cpu$cpu" '#{window_width}x#{window_height}')
    [[ "$size" == 80x25 ]] || fail "window cpu$cpu is $size, not 80x25"
    pid=$(pane_option "$cpu" @kaldo_pid)
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == kaldo ]] || fail "@kaldo_pid of cpu$cpu ($pid) is no kaldo"
    pinned=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$pid/status")
    [[ "$pinned" == "$cpu" ]] || fail "the kaldo of window cpu$cpu may run on CPUs $pinned"
    end=$(window_row "$cpu" 5 | sed -n 's/^    Time End: \(..\)-\(..\)-\(....\)   \(.*\)$/\3-\1-\2 \4/p')
    end=$(date -u -d "$end" +%s)
    [[ -z "$earliest" || $end -lt $earliest ]] && earliest=$end
  done
  echo "$earliest"
}
# Moves the clock to under three seconds before the end: the end second then lasts a real second.
near_the_end() { set_clock "$(awk -v e="$1" 'BEGIN { printf "%.3f", e - 2.75 }')"; }
final_screen_kept() {
  local cpu
  for cpu in "$@"; do
    [[ "$(window_row "$cpu" 1)" == "KALDO Burn-In Test Program v.1.21" ]] || fail "window cpu$cpu lost its first row"
    status_up "$cpu" || fail "window cpu$cpu lost its final status"
  done
}

# Attached in a terminal of its own (an outer tmux on another socket).
tmux -L outer new-session -d -x 100 -y 30 \
  "env -u TMUX PATH='$scratch/bin:$PATH' sh '$launcher' --cpus '$three' >'$scratch/out' 2>'$scratch/err'; echo \$? >'$scratch/rc'; sleep 600"
wait_until 30 "the launcher to attach" sh -c "tmux list-clients -t =kaldo 2>/dev/null | grep -q ."
earliest=$(expect_running)
rc=0
out=$(launch --status 2>/dev/null) || rc=$?
[[ $rc -eq 3 && $(grep -c ': RUNNING, [0-9]* passes$' <<<"$out") -eq 3 ]] || fail "--status while running: $rc, $out"
echo "$test_name: three kaldo pinned, 80x25, RUNNING; the clock moved to the end"
near_the_end "$earliest"
wait_until 60 "the attached launcher to report" test -s "$scratch/rc"
out=$(cat "$scratch/out")
[[ $(grep -c '^cpu [0-9]*: PASS, [1-9][0-9]* passes$' <<<"$out") -eq 3 ]] || fail "the end of a day reported: $out"
[[ $(cat "$scratch/rc") -eq 0 ]] || fail "all passed, yet the launcher's exit status is $(cat "$scratch/rc")"
final_screen_kept "$cpu_a" "$cpu_b" "$cpu_c"
echo "$test_name: a day's end: $(echo "$out" | tr '\n' ';') exit 0, the final screens kept"
end_session
tmux -L outer kill-server

# One killed, one ended through the menu, one to the end.
set_clock "$(date -u -d '2024-02-28 12:00:00' +%s)"
launch --cpus "$three" --detach 2>/dev/null || fail "the launcher did not start"
earliest=$(expect_running)
kill -9 "$(pane_option "$cpu_a" @kaldo_pid)"
tmux send-keys -t "=kaldo:=cpu$cpu_b" F10
wait_until 20 "the menu in window cpu$cpu_b" sh -c "tmux capture-pane -p -t '=kaldo:=cpu$cpu_b' | grep -q '1. to exit'"
tmux send-keys -t "=kaldo:=cpu$cpu_b" 1
wait_until 20 "the instance on CPU $cpu_b to end" instance_ended "$cpu_b"
near_the_end "$earliest"
rc=0
out=$(timeout 60 sh -c 'env PATH="$1:$PATH" sh "$2" --wait' sh "$scratch/bin" "$launcher" 2>&1) || rc=$?
expected="cpu $cpu_a: KILLED by signal 9, [1-9][0-9]* passes
cpu $cpu_b: STOPPED, [1-9][0-9]* passes
cpu $cpu_c: PASS, [1-9][0-9]* passes"
[[ "$out" =~ ^$expected$ ]] || fail "killed, stopped and passed reported:
$out"
[[ $rc -eq 1 ]] || fail "one killed and one stopped, yet the launcher's exit status is $rc"
final_screen_kept "$cpu_b" "$cpu_c"
echo "$test_name: $(echo "$out" | tr '\n' ';') exit $rc"
echo "$test_name: PASS"
