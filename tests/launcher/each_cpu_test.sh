#!/usr/bin/env bash
# kaldo-each-cpu on a private tmux server (TMUX_TMPDIR in the scratch
# directory), with three CPUs of this process's affinity mask.
# Checks:
#   - the command line: --version, every bad --cpus refused at once with
#     status 2 and nothing started (empty, malformed, reversed, absurd, not in
#     the mask, not on this machine), options that exclude each other, a
#     records directory of an earlier launch;
#   - the verdict lines and summary.json for every way an instance ends, with
#     a stand-in kaldo that writes records as doc/records.md has them and ends
#     with a given status; the text and the JSON agree;
#   - the kaldo command: taskset -c LIST kaldo --verify --cpu N where kaldo
#     has --cpu, taskset -c N kaldo --verify otherwise, each with its own
#     --log-file and the frame rates; the CPUs come from the affinity mask;
#   - started from inside tmux: the client is switched to the instances and
#     back to its own session at their end, where the lines are printed;
#   - the real kaldo under libfaketime (a day shortened by moving the clock to
#     just before the end), attached in a terminal: each instance pinned, 80x25,
#     RUNNING while they run, all three PASS and exit 0 at the end, the final
#     screens kept; the launcher killed (TERM, and KILL) leaves nothing that
#     detaches a client later;
#   - the real kaldo with the faults a lab meets, under --wait: one window
#     closed (LOST, never PASS, never left out), one killed by SIGKILL after an
#     hourly record with errors (KILLED by signal 9 with that record's count),
#     one to the end (PASS); exit status 1; without --log-dir the records go to
#     a directory of its own.
# Usage: each_cpu_test.sh <kaldo binary> <kaldo-each-cpu script> <faulty powl library>
set -euo pipefail

