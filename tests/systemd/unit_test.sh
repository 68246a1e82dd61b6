#!/usr/bin/env bash
# The console unit and its boot generator, checked offline (no systemd needs
# to run here):
#   - systemd-analyze verify passes for an instance of kaldo@.service (its
#     ExecStart pointed at the built kaldo, which verify wants to exist), and
#     for the instances the generator writes, with their CPU drop-ins;
#   - systemd-analyze security rates an instance 1.5 or less (a sandbox line
#     lost shows as a higher exposure) and it runs with no capability;
#   - the unit waits for the clock (Wants= and After=time-sync.target);
#   - the generator writes nothing without kaldo.burn_in on the kernel command
#     line; with it, one instance per CPU of its mask on consoles 2 and up,
#     skipping logind's reserved console 6, each pinned to its CPU; with
#     kaldo.burn_in=LIST only those CPUs; an absurd range is answered at once
#     with what it skipped said once; more CPUs than consoles stop at console
#     63, said once; a malformed, reversed or empty list writes nothing and
#     says so.
# Usage: unit_test.sh <kaldo binary> <contrib/systemd directory>
set -euo pipefail

test_name=systemd_unit_test
kaldo=${1:?usage: $0 <kaldo binary> <contrib/systemd>}
contrib=${2:?usage: $0 <kaldo binary> <contrib/systemd>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/session.sh"
need_tools systemd-analyze awk
session_start

units="$scratch/units"
mkdir -p "$units"
sed "s|^ExecStart=kaldo |ExecStart=$kaldo |" "$contrib/kaldo@.service" >"$units/kaldo@.service"
grep -q "^ExecStart=$kaldo --verify$" "$units/kaldo@.service" || fail "the unit's ExecStart is not kaldo --verify"

# verify DIR UNIT...: systemd-analyze verify with DIR first on the unit path; fails on any complaint.
verify() {
  local dir=$1 out
  shift
  out=$(cd "$scratch" && SYSTEMD_UNIT_PATH="$dir:$units:" systemd-analyze verify --man=no "$@" 2>&1) \
    || fail "systemd-analyze verify $*: $out"
  [[ -z "$out" ]] || fail "systemd-analyze verify $* complains: $out"
}
verify "$units" kaldo@tty2.service
security=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=yes --no-pager "$units/kaldo@tty2.service" 2>&1)
exposure=$(sed -n 's/^.*Overall exposure level for kaldo@tty2.service: \([0-9.]*\) .*$/\1/p' <<<"$security")
[[ -n "$exposure" ]] || fail "systemd-analyze security gave no exposure: $security"
awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' || fail "exposure $exposure, more than 1.5:
$(grep '✗' <<<"$security")"
grep -q '^✓ CapabilityBoundingSet=~CAP_SYS_TTY_CONFIG' <<<"$security" || fail "the unit may keep CAP_SYS_TTY_CONFIG"
echo "$test_name: verify passes; security exposure $exposure; open: $(grep '^✗' <<<"$security" | awk '{ print $2 }' | tr '\n' ' ')"
for key in Wants After; do
  grep -qx "$key=time-sync.target" "$contrib/kaldo@.service" || fail "the unit has no $key=time-sync.target: it starts before the clock is set"
done

# ---- the generator -----------------------------------------------------------

# generate NAME CMDLINE [CPUS]: runs the generator (within 10 s: the boot waits
# for it) for that kernel command line, with CPUS standing in for the mask.
generate() {
  local dir="$scratch/gen.$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  env ${3:+KALDO_BURN_IN_CPUS=$3} SYSTEMD_PROC_CMDLINE="$2" timeout 10 sh "$contrib/kaldo-burn-in-generator" \
    "$dir" "$dir.early" "$dir.late" 2>"$dir.err" \
    || fail "the generator failed or took 10 s for '$2': $(cat "$dir.err")"
  echo "$dir"
}
# The instances a generated directory starts, "ttyN:CPU" each, in console order.
instances() {
  local link unit
  for link in "$1"/multi-user.target.wants/kaldo@*.service; do
    [[ -e "$1/multi-user.target.wants" ]] || return 0
    unit=$(basename "$link")
    [[ "$(readlink "$link")" == */lib/systemd/system/kaldo@.service ]] || fail "$unit links to $(readlink "$link")"
    echo "${unit#kaldo@}:$(sed -n 's/^CPUAffinity=//p' "$1/$unit.d/50-cpu.conf")"
  done | sed 's/\.service:/:/' | sort -t y -k 2 -n | tr '\n' ' '
}

