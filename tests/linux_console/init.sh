#!/bin/busybox sh
# PID 1 of the console test's guest. Mounts the kernel's file systems, then
# answers requests from the host on the second serial port (ttyS1), one line
# each: "SEQ COMMAND [ARG]". Every answer is framed as
#   @@SEQ BEGIN
#   ...output...
#   @@SEQ END RC
# so the host can tell it from anything else on the line. Kernel messages and
# this script's own diagnostics go to the first serial port (ttyS0).
#
# Commands:
#   ping                 pong
#   start leader|shell [STTY SETTINGS]
#                        starts kaldo on tty1 with tty1 as its controlling
#                        terminal: as the session leader itself, or as the
#                        child of a shell that leads the session and stays;
#                        the session first gives tty1 the settings
#   before               stty -a of tty1 as kaldo found it
#   status               "running PID" or "exited STATUS"
#   dump                 /dev/vcsa1 in hex: rows, columns, cursor x, cursor y,
#                        then a character and an attribute byte per cell
#   kbmode               the keyboard mode of tty1
#   stty                 stty -a of tty1
#   active               the virtual console in the foreground
#   kill9                SIGKILL to kaldo
#   killall9, pidof9     SIGKILL by name: killall -9 kaldo, kill -9 $(pidof kaldo)
#   signal NAME          the signal NAME (TSTP, CONT, ...) to kaldo
#   state                kaldo's process state (R, S, T, ...)
#   keymap fr            loads a French layout into the console's keymap
#   watchdog             the pids of kaldo's watchdog processes, if any
#   readline             reads one line typed on tty1 (in the background)
#   typed                waits for that line (bounded) and prints it
#   ps                   the user processes, for diagnostics
#   unit N CPU           starts kaldo --verify on ttyN as kaldo@ttyN.service
#                        would, pinned to CPU (see start_unit)
#   unitstatus           "running PID" or "exited STATUS" of that kaldo
#   unitproc             its user, capabilities and CPUs (/proc/PID/status)
#   dumpvt N             /dev/vcsaN in hex, as dump
#   kbmodevt N           the keyboard mode of ttyN
#   syslog               what the guest's syslogd received

/bin/busybox mkdir -p /proc /sys /dev /run /tmp
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
export PATH=/bin
export TERM=linux
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /run

say() { echo "guest: $*"; }

# A system log, as every machine has one: kaldo --verify writes its records there.
syslogd -O /run/syslog

# Console 10 exists, so Alt+F10 in the console's own keyboard handling would switch to it.
: <>/dev/tty10
chvt 1

session_pid=""

