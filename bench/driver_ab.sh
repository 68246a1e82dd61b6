#!/bin/bash
# BM_DriverInOneThread of two or more builds at the same moment: each build on
# cores of its own, the builds' cores rotated from round to round, so that
# every build meets the same minutes of the host and the same cores. Each run
# already compares the driver with the bare kernel in its own thread, so the
# builds' medians are directly comparable.
#   bench/driver_ab.sh ROUNDS BLOCKS BUILD_DIR...   (a build dir of `make bench`)
#   bench/driver_ab.sh 6 600 old/build/bench build/bench
set -eu
[ $# -ge 3 ] || { echo "usage: $0 ROUNDS BLOCKS BUILD_DIR..." >&2; exit 2; }
rounds=$1 blocks=$2
shift 2
builds=("$@")
n=${#builds[@]}
# Cores for each build; two are left to the rest of the machine.
k=$(( ($(nproc) - 2) / n ))
[ "$k" -ge 1 ] || { echo "$0: fewer cores than builds" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for round in $(seq 0 $((rounds - 1))); do
  for i in $(seq 0 $((n - 1))); do
    for j in $(seq 0 $((k - 1))); do
      cpu=$(( (i + round + j * n) % (n * k) ))
      KALDO_DRIVER_BLOCKS=$blocks taskset -c "$cpu" "${builds[$i]}/bench/kaldo_bench" \
        --benchmark_filter=BM_DriverInOneThread 2>/dev/null |
        sed -n "s|^BM_DriverInOneThread|$i cpu$cpu &|p" >> "$out" &
    done
  done
  wait
done
python3 - "$out" "${builds[@]}" <<'PY'
import re, statistics, sys
pct, rate = {}, {}
for line in open(sys.argv[1]):
    build = int(line.split()[0])
    p = re.search(r'driver_over_kernel_pct=([\d.]+)', line)
    r = re.search(r'kernel_calcs_per_s=([\d.]+)k', line)
    if p: pct.setdefault(build, []).append(float(p.group(1)))
    if r: rate.setdefault(build, []).append(float(r.group(1)))
for build, name in enumerate(sys.argv[2:]):
    v = pct.get(build, [])
    if not v:
        print(f'{name}: no runs'); continue
    print(f'{name}: driver against kernel, median {statistics.median(v):.2f} % '
          f'({min(v):.2f} to {max(v):.2f}) in {len(v)} runs; the kernel {statistics.median(rate[build]):.0f} k a second')
PY
