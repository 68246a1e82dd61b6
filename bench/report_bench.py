#!/usr/bin/env python3
"""kaldo-report at the scale of a lab: 1,000 hosts of 64 CPUs for a full day
(start, machine, digest, 24 hourly and end records per instance, about 1.8
million records, written by bench/lab_records.py in the order of their
time), read by kaldo-report on one core; beside it the first tenth of the
same file (the start, machine and digest records of nine instances in ten)
and the lab's first two hours (every instance, a tenth of the hourly
records), for the peak memory of a part of the input against the whole.

  bench/report_bench.py [--hosts 1000] [--cpus 64] [--dir DIR] [--cpu N]

Prints, for each input, its records, the wall and CPU seconds and the peak
resident set size. A measurement, not a test: the figures depend on the
machine and on what else it runs.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "contrib", "kaldo-report")


def idlest_cpu():
    """The core this process may use that was idlest over half a second (/proc/stat)."""
    def sample():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3].isdigit():
                    fields = line.split()
                    out[int(fields[0][3:])] = (int(fields[4]) + int(fields[5]), sum(map(int, fields[1:8])))
        return out
    before = sample()
    time.sleep(0.5)
    after = sample()
    allowed = os.sched_getaffinity(0)
    return max(allowed, key=lambda c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1]))


def measure(cpu, path):
    """(wall seconds, CPU seconds, peak RSS in MiB, exit status) of kaldo-report over `path` pinned to `cpu`."""
    with open(os.devnull, "w") as null:
        start = time.monotonic()
        process = subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, REPORT, path], stdout=null)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, process.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--cpus", type=int, default=64)
    parser.add_argument("--dir", help="where the inputs go (default: a temporary directory, removed after)")
    parser.add_argument("--cpu", type=int, help="the core to run on (default: the idlest at each run)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each input; the fastest is shown")
    args = parser.parse_args()
    scratch = None if args.dir else tempfile.TemporaryDirectory()
    folder = args.dir or scratch.name
    os.makedirs(folder, exist_ok=True)
    whole = os.path.join(folder, "lab-%dx%d.log" % (args.hosts, args.cpus))
    tenth = whole[:-4] + "-tenth.log"
    if not os.path.exists(whole):
        with open(whole, "w") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "lab_records.py"), "--hosts", str(args.hosts),
                            "--cpus", str(args.cpus), "--fault", "lab-0007:13"], stdout=out, check=True)
    hours = whole[:-4] + "-2h.log"
    if not os.path.exists(hours):
        with open(hours, "w") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "lab_records.py"), "--hosts", str(args.hosts),
                            "--cpus", str(args.cpus), "--hours", "2"], stdout=out, check=True)
    with open(hours) as f:
        hour_records = sum(1 for _ in f)
    with open(whole) as f:
        records = sum(1 for _ in f)
    with open(whole) as f, open(tenth, "w") as out:
        for number, line in enumerate(f):
            if number >= records // 10:
                break
            out.write(line)
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "?")
    print("processor: %s; Python %s; the fastest of %d rounds, each on the idlest core or --cpu"
          % (model, sys.version.split()[0], args.rounds))
    print("%-20s %10s %8s %8s %10s %6s %5s" % ("input", "records", "wall s", "CPU s", "peak MiB", "status", "core"))
    for name, path, count in (("the first tenth", tenth, records // 10), ("the first two hours", hours, hour_records),
                              ("the whole day", whole, records)):
        runs = []
        for _ in range(args.rounds):
            cpu = args.cpu if args.cpu is not None else idlest_cpu()
            runs.append(measure(cpu, path) + (cpu,))
        wall, cpu_s, rss, status, core = min(runs)
        print("%-20s %10d %8.1f %8.1f %10.0f %6d %5d" % (name, count, wall, cpu_s, rss, status, core))
    if scratch:
        scratch.cleanup()


if __name__ == "__main__":
    main()