test_name=each_cpu_test
kaldo=${1:?usage: $0 <kaldo binary> <kaldo-each-cpu> <faulty powl>}
launcher=${2:?usage: $0 <kaldo binary> <kaldo-each-cpu> <faulty powl>}
faulty_powl=${3:?usage: $0 <kaldo binary> <kaldo-each-cpu> <faulty powl>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/session.sh"

[[ -x "$kaldo" ]] || fail "no kaldo binary at $kaldo"
[[ -r "$launcher" ]] || fail "no launcher at $launcher"
[[ -r "$faulty_powl" ]] || fail "no faulty powl library at $faulty_powl"
need_tools tmux taskset awk python3 timeout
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
present=$(cat /sys/devices/system/cpu/present)
beyond=$((${present##*[-,]} + 1))  # the first CPU this machine does not have

export TMUX_TMPDIR="$scratch/tmux"
export TMPDIR="$scratch/tmp"
mkdir -p "$TMUX_TMPDIR" "$TMPDIR" "$scratch/bin" "$scratch/fake"
unset TMUX
# The whole private server goes at the end, and the outer terminals' with it.
stop_first() {
  tmux kill-server 2>/dev/null || true
  tmux -L outer kill-server 2>/dev/null || true
  tmux -L outer2 kill-server 2>/dev/null || true
}

show_screen() {
  local window
  for window in $(tmux list-windows -t =kaldo -F '#{window_name}' 2>/dev/null); do
    echo "window $window:"
    tmux capture-pane -p -t "=kaldo:=$window" | sed -n '3,13p'
  done
  for f in "${logs:-/nonexistent}"/* "$TMPDIR"/kaldo-each-cpu.*/*; do [[ -f "$f" ]] && echo "$f: $(tail -c 400 "$f")"; done
  echo "processes: $(pgrep -af "kaldo" | cut -c1-200)"
  [[ ! -s "$scratch/err" ]] || echo "the launcher's messages: $(cat "$scratch/err")"
}
launch() { env PATH="$scratch/bin:$PATH" sh "$launcher" "$@"; }
window_row() { tmux capture-pane -p -t "=kaldo:=cpu$1" | sed -n "$2p" | sed 's/ *$//'; }
session_gone() { ! tmux has-session -t =kaldo 2>/dev/null; }
end_session() {
  tmux kill-session -t =kaldo 2>/dev/null || true
  wait_until 10 "the tmux session to end" session_gone
}
use_kaldo() { ln -sf "$1" "$scratch/bin/kaldo"; }
logs_n=0
new_logs() { logs_n=$((logs_n + 1)); logs="$scratch/logs$logs_n"; }
kaldo_pid() { cat "$logs/cpu$1.pid" 2>/dev/null; }

# The text lines and summary.json agree: each CPU's line is the JSON's, its
# verdict, exit, passes and errors are the ones the line states, and the
# whole verdict is the exit status's.
summary_agrees() {
  python3 - "$1" "$2" "$3" <<'EOF'
import json, re, sys
summary = json.load(open(sys.argv[1]))
lines = open(sys.argv[2]).read().splitlines()
rc = int(sys.argv[3])
problems = []
for key in ("host", "start", "end", "log_dir", "session"):
    if not summary.get(key):
        problems.append(f"no {key}")
if [f"cpu {c['cpu']}: {c['line']}" for c in summary["cpus"]] != lines:
    problems.append(f"the lines {lines} differ from the JSON's {[c['line'] for c in summary['cpus']]}")
words = {"PASS": "PASS", "FAIL": "FAIL with", "STOPPED": "STOPPED", "KILLED": "KILLED by signal",
         "LOST": "LOST:", "OUT OF MEMORY": "OUT OF MEMORY", "NOT STARTED": "NOT STARTED", "ENDED": "ENDED with"}
for c in summary["cpus"]:
    line = c["line"]
    if not line.startswith(words[c["verdict"]]):
        problems.append(f"cpu {c['cpu']}: verdict {c['verdict']} but line {line!r}")
    if c["verdict"] == "KILLED" and not line.startswith(f"KILLED by signal {c['exit'] - 128},"):
        problems.append(f"cpu {c['cpu']}: exit {c['exit']} but line {line!r}")
    if c["verdict"] == "LOST" and c["exit"] is not None:
        problems.append(f"cpu {c['cpu']}: LOST with an exit status")
    if c["passes"] is not None and not re.search(rf"\b{c['passes']} pass", line):
        problems.append(f"cpu {c['cpu']}: {c['passes']} passes not in {line!r}")
    if c["errors"] and not re.search(rf"\b{c['errors']} error", line):
        problems.append(f"cpu {c['cpu']}: {c['errors']} errors not in {line!r}")
    if c["first_error"] is not None and c["first_error"].get("event") != "error":
        problems.append(f"cpu {c['cpu']}: the first error is no error record")
verdicts = {c["verdict"] for c in summary["cpus"]}
want = 0 if verdicts == {"PASS"} else 1
if summary["exit"] != want or rc != want or summary["verdict"] != ("PASS" if want == 0 else "FAIL"):
    problems.append(f"exit {rc}, summary exit {summary['exit']} {summary['verdict']}, verdicts {verdicts}")
if problems:
    print("; ".join(problems))
    sys.exit(1)
EOF
}

# ---- the command line ------------------------------------------------------------

out=$(launch --version) || fail "--version failed"
version=$("$kaldo" --version | head -n 1)
[[ "$out" == "kaldo-each-cpu ${version#kaldo }
Copyright"* ]] || fail "--version printed: $out (kaldo is $version)"
[[ "$(launch --help)" == "Usage: kaldo-each-cpu "* ]] || fail "--help printed no usage"

# A kaldo that must never start: every refusal below comes before it.
cat >"$scratch/fake/never" <<EOF
#!/bin/sh
[ "\$1" = --help ] && { echo "--log-file=FILE --focused-frames-per-second=N"; exit 0; }
touch "$scratch/fake/started"
EOF
chmod +x "$scratch/fake/never"
use_kaldo "$scratch/fake/never"
mkdir -p "$scratch/used" && echo old >"$scratch/used/cpu0.jsonl"
# what | the arguments (one a line) | a part of the message
refusals=(
  "an empty list|--cpus||an empty list of CPUs"
  "an empty list after =|--cpus=|an empty list of CPUs"
  "no list at all|--cpus|needs a value"
  "letters|--cpus|all|is no CPU list"
  "an empty item|--cpus|0,,1|is no CPU list"
  "an open range|--cpus|1-|is no CPU list"
  "a stride|--cpus|0-6:2|is no CPU list"
  "a reversed range|--cpus|3-1|runs backwards"
  "an absurd range|--cpus|0-100000000000|to 100000000000 do not exist here"
  "an absurd number|--cpus|99999999999999999999999|does not exist here"
  "a CPU this machine lacks|--cpus|$beyond|CPU $beyond does not exist here"
  "--detach with --wait|--detach|--wait|exclude each other"
  "--status with --cpus|--status|--cpus|0|--cpus starts them"
  "an unknown option|--frobnicate|unknown argument"
  "a frame rate of 0|--frames-per-second|0|no whole number from 1 to 60"
  "a frame rate above 60|--frames-per-second=61|no whole number from 1 to 60"
  "a bad session name|--session|a:b|a session name is"
  "a directory of an earlier launch|--log-dir|$scratch/used|holds the records of an earlier launch"
  "--status without a session|--status|no tmux session 'kaldo'"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  what=${fields[0]} message=${fields[-1]}
  args=("${fields[@]:1:${#fields[@]}-2}")
  rc=0
  out=$(timeout 10 env PATH="$scratch/bin:$PATH" sh "$launcher" "${args[@]}" 2>&1 </dev/null) || rc=$?
  [[ $rc -eq 2 ]] || fail "$what ($(printf "'%s' " "${args[@]}")): exit status $rc (124: not answered within 10 s), not 2: $out"
  [[ "$out" == *"$message"* ]] || fail "$what: the message is '$out', not about '$message'"
  session_gone || fail "$what started a session"
  [[ ! -e "$scratch/fake/started" ]] || fail "$what started kaldo"
done
rc=0
out=$(env PATH="$scratch/bin:$PATH" taskset -c "$cpu_a,$cpu_b" sh "$launcher" --cpus "$cpu_b-$cpu_c" --detach 2>&1) || rc=$?
[[ $rc -eq 2 && "$out" == *"CPU $cpu_c is not one this process may use"* ]] || fail "--cpus outside the mask: $rc, $out"
session_gone || fail "--cpus outside the mask started a session"
echo "$test_name: ${#refusals[@]} bad command lines and --cpus outside the mask refused at once (exit 2), nothing started"

# ---- the verdicts, with a stand-in kaldo -------------------------------------------

# Writes records as kaldo --verify --log-file does (doc/records.md) and ends
# as its CPU's status file says; "wait:S" waits for the release file first.
# Its arguments go to argv.CPU, its affinity to mask.CPU.
cat >"$scratch/fake/kaldo" <<EOF
#!/bin/sh
fake=$scratch/fake
if [ "\$1" = --help ]; then
  echo "  --verify --log-file=FILE --frames-per-second=N --focused-frames-per-second=N"
  [ -e "\$fake/has-cpu" ] && echo "  --cpu=N  pin the run's thread to CPU N"
  exit 0
fi
log="" cpu=""
for arg; do
  case "\$prev" in --log-file) log=\$arg ;; --cpu) cpu=\$arg ;; esac
  prev=\$arg
done
mask=\$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
[ -n "\$cpu" ] || cpu=\$mask
echo "\$*" >"\$fake/argv.\$cpu"
echo "\$mask" >"\$fake/mask.\$cpu"
printf 'Current Pass: 1\n'
r() { printf '{"event":"%s","seq":0,"host":"fake","instance":"00","cpu":%s%s}\n' "\$1" "\$cpu" "\$2" >>"\$log"; }
r start ',"pid":'\$\$',"start":"2024-02-28T12:00:00+00:00"'
status=\$(cat "\$fake/status.\$cpu" 2>/dev/null)
case "\$status" in
  wait:*)
    status=\${status#wait:}
    while [ ! -e "\$fake/release.\$cpu" ]; do sleep 0.1; done ;;
esac
case "\$status" in
  0) r hourly ',"at":"2024-02-28T13:00:00+00:00","passes":100,"errors":0'
     r end ',"how":"end_moment","passes":200,"errors":0,"check_faults":0,"exit":0'; exit 0 ;;
  3) r error ',"kind":"repeat","at":"2024-02-28T12:30:00+00:00","suspect":"-","errors":1'
     r error ',"kind":"block","at":"2024-02-28T12:31:00+00:00","suspect":"-","errors":2'
     r end ',"how":"end_moment","passes":300,"errors":2,"check_faults":0,"exit":3'; exit 3 ;;
  cross) r error ',"kind":"cross","at":"2024-02-28T12:40:00+00:00","check_cpu":5,"suspect":'\$cpu',"errors":1'
     r end ',"how":"end_moment","passes":310,"errors":1,"check_faults":0,"exit":3'; exit 3 ;;
  4) r end ',"how":"operator","passes":50,"errors":0,"check_faults":0,"exit":4'; exit 4 ;;
  143) r end ',"how":"signal","signal":15,"passes":70,"errors":0,"check_faults":0,"exit":143'; exit 143 ;;
  137) r hourly ',"at":"2024-02-28T13:00:00+00:00","passes":40,"errors":1'; kill -9 \$\$ ;;
  cf) r check_fault ',"kind":"cross","check_cpu":'\$cpu',"suspect":7'
      r end ',"how":"end_moment","passes":90,"errors":0,"check_faults":1,"exit":0'; exit 0 ;;
  bad) printf '{"event":"hourly","passes":\n' >>"\$log"
       r end ',"how":"end_moment","passes":80,"errors":0,"check_faults":0,"exit":0'; exit 0 ;;
  1) rm -f "\$log"; exit 1 ;;
  *) exit "\$status" ;;
