#!/usr/bin/env python3
"""Writes the records of a whole lab's day, as a collector's file holds them,
for measuring kaldo-report: per instance (one per host and CPU) a start, a
machine, a digest, 24 hourly and an end record, with every field that
doc/records.md gives them, in the order of their time (the hours of all
instances interleaved, as one file of a collector that takes every host).

  bench/lab_records.py --hosts 1000 --cpus 64 > lab.log
  bench/lab_records.py --hosts 1000 --cpus 64 --hours 2 > first-hours.log

--hours N stops after the N-th hour (no end records): the same instances,
a tenth of the day's records at N=2.
"""

import argparse
import random
import sys
from datetime import datetime, timedelta, timezone

ZONE = timezone(timedelta(hours=1))
START = datetime(2026, 12, 24, 10, 0, 0, tzinfo=ZONE)


def moment(when):
    return when.isoformat(timespec="seconds")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--cpus", type=int, default=64)
    parser.add_argument("--hours", type=int, default=24, help="stop after this hour (24: the whole day)")
    parser.add_argument("--fault", metavar="HOST:CPU", help="one CPU with errors from hour 5 on")
    parser.add_argument("--chip-fault", metavar="HOST", help="one host whose every CPU gives another digest")
    parser.add_argument("--throttle", metavar="HOST", help="one host at two thirds of the rate and 96 C in hours 10-12")
    args = parser.parse_args()
    out = sys.stdout
    rng = random.Random(1)
    fault = tuple(args.fault.split(":")) if args.fault else None
    hosts = ["lab-%04d" % h for h in range(args.hosts)]
    instance = {(h, c): "%016x" % rng.getrandbits(64) for h in hosts for c in range(args.cpus)}
    seq = {}

    def line(when, host, cpu, text):
        key = (host, cpu)
        n = seq.get(key, 0)
        seq[key] = n + 1
        out.write("%s %s kaldo[%d]: event=%s seq=%d host=%s instance=%s cpu=%d%s\n" % (
            when.isoformat(timespec="microseconds"), host, 1000 + cpu, text[0], n, host, instance[key], cpu, text[1]))

    end = START + timedelta(days=1)
    for host in hosts:
        for cpu in range(args.cpus):
            line(START, host, cpu, ("start", " pid=%d version=1.0.0 build=4f2a9c1e0b7d3a5f6e8c9d0a1b2c3d4e5f6a7b8c"
                                    " libc=2.36 cpus=0-%d start=%s end=%s checks=repeat,cross,reference,digest,block,"
                                    "health cross_every=1024 reference_every=65536 log_file=/var/log/kaldo/cpu%d.jsonl"
                                    % (1000 + cpu, args.cpus - 1, moment(START), moment(end), cpu)))
            line(START, host, cpu, ("machine", ' cpu_model="AMD EPYC 7B13 64-Core Processor" microcode=0xa0011d1'
                                    ' kernel=6.1.0-28-amd64 memory=270582939648 sys_vendor="Example Systems"'
                                    ' product="XS-2000" serial=SN%s board_vendor="Example Systems" board=XB-77'
                                    ' board_serial=BS%s firmware=2.4.1 firmware_date=2026-03-01'
                                    % (host[4:], host[4:])))
            line(START + timedelta(seconds=2), host, cpu, (
                "digest", " at=%s elapsed=2.1 digest_cpu=%d model=\"AMD EPYC 7B13 64-Core Processor (25/1/1)\""
                " build=4f2a9c1e0b7d3a5f6e8c9d0a1b2c3d4e5f6a7b8c libc=2.36 count=4096 digest=%s"
                % (moment(START + timedelta(seconds=2)), cpu,
                   "5d1c07a2e9b4f316" if host == args.chip_fault else "9c41e0b27d5a3f68")))
    for hour in range(1, min(args.hours, 24) + 1):
        when = START + timedelta(hours=hour)
        for host in hosts:
            for cpu in range(args.cpus):
                rate = 290000 + rng.randrange(-3000, 3000)
                hot = host == args.throttle and 10 <= hour <= 12
                if hot:
                    rate = rate * 2 // 3
                errors = max(0, hour - 4) * 3 if fault == (host, str(cpu)) else 0
                if errors and hour == 5:
                    line(when - timedelta(minutes=17), host, cpu, (
                        "error", " kind=repeat at=%s elapsed=%d run=1 pass=52000000 calculation=3 check_cpu=%d"
                        " suspect=%d value=0x8.d3a6f1c2b4e5d97p+9 check=0x8.d3a6f1c2b4e5d98p+9 errors=1 unrecorded=0"
                        % (moment(when - timedelta(minutes=17)), hour * 3600 - 1020, cpu, cpu)))
                line(when, host, cpu, (
                    "hourly", " at=%s elapsed=%d run=1 run_elapsed=%d passes=%d run_passes=%d"
                    " evaluations_per_second=%.1f hour_evaluations_per_second=%.1f checks=%d errors=%d"
                    " check_faults=0 dropped=0 temperature=%d frequency_mhz=%d mce_corrected=0 mce_uncorrected=0"
                    " edac_corrected=0 edac_uncorrected=0"
                    % (moment(when), hour * 3600, hour * 3600, hour * 130000000, hour * 130000000, rate + 0.5,
                       rate + 0.3, hour * 1000000, errors, 96 if hot else 60 + rng.randrange(15),
                       2300 if hot else 3500)))
    if args.hours >= 24:
        for host in hosts:
            for cpu in range(args.cpus):
                errors = 60 if fault == (host, str(cpu)) else 0
                line(end, host, cpu, (
                    "end", " how=end_moment at=%s elapsed=86400 run=1 run_passes=3120000000 passes=3120000000"
                    " evaluations_per_second=289950.1 checks=24000000 errors=%d check_faults=0 dropped=0 exit=%d"
                    " temperature=71 mce_corrected=0 mce_uncorrected=0 edac_corrected=0 edac_uncorrected=0"
                    % (moment(end), errors, 3 if errors else 0)))


if __name__ == "__main__":
    main()