# Ends the session of a previous "start shell" (its shell waits in a sleep).
end_previous_session() {
  [ -n "$session_pid" ] || return 0
  kill "$session_pid" 2>/dev/null
  i=0
  while [ -d "/proc/$session_pid" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  session_pid=""
}

# $1: leader or shell; the rest: stty settings the session gives tty1 first.
# The modes kaldo finds are kept in /run/modes.before.
start_kaldo() {
  how=$1
  shift
  end_previous_session
  rm -f /run/kaldo.pid /run/kaldo.status /run/session.pid /run/modes.before
  chvt 1
  case "$how" in
    leader)
      # setsid does not fork here: the shell's children lead no process group.
      (
        setsid sh -c 'exec <>/dev/tty1 >&0 2>&1
          [ $# -eq 0 ] || stty "$@"
          stty -a >/run/modes.before
          echo $$ >/run/kaldo.pid
          exec kaldo' kaldo-session "$@"
        echo $? >/run/kaldo.status
      ) </dev/null >/dev/null 2>&1 3<&- &
      ;;
    shell)
      (
        setsid sh -c 'echo $$ >/run/session.pid
          exec <>/dev/tty1 >&0 2>&1
          [ $# -eq 0 ] || stty "$@"
          stty -a >/run/modes.before
          sh -c "echo \$\$ >/run/kaldo.pid; exec kaldo"
          echo $? >/run/kaldo.status
          exec sleep 2147483647' kaldo-session "$@"
      ) </dev/null >/dev/null 2>&1 3<&- &
      ;;
    *) echo "start: leader or shell"; return 2 ;;
  esac
  i=0
  while [ ! -s /run/kaldo.pid ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  [ -s /run/kaldo.pid ] || { echo "kaldo did not start"; return 1; }
  [ "$how" = shell ] && session_pid=$(cat /run/session.pid 2>/dev/null)
  echo "started $(cat /run/kaldo.pid)"
}

kaldo_status() {
  if [ -s /run/kaldo.status ]; then
    echo "exited $(cat /run/kaldo.status)"
  elif [ -s /run/kaldo.pid ]; then
    echo "running $(cat /run/kaldo.pid)"
  else
    echo "not started"
  fi
}

watchdog_pids() {
  for d in /proc/[0-9]*; do
    # Its comm is the memory file's name or a descriptor number: argv[0] tells it.
    # (A process that ends meanwhile leaves no cmdline: quietly none.)
    [ "$( { tr '\0' '\n' <"$d/cmdline"; } 2>/dev/null | head -n 1)" = tty-watchdog ] && echo "${d#/proc/}"
  done
  return 0
}

# The user processes (not kthreadd's children): name, pid, state, parent, group, session.
processes() {
  for d in /proc/[0-9]*; do
    read -r pid name state ppid pgid sid rest <"$d/stat" 2>/dev/null || continue
    [ "$pid" = 2 ] || [ "$ppid" = 2 ] && continue
    printf '%s(%s %s ppid %s pgid %s sid %s) ' "$name" "$pid" "$state" "$ppid" "$pgid" "$sid"
  done
  echo
}

read_line() {
  rm -f /run/typed /run/typed.done
  ( timeout 20 head -n 1 </dev/tty1 >/run/typed; touch /run/typed.done ) </dev/null >/dev/null 2>&1 3<&- &
  echo reading
}

typed_line() {
  i=0
  while [ ! -e /run/typed.done ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  [ -e /run/typed.done ] || { echo "no line typed yet"; return 1; }
  cat /run/typed
}

# kaldo --verify on console $1 the way kaldo@ttyN.service starts it, for a
# guest without systemd: the console handed to the service's transient user
# (uid 990 here) as systemd does before it drops to the user, a session of its
# own with the console as its controlling terminal (StandardInput=tty), then
# pinned to CPU $2, no groups, no capabilities, no new privileges (unit_exec).
start_unit() {
  tty=/dev/tty$1
  rm -f /run/unit.pid /run/unit.status
  chown 990 "$tty"
  chmod 0620 "$tty"
  chvt "$1"
  (
    setsid sh -c 'exec <>"$1" >&0 2>&0
      echo $$ >/run/unit.pid
      TERM=linux exec unit_exec 990 "$2" /bin/kaldo --verify' kaldo-unit "$tty" "$2"
    echo $? >/run/unit.status
  ) </dev/null >/dev/null 2>&1 3<&- &
  i=0
  while [ ! -s /run/unit.pid ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  [ -s /run/unit.pid ] || { echo "kaldo did not start on $tty"; return 1; }
  echo "started $(cat /run/unit.pid) on $tty"
}

unit_status() {
  if [ -s /run/unit.status ]; then echo "exited $(cat /run/unit.status)"
  elif [ -s /run/unit.pid ]; then echo "running $(cat /run/unit.pid)"
  else echo "not started"; fi
}

# The control line: raw, no echo, no modem lines.
stty -F /dev/ttyS1 115200 raw -echo -echoe -echok -echoctl -echoke clocal -crtscts
exec 3<>/dev/ttyS1
say "kernel $(uname -r), control on ttyS1"
printf '@@0 READY\n' >&3

while read -r seq cmd args <&3; do
  printf '@@%s BEGIN\n' "$seq" >&3
  case "$cmd" in
    ping) echo pong ;;
    start) start_kaldo $args ;;
    status) kaldo_status ;;
    dump) xxd -p /dev/vcsa1 ;;
    kbmode) console_probe kbmode /dev/tty1 ;;
    stty) stty -a -F /dev/tty1 ;;
    before) cat /run/modes.before ;;
    active) cat /sys/class/tty/tty0/active ;;
    kill9) [ -s /run/kaldo.pid ] && kill -9 "$(cat /run/kaldo.pid)" && echo killed ;;
    killall9) killall -9 kaldo && echo killed ;;
    pidof9) kill -9 $(pidof kaldo) && echo killed ;;
    signal) [ -s /run/kaldo.pid ] && kill -s "$args" "$(cat /run/kaldo.pid)" && echo "sent $args" ;;
    state) [ -s /run/kaldo.pid ] && read -r _ _ state _ <"/proc/$(cat /run/kaldo.pid)/stat" && echo "$state" ;;
    keymap) console_probe keymap-$args /dev/tty1 ;;
    watchdog) watchdog_pids ;;
    readline) read_line ;;
    typed) typed_line ;;
    ps) processes ;;
    unit) start_unit $args ;;
    unitstatus) unit_status ;;
    unitproc) grep -E '^(Uid|Gid|Groups|CapEff|CapPrm|NoNewPrivs|Cpus_allowed_list):' "/proc/$(cat /run/unit.pid)/status" ;;
    dumpvt) xxd -p "/dev/vcsa$args" ;;
    kbmodevt) console_probe kbmode "/dev/tty$args" ;;
    syslog) cat /run/syslog ;;
    *) echo "unknown command: $cmd"; false ;;
  esac >&3 2>&1 </dev/null
  rc=$?
  printf '@@%s END %s\n' "$seq" "$rc" >&3
done
say "control line closed"
poweroff -f