esac
EOF
chmod +x "$scratch/fake/kaldo"
use_kaldo "$scratch/fake/kaldo"

# statuses of the three CPUs | the expected lines (| between them) | the exit status
verdicts=(
  "0 0 0|cpu $cpu_a: PASS, 200 passes|cpu $cpu_b: PASS, 200 passes|cpu $cpu_c: PASS, 200 passes|0"
  "3 4 143|cpu $cpu_a: FAIL with 2 errors, 300 passes; the first error: repeat at 2024-02-28T12:30:00+00:00|cpu $cpu_b: STOPPED, 50 passes and 0 errors|cpu $cpu_c: KILLED by signal 15, 70 passes and 0 errors|1"
  "137 cross 0|cpu $cpu_a: KILLED by signal 9, 40 passes and 1 error at its last hourly record (2024-02-28T13:00:00+00:00)|cpu $cpu_b: FAIL with 1 error, 310 passes; the first error: cross at 2024-02-28T12:40:00+00:00, CPU $cpu_b found wrong|cpu $cpu_c: PASS, 200 passes|1"
  "1 2 cf|cpu $cpu_a: NOT STARTED (exit status 1 before its first record), no record of its passes (no hourly or end record)|cpu $cpu_b: ENDED with exit status 2, no record of its passes (no hourly or end record)|cpu $cpu_c: PASS, 90 passes; 1 check of its work found CPU 7 wrong|1"
  "bad 0 0|cpu $cpu_a: PASS, 80 passes; 1 malformed record line (the first: line 2)|cpu $cpu_b: PASS, 200 passes|cpu $cpu_c: PASS, 200 passes|0"
)
for row in "${verdicts[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  read -r -a statuses <<<"${fields[0]}"
  expected=$(printf '%s\n' "${fields[@]:1:3}")
  want_rc=${fields[4]}
  rm -f "$scratch"/fake/status.* "$scratch"/fake/release.*
  for i in 0 1 2; do echo "${statuses[i]}" >"$scratch/fake/status.${cpus[i]}"; done
  new_logs
  rc=0
  out=$(timeout 60 env PATH="$scratch/bin:$PATH" sh "$launcher" --cpus "$three" --log-dir "$logs" --wait 2>"$scratch/err") || rc=$?
  [[ "$out" == "$expected" ]] || fail "${fields[0]}: the launcher reported