dir=$(generate none "quiet splash")
[[ -z "$(ls -A "$dir")" ]] || fail "without kaldo.burn_in the generator wrote: $(ls -R "$dir")"

mapfile -t cpus < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= (NF > 1 ? $2 : $1); c++) print c }')
expected="" console=2
for cpu in "${cpus[@]}"; do
  ((console == 6)) && console=7
  ((console <= 63)) || break
  expected+="tty$console:$cpu "
  console=$((console + 1))
done
dir=$(generate all "quiet kaldo.burn_in")
got=$(instances "$dir")
[[ "$got" == "$expected" ]] || fail "kaldo.burn_in started: $got
expected: $expected"
# shellcheck disable=SC2046  # one unit a word
verify "$dir" $(ls "$dir/multi-user.target.wants")
echo "$test_name: kaldo.burn_in: $got"

if ((${#cpus[@]} >= 2)); then
  dir=$(generate some "kaldo.burn_in=${cpus[1]},${cpus[0]} ro")
  got=$(instances "$dir")
  [[ "$got" == "tty2:${cpus[0]} tty3:${cpus[1]} " ]] || fail "kaldo.burn_in=${cpus[1]},${cpus[0]} started: $got"
  echo "$test_name: kaldo.burn_in=${cpus[1]},${cpus[0]}: $got"
fi
# An absurd range: at once, the CPUs there are, and one word on the rest.
dir=$(generate absurd "kaldo.burn_in=0-1000000")
got=$(instances "$dir")
[[ "$got" == "$expected" ]] || fail "kaldo.burn_in=0-1000000 started: $got
expected: $expected"
[[ $(wc -l <"$dir.err") -eq 1 && "$(cat "$dir.err")" == *"-1000000 of kaldo.burn_in=0-1000000 are none this system may use"*": skipped" ]] ||
  fail "kaldo.burn_in=0-1000000 said: $(cat "$dir.err")"
echo "$test_name: kaldo.burn_in=0-1000000: $(cat "$dir.err")"

# More CPUs than consoles: consoles 2 to 63 but 6, the rest said once.
dir=$(generate many "kaldo.burn_in" 0-127)
got=$(instances "$dir")
[[ $(wc -w <<<"$got") -eq 61 && "$got" == "tty2:0 tty3:1 tty4:2 tty5:3 tty7:4 "*" tty63:60 " ]] ||
  fail "128 CPUs started: $got"
[[ $(wc -l <"$dir.err") -eq 1 && "$(cat "$dir.err")" == *"no console left for CPUs 61-127"* ]] ||
  fail "128 CPUs said: $(cat "$dir.err")"
echo "$test_name: 128 CPUs: 61 instances, tty2 to tty63 but tty6; $(cat "$dir.err")"

# Lists it cannot read start nothing, and say why.
bad_lists=(
  "kaldo.burn_in=all|no CPU list"
  "kaldo.burn_in=3-1|the range 3-1 runs backwards"
  "kaldo.burn_in=0,5-2|the range 5-2 runs backwards"
  "kaldo.burn_in=|an empty CPU list"
  "kaldo.burn_in=0-|no CPU list"
)
for row in "${bad_lists[@]}"; do
  word=${row%%|*} message=${row#*|}
  dir=$(generate bad "quiet $word")
  [[ -z "$(ls -A "$dir")" ]] || fail "$word wrote: $(ls -R "$dir")"
  [[ $(wc -l <"$dir.err") -eq 1 && "$(cat "$dir.err")" == *"$message"*"nothing started" ]] || fail "$word said: $(cat "$dir.err")"
done
echo "$test_name: ${#bad_lists[@]} lists it cannot read start nothing and say why"
echo "$test_name: PASS"
