#!/usr/bin/env bash
# A sound machine gives no error: one kaldo --verify on every CPU this shell
# may use, all at once (taskset -c LIST kaldo --verify --cpu N each, in the
# windows of a private tmux server), every check on, for MINUTES real minutes;
# then each instance's clock is moved by libfaketime to just before its end
# moment, so that each ends as a day's run ends, and the script prints each
# CPU's exit status and counts from its --log-file records, and fails unless
# every instance ended 0 with no error and no check fault.
#
#   bench/every_cpu_clean_run.sh KALDO [MINUTES] [OUTDIR]     (defaults 10, a fresh /tmp directory)
set -euo pipefail

kaldo=$(readlink -f "${1:?usage: $0 KALDO [MINUTES] [OUTDIR]}")
minutes=${2:-10}
out=${3:-$(mktemp -d /tmp/kaldo-every-cpu.XXXXXX)}
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
mkdir -p "$out"
socket="kaldo-every-cpu-$$"
list=$(taskset -cp $$ | sed -n 's/^.*: *//p')
cpus=$(python3 -c "
import sys
out = []
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    out += range(int(a), int(b or a) + 1)
print(' '.join(map(str, out)))" "$list")

cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; }
trap cleanup EXIT

first=true
for cpu in $cpus; do
  echo "+0" > "$out/clock.$cpu"
  command="env TZ=UTC0 LD_PRELOAD=$faketime FAKETIME_TIMESTAMP_FILE=$out/clock.$cpu FAKETIME_NO_CACHE=1"
  command+=" FAKETIME_DONT_FAKE_MONOTONIC=1 taskset -c $list $kaldo --verify --cpu $cpu"
  command+=" --log-file $out/cpu$cpu.jsonl; echo \$? > $out/status.$cpu; sleep 100000"
  if $first; then
    tmux -L "$socket" new-session -d -s run -x 80 -y 25 -n "cpu$cpu" "$command"
    first=false
  else
    tmux -L "$socket" new-window -t run -n "cpu$cpu" "$command"
  fi
done
echo "every-cpu run: CPUs $list, $minutes minutes, records in $out" >&2
sleep $((minutes * 60))

# Each run ends in the pass that begins in its end second: move its clock there.
for cpu in $cpus; do
  end=$(python3 -c "
import json, sys, datetime
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r['event'] == 'start':
        print(datetime.datetime.fromisoformat(r['end']).timestamp()); break" "$out/cpu$cpu.jsonl")
  python3 -c "import sys, time; print('%+.3f' % (float(sys.argv[1]) - 2.75 - time.time()))" "$end" \
    > "$out/clock.$cpu.new"
  mv "$out/clock.$cpu.new" "$out/clock.$cpu"
done
for _ in $(seq 60); do
  done=0
  for cpu in $cpus; do [[ -s "$out/status.$cpu" ]] && done=$((done + 1)); done
  [[ $done -eq $(wc -w <<< "$cpus") ]] && break
  sleep 1
done

python3 - "$out" $cpus <<'EOF'
import json, os, sys
out, cpus = sys.argv[1], sys.argv[2:]
failed = 0
totals = {"checks": 0, "errors": 0, "check_faults": 0, "unchecked": 0}
print("cpu status  passes  evaluations/s  checks  errors  check_faults  unchecked  digests")
for cpu in cpus:
    path = os.path.join(out, "status." + cpu)
    status = open(path).read().strip() if os.path.exists(path) else "none"
    records = [json.loads(l) for l in open(os.path.join(out, "cpu%s.jsonl" % cpu))]
    end = [r for r in records if r["event"] == "end"]
    end = end[-1] if end else {}
    digests = sorted({r["digest"] for r in records if r["event"] == "digest"})
    bad = [r for r in records if r["event"] in ("error", "check_fault")]
    for key in totals:
        totals[key] += end.get(key, 0)
    print("%3s %6s %8s %13s %7s %7s %13s %10s  %s" % (
        cpu, status, end.get("passes", "-"), end.get("evaluations_per_second", "-"), end.get("checks", "-"),
        end.get("errors", "-"), end.get("check_faults", "-"), end.get("unchecked", "-"), ",".join(digests)))
    for r in bad:
        print("    ", json.dumps(r))
    if status != "0" or bad or not end or end.get("errors") or end.get("check_faults"):
        failed += 1
print("all: %(checks)d checks, %(errors)d errors, %(check_faults)d check faults, %(unchecked)d unchecked" % totals)
print("FAILED: %d instances" % failed if failed else "PASS: every instance ended 0 with no error")
sys.exit(1 if failed else 0)
EOF