$out
and not
$expected"
  [[ $rc -eq $want_rc ]] || fail "${fields[0]}: the launcher's exit status is $rc, not $want_rc"
  echo "$out" >"$scratch/lines"
  why=$(summary_agrees "$logs/summary.json" "$scratch/lines" "$rc") || fail "${fields[0]}: summary.json: $why"
  end_session
  echo "$test_name: ${fields[0]}: $(echo "$out" | tr '\n' ';') exit $rc; summary.json agrees"
done

# A records directory whose name is as long as names go: the session's tmux
# commands pass the 16 KiB that tmux takes in one, and go in several.
long="$scratch/long"
while ((${#long} < 3850)); do long+="/$(printf 'd%.0s' {1..200})"; done
long+="/$(printf 'e%.0s' $(seq $((4060 - ${#long}))))"
for cpu in "${cpus[@]}"; do echo 0 >"$scratch/fake/status.$cpu"; done
rc=0
out=$(timeout 60 env PATH="$scratch/bin:$PATH" sh "$launcher" --cpus "$three" --log-dir "$long" --wait 2>&1) || rc=$?
[[ $rc -eq 0 && $(grep -c ': PASS, 200 passes$' <<<"$out") -eq 3 ]] || fail "a records directory of ${#long} characters: $rc, $out"
end_session
echo "$test_name: a records directory of ${#long} characters: three PASS"

# A keeper that finds no command to start (its records directory's launch.env
# unreadable, say) leaves a status that is no pass.
mkdir -p "$scratch/nocommand"
printf 'session=kaldo\ncpus=%s\n' "$cpu_a" >"$scratch/nocommand/launch.env"
tmux new-session -d -s kaldo -x 80 -y 25 -n "cpu$cpu_a" -- sh "$launcher" --window "$cpu_a" "$scratch/nocommand"
wait_until 20 "the keeper without a command to leave a status" test -s "$scratch/nocommand/cpu$cpu_a.exit"
rc=0
out=$(launch --status --log-dir "$scratch/nocommand" 2>/dev/null) || rc=$?
[[ $rc -eq 1 && "$out" == "cpu $cpu_a: ENDED with exit status 127"* ]] || fail "a keeper without a command: $rc, $out"
end_session

# ---- the kaldo command, and the CPUs ------------------------------------------------

# Without --cpu in kaldo's help: each instance pinned whole to its CPU.
for cpu in "${cpus[@]}"; do echo 0 >"$scratch/fake/status.$cpu"; done
new_logs
launch --cpus "$cpu_a,$cpu_c" --log-dir "$logs" --frames-per-second 5 --wait >/dev/null 2>&1 || fail "the launcher failed"
for cpu in "$cpu_a" "$cpu_c"; do
  [[ "$(cat "$scratch/fake/mask.$cpu")" == "$cpu" ]] || fail "kaldo of CPU $cpu ran on $(cat "$scratch/fake/mask.$cpu")"
  [[ "$(cat "$scratch/fake/argv.$cpu")" == "--verify --log-file $logs/cpu$cpu.jsonl --frames-per-second 5 --focused-frames-per-second 60" ]] ||
    fail "kaldo of CPU $cpu was started as: $(cat "$scratch/fake/argv.$cpu")"
done
end_session
# With --cpu: taskset -c LIST kaldo --verify --cpu N, LIST the chosen CPUs.
touch "$scratch/fake/has-cpu"
rm -f "$scratch"/fake/argv.* "$scratch"/fake/mask.*
new_logs
launch --cpus "$cpu_a,$cpu_c" --log-dir "$logs" --wait >/dev/null 2>&1 || fail "the launcher failed"
for cpu in "$cpu_a" "$cpu_c"; do
  [[ "$(cat "$scratch/fake/mask.$cpu")" == "$cpu_a,$cpu_c" ]] || fail "with --cpu, kaldo of CPU $cpu may run on $(cat "$scratch/fake/mask.$cpu")"
  [[ "$(cat "$scratch/fake/argv.$cpu")" == "--verify --cpu $cpu --log-file $logs/cpu$cpu.jsonl "* ]] ||
    fail "with --cpu, kaldo of CPU $cpu was started as: $(cat "$scratch/fake/argv.$cpu")"
done
end_session
rm "$scratch/fake/has-cpu"
# The affinity mask decides which CPUs; --status while they run.
for cpu in "${cpus[@]}"; do echo wait:0 >"$scratch/fake/status.$cpu"; done
new_logs
env PATH="$scratch/bin:$PATH" taskset -c "$cpu_a,$cpu_c" sh "$launcher" --log-dir "$logs" --detach 2>/dev/null \
  && fail "--detach exited 0 while its instances run (3 says they do)"
windows=$(tmux list-windows -t =kaldo -F '#{window_name}' | tr '\n' ' ')
[[ "$windows" == "cpu$cpu_a cpu$cpu_c " ]] || fail "under taskset -c $cpu_a,$cpu_c the windows are: $windows"
rc=0
out=$(launch --status 2>/dev/null) || rc=$?
[[ $rc -eq 3 && "$out" == "cpu $cpu_a: RUNNING, no hourly record yet
cpu $cpu_c: RUNNING, no hourly record yet" ]] || fail "--status while running: $rc, $out"
[[ ! -e "$logs/summary.json" ]] || fail "summary.json written while instances run"
# An instance whose keeper lives runs, even before (or without) its pid file:
# as it is between its window's start and kaldo's.
rm "$logs/cpu$cpu_a.pid"
rc=0
out=$(launch --status 2>/dev/null) || rc=$?
[[ $rc -eq 3 && "$out" == "cpu $cpu_a: RUNNING, no hourly record yet"* ]] || fail "--status with a keeper but no pid file: $rc, $out"
touch "$scratch/fake/release.$cpu_a" "$scratch/fake/release.$cpu_c"
rc=0
out=$(timeout 30 env PATH="$scratch/bin:$PATH" sh "$launcher" --status --wait 2>/dev/null) || rc=$?
[[ $rc -eq 0 && $(grep -c ': PASS, 200 passes$' <<<"$out") -eq 2 ]] || fail "--status --wait: $rc, $out"
[[ -s "$logs/summary.json" ]] || fail "no summary.json after the end"
end_session
# The records are the report's, after the session too.
rc=0
out=$(launch --status --log-dir "$logs" 2>/dev/null) || rc=$?
[[ $rc -eq 0 && $(grep -c ': PASS, 200 passes$' <<<"$out") -eq 2 ]] || fail "--status --log-dir without a session: $rc, $out"
echo "$test_name: the kaldo command with and without --cpu; the mask decides; --status, --status --wait, --status --log-dir"

# ---- started from inside tmux -------------------------------------------------------

# A terminal (the outer server) shows a client of the launcher's server in
# session "work", whose window starts the launcher: the client is switched to
# the instances and, at their end, back to "work", where the lines are printed.
for cpu in "${cpus[@]}"; do echo wait:0 >"$scratch/fake/status.$cpu"; done
rm -f "$scratch"/fake/release.*
new_logs
tmux new-session -d -s work -x 80 -y 25 "while [ ! -e '$scratch/go' ]; do sleep 0.1; done
  env PATH='$scratch/bin:$PATH' sh '$launcher' --cpus '$cpu_a,$cpu_b' --log-dir '$logs' >'$scratch/inside.out' 2>&1; echo \$? >'$scratch/inside.rc'; sleep 600"
tmux -L outer new-session -d -x 100 -y 30 "env -u TMUX tmux attach -t =work"
client_on() { [[ "$(tmux list-clients -F '#{client_session}' 2>/dev/null)" == "$1" ]]; }
wait_until 20 "a client on session work" client_on work
touch "$scratch/go"
wait_until 20 "the client to be switched to the instances" client_on kaldo
touch "$scratch/fake/release.$cpu_a" "$scratch/fake/release.$cpu_b"
wait_until 30 "the launcher inside tmux to report" test -s "$scratch/inside.rc"
[[ "$(cat "$scratch/inside.out")" == *"cpu $cpu_a: PASS, 200 passes
cpu $cpu_b: PASS, 200 passes"* && $(cat "$scratch/inside.rc") -eq 0 ]] \
  || fail "inside tmux the launcher reported $(cat "$scratch/inside.rc"): $(cat "$scratch/inside.out")"
client_on work || fail "at the end the client shows session $(tmux list-clients -F '#{client_session}'), not work"
echo "$test_name: inside tmux: switched to the instances, back at their end"
tmux -L outer kill-server
end_session
tmux kill-session -t =work

# ---- the real kaldo, a day shortened ----------------------------------------------

clock="$scratch/clock"
# The fake clock's offset from the real one, written whole.
set_clock() {
  awk -v target="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%+.3f\n", target - now }' >"$clock.new"
  mv "$clock.new" "$clock"
}
day_start=$(date -u -d '2024-02-28 12:00:00' +%s)
set_clock "$day_start"
# The instance of the CPU named in faulty.CPU errs on that CPU.
cat >"$scratch/bin/kaldo.faked" <<EOF
#!/bin/sh
[ "\$1" = --help ] && exec "$kaldo" --help
cpu=\$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
# With --cpu N the instance is CPU N's, and the mask the launcher's whole list.
previous=
for argument in "\$@"; do
  case "\$previous:\$argument" in --cpu:*) cpu=\$argument ;; *:--cpu=*) cpu=\${argument#--cpu=} ;; esac
  previous=\$argument
done
preload=$faketime_lib
# The fault follows the CPU, as a faulty core's does: the instance's checks on
# other CPUs meet none.
[ -e "$scratch/faulty.\$cpu" ] && preload="\$preload:$faulty_powl" && export KALDO_FAULT=cpu KALDO_FAULT_CPU=\$cpu
TZ=UTC LD_PRELOAD=\$preload FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_NO_CACHE=1 exec "$kaldo" "\$@"
EOF
chmod +x "$scratch/bin/kaldo.faked"
use_kaldo "$scratch/bin/kaldo.faked"

status_up() { [[ "$(window_row "$1" 12)" == "Current Pass: "* && "$(window_row "$1" 5)" == "    Time End: "* ]]; }
# Waits for the three status screens, checks size, pinning and the frame
# rates, and returns the earliest end moment in seconds.
expect_running() {
  local cpu pid pinned size earliest="" end
  for cpu in "$cpu_a" "$cpu_b" "$cpu_c"; do
    wait_until 60 "the status screen in window cpu$cpu" status_up "$cpu"
    size=$(tmux display-message -p -t "=kaldo:=cpu$cpu" '#{window_width}x#{window_height}')
    [[ "$size" == 80x25 ]] || fail "window cpu$cpu is $size, not 80x25"
    pid=$(kaldo_pid "$cpu")
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == kaldo ]] || fail "the pid file of cpu$cpu ($pid) names no kaldo"
    # Its run's thread on its CPU: the whole process, or (kaldo --cpu) the thread that runs.
    pinned=$(cat /proc/"$pid"/task/*/status 2>/dev/null | sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' | sort -u | tr '\n' ' ')
    [[ " $pinned" == *" $cpu "* ]] || fail "no thread of the kaldo of window cpu$cpu is pinned to it: $pinned"
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "--frames-per-second 4 --focused-frames-per-second 60" ||
      fail "the kaldo of window cpu$cpu runs without the frame rates: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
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
launcher_pid() { pgrep -f -o "sh $launcher --cpus $three --log-dir $logs\$" || true; }
launcher_gone() { ! pgrep -f "sh $launcher --cpus" >/dev/null; }

# Attached in a terminal of its own (an outer tmux on another socket).
new_logs
tmux -L outer new-session -d -x 100 -y 30 \
  "env -u TMUX PATH='$scratch/bin:$PATH' sh '$launcher' --cpus '$three' --log-dir '$logs' >'$scratch/out' 2>'$scratch/err'; echo \$? >'$scratch/rc'; sleep 600"
wait_until 30 "the launcher to attach" sh -c "tmux list-clients -t =kaldo 2>/dev/null | grep -q ."
earliest=$(expect_running)
rc=0
out=$(launch --status 2>/dev/null) || rc=$?
[[ $rc -eq 3 && $(grep -c ': RUNNING, no hourly record yet$' <<<"$out") -eq 3 ]] || fail "--status while running: $rc, $out"
echo "$test_name: three kaldo pinned, 80x25, at 4 frames a second (60 focused), RUNNING; the clock moved to the end"
near_the_end "$earliest"
wait_until 60 "the attached launcher to report" test -s "$scratch/rc"
out=$(cat "$scratch/out")
[[ $(grep -c '^cpu [0-9]*: PASS, [1-9][0-9]* passes$' <<<"$out") -eq 3 ]] || fail "the end of a day reported: $out"
[[ $(cat "$scratch/rc") -eq 0 ]] || fail "all passed, yet the launcher's exit status is $(cat "$scratch/rc")"
final_screen_kept "$cpu_a" "$cpu_b" "$cpu_c"
grep '^cpu ' <<<"$out" >"$scratch/lines"  # tmux's attach says "[detached ...]" on the same output
why=$(summary_agrees "$logs/summary.json" "$scratch/lines" 0) || fail "a day's end: summary.json: $why"
echo "$test_name: a day's end: $(echo "$out" | tr '\n' ';') exit 0, the final screens kept"
end_session
tmux -L outer kill-server

# The attached launcher killed (TERM: its traps run and give the terminal
# back; KILL: none run): nothing of it detaches a client that someone attaches
# later, when the instances end, and no process of it is left then.
for signal in TERM KILL; do
  set_clock "$day_start"
  new_logs
  rm -f "$scratch/rc"
  tmux -L outer new-session -d -x 100 -y 30 \
    "env -u TMUX PATH='$scratch/bin:$PATH' sh '$launcher' --cpus '$three' --log-dir '$logs' 2>'$scratch/err'; echo \$? >'$scratch/rc'; sleep 600"
  wait_until 30 "the launcher to attach" sh -c "tmux list-clients -t =kaldo 2>/dev/null | grep -q ."
  earliest=$(expect_running)
  pid=$(launcher_pid)
  [[ -n "$pid" ]] || fail "no launcher process found"
  kill -s "$signal" "$pid"
  wait_until 10 "the launcher to end by SIG$signal" process_ended "$pid"
  if [[ $signal == TERM ]]; then
    wait_until 10 "the shell to go on after the launcher" test -s "$scratch/rc"
    [[ $(cat "$scratch/rc") -eq 143 ]] || fail "after SIGTERM the launcher's exit status is $(cat "$scratch/rc")"
    wait_until 10 "its client to be detached" sh -c "! tmux list-clients -t =kaldo 2>/dev/null | grep -q ."
    [[ "$(cat "$scratch/err")" == *"the instances go on"* ]] || fail "after SIGTERM the launcher said: $(cat "$scratch/err")"
  fi
  # Someone attaches later, in a terminal of their own.
  tmux -L outer2 new-session -d -x 100 -y 30 "env -u TMUX tmux attach -t =kaldo"
  wait_until 30 "the later client to attach" sh -c "[ \$(tmux list-clients -t =kaldo 2>/dev/null | wc -l) -ge 1 ]"
  clients=$(tmux list-clients -t =kaldo | wc -l)
  near_the_end "$earliest"
  wait_until 60 "the instances to end" test -s "$logs/cpu$cpu_c.exit" -a -s "$logs/cpu$cpu_a.exit" -a -s "$logs/cpu$cpu_b.exit"
  sleep 3
  [[ $(tmux list-clients -t =kaldo | wc -l) -eq $clients ]] || fail "after the launcher's SIG$signal a client was detached at the end"
  [[ -z "$(tmux show-options -t =kaldo: 2>/dev/null | grep -v -e '^@kaldo_log_dir ' -e '^@kaldo_events ' -e '^default-size ')" ]] ||
    fail "the launcher left settings behind: $(tmux show-options -t =kaldo:)"
  wait_until 10 "the launcher's processes to go after SIG$signal" launcher_gone
  end_session
  tmux -L outer kill-server 2>/dev/null || true
  tmux -L outer2 kill-server 2>/dev/null || true
done
echo "$test_name: the attached launcher killed (TERM, KILL): no setting and no process of it remains, no client is detached"

# The faults a lab meets, under --wait, with the records in a directory of
# the launcher's own: one window closed, one killed after an hourly record with
# errors, one to the end.
set_clock "$day_start"
touch "$scratch/faulty.$cpu_c"
rm -rf "$TMPDIR"/kaldo-each-cpu.* "$scratch/rc" "$scratch/out"
(
  rc=0
  env PATH="$scratch/bin:$PATH" sh "$launcher" --cpus "$three" --wait >"$scratch/out" 2>"$scratch/err" || rc=$?
  echo "$rc" >"$scratch/rc"
) &
wait_until 20 "the records directory" sh -c "ls -d '$TMPDIR'/kaldo-each-cpu.* >/dev/null 2>&1"
logs=$(ls -d "$TMPDIR"/kaldo-each-cpu.*)
earliest=$(expect_running)
tmux kill-window -t "=kaldo:=cpu$cpu_b"
# An hour on: an hourly record, with the errors of the faulty CPU so far.
set_clock "$((day_start + 3600 + 60))"
hourly_with_errors() { grep -q '"event":"hourly".*"errors":[1-9]' "$logs/cpu$cpu_c.jsonl" 2>/dev/null; }
wait_until 30 "an hourly record with errors from CPU $cpu_c" hourly_with_errors
errors=$(grep '"event":"hourly"' "$logs/cpu$cpu_c.jsonl" | tail -n 1 | sed 's/.*"errors":\([0-9]*\).*/\1/')
kill -9 "$(kaldo_pid "$cpu_c")"
near_the_end "$earliest"
wait_until 60 "the waiting launcher to report" test -s "$scratch/rc"
out=$(cat "$scratch/out")
expected="cpu $cpu_a: PASS, [1-9][0-9]* passes
cpu $cpu_b: LOST: its window was closed while it ran; no exit status \(its last record: ended by signal 1, exit 129\), [1-9][0-9]* passes and 0 errors
cpu $cpu_c: KILLED by signal 9, [1-9][0-9]* passes and $errors errors? at its last hourly record \([-0-9T:+]*\)(; the first error: (repeat|cross|reference) at [-0-9T:+]*(, CPU $cpu_c found wrong)?)?"
[[ "$out" =~ ^$expected$ ]] || fail "a closed window, a SIGKILL and a pass reported (exit $(cat "$scratch/rc")):
$out
$(cat "$scratch/err")"
[[ $(cat "$scratch/rc") -eq 1 ]] || fail "one lost and one killed, yet the launcher's exit status is $(cat "$scratch/rc")"
[[ "$(cat "$scratch/err")" == *"records in $logs"* ]] || fail "the launcher did not name its records directory: $(cat "$scratch/err")"
echo "$out" >"$scratch/lines"
why=$(summary_agrees "$logs/summary.json" "$scratch/lines" 1) || fail "the faults: summary.json: $why"
final_screen_kept "$cpu_a"
echo "$test_name: $(echo "$out" | tr '\n' ';') exit 1; summary.json agrees"
echo "$test_name: PASS"
