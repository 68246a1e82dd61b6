#!/usr/bin/env python3
"""A lab of two machines and a collector, with the real parts: Debian's
rsyslog as the collector and as each machine's forwarder (the shipped
contrib/rsyslog drop-ins), the machines as network namespaces joined to the
collector's by veth pairs, each with a host name of its own (a UTS namespace)
and a /dev/log of its own (a mount namespace of its own whose /dev holds its
rsyslog's socket), each running one `kaldo --verify` per CPU for a day that
libfaketime shortens to seconds: lab-a through kaldo-each-cpu (where it has
--log-dir), lab-b one by one, each instance with its own preloaded fault.

lab-b's chip errs on every core alike (every powl off by 1 + 2^-62, below
what the reference check can see, so that only the digest tells it), and its
CPU 1 errs now and then besides. The collector is stopped while the day's
last records are on their way and posted, and started again; its files,
fed to kaldo-report,
must give every host and CPU its verdict with nothing missing, in the table,
CSV, JSON and the HTML page, which headless chromium opens (its DOM read back
and a screenshot taken).

RELP: plain TCP syslog (omfwd) loses the records on their way when the
collector's side closes (seen here: one of lab-b's error records gone at the
collector's stop), which RELP's acknowledgements prevent.

Exit status 0 passed, 1 failed, 77 skipped (no root, no network namespaces,
fewer than two CPUs, or a kaldo that writes no records of doc/records.md).
Everything it starts it ends by process id; the namespaces go with it.
"""

import argparse
import csv
import io
import json
import os
import pty  # noqa: F401  (the machines' terminals are os.openpty's)
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
from datetime import datetime

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
SKIP = 77
WAIT = 60.0


class Skip(Exception):
    pass


def die_with_parent():
    """In a child before its exec: SIGTERM when the process that started it dies (a test killed by ctest)."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


def say(text):
    print("lab_test: " + text, flush=True)


def run(*argv, check=True, **kw):
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=60, **kw)
    if check and done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    return done


def wait_for(what, predicate, timeout=WAIT, every=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


def moment(text):
    return datetime.fromisoformat(text).timestamp()


def set_clock(path, seconds):
    with open(path + ".new", "w") as out:
        out.write("%+.3f\n" % seconds)
    os.replace(path + ".new", path)


# ---- one machine: runs inside its network, UTS and mount namespaces ---------

# In the machine's mount namespace (unshare --mount --propagation unchanged): a
# /dev of links to the real devices but the log, where the machine's rsyslog
# makes its own. Only /dev is made private, not "/" (which fails where "/" is
# no mount point of its own, a plain chroot); the real /dev, covered by the
# tmpfs, is reached from the directory the shell stands in and bound below the
# tmpfs (unbindable, so the recursive bind leaves it out): every mount is on
# /dev and none shows outside, even where the host's mounts are shared.
PRIVATE_DEV = ('set -e; cd /dev; mount --make-rprivate /dev;'
               ' mount -t tmpfs -o mode=755 kaldo-lab-dev /dev; mount --make-unbindable /dev;'
               ' mkdir /dev/.host; mount --no-canonicalize --rbind . /dev/.host; cd /;'
               ' for e in /dev/.host/*; do [ "${e##*/}" = log ] || ln -s "$e" /dev/; done')
# A network namespace entered with nsenter, not `ip netns exec` or `ip -n`,
# which first make "/" a slave and fail where "/" is no mount point of its own.


def machine_main(args):
    """Sets the host name and /dev/log, starts rsyslog and one kaldo per CPU, waits."""
    socket.sethostname(args.name)
    work = args.dir
    subprocess.run(["sh", "-c", PRIVATE_DEV], check=True)
    spool = os.path.join(work, "spool")
    os.makedirs(spool, exist_ok=True)
    with open(os.path.join(work, "rsyslog.conf"), "w") as conf:
        conf.write('global(workDirectory="%s")\n' % spool)
        conf.write('module(load="imuxsock" SysSock.Name="/dev/log" SysSock.RateLimit.Interval="0")\n')
        conf.write('include(file="%s")\n' % os.path.join(work, "kaldo-forward.conf"))

    def start_rsyslog():
        return subprocess.Popen(["rsyslogd", "-n", "-f", os.path.join(work, "rsyslog.conf"),
                                 "-i", os.path.join(work, "rsyslog.pid")],
                                stdout=open(os.path.join(work, "rsyslog.out"), "a"), stderr=subprocess.STDOUT,
                                preexec_fn=die_with_parent)

    rsyslog = start_rsyslog()
    instances = []

    def end_all(signo, frame):  # the lab gives up: end what this machine started, by pid
        for _, process, _ in instances:
            if process.poll() is None:
                process.kill()
        if args.launcher:
            subprocess.run(["tmux", "kill-server"], env=launcher_env, check=False, timeout=10)
        rsyslog.terminate()
        os._exit(1)

    signal.signal(signal.SIGTERM, end_all)
    launcher_env = None
    if args.launcher:  # kaldo-each-cpu starts the instances, in tmux windows, each with --log-file
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        os.symlink(args.kaldo, os.path.join(bin_dir, "kaldo"))
        os.makedirs(os.path.join(work, "tmux"), exist_ok=True)
        launcher_env = dict(os.environ, TERM="xterm", TZ="UTC0", TMUX_TMPDIR=os.path.join(work, "tmux"),
                            PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                            FAKETIME_TIMESTAMP_FILE=os.path.join(work, "clock"), FAKETIME_NO_CACHE="1",
                            LD_PRELOAD=FAKETIME)
        records = os.path.join(work, "records")
        cpus = ",".join(wanted.partition(":")[0] for wanted in args.run)
        done = subprocess.run([args.launcher, "--cpus", cpus, "--log-dir", records, "--session", "lab", "--wait"],
                              env=launcher_env, capture_output=True, text=True)
        with open(os.path.join(work, "launcher.out"), "w") as out:
            out.write("status %d\n%s%s" % (done.returncode, done.stdout, done.stderr))
        exits = {}
        for wanted in args.run:
            cpu = wanted.partition(":")[0]
            with open(os.path.join(records, "cpu%s.jsonl" % cpu)) as f:
                ends = [json.loads(line) for line in f if '"event":"end"' in line.replace(" ", "")]
            exits[cpu] = ends[-1]["exit"] if ends else None
        subprocess.run(["tmux", "kill-server"], env=launcher_env, check=False, timeout=10)
        with open(os.path.join(work, "exits.json.new"), "w") as out:
            json.dump(exits, out)
        os.replace(os.path.join(work, "exits.json.new"), os.path.join(work, "exits.json"))
        args.run = []
    wait_for("the machine's /dev/log", lambda: os.path.exists("/dev/log"))
    for wanted in args.run:  # CPU[:preload,...]
        cpu, _, preloads = wanted.partition(":")
        env = dict(os.environ, TERM="xterm", TZ="UTC0", FAKETIME_TIMESTAMP_FILE=os.path.join(work, "clock"),
                   FAKETIME_NO_CACHE="1", LD_PRELOAD=":".join([FAKETIME] + [p for p in preloads.split(",") if p]))
        master, slave = os.openpty()
        import fcntl
        import struct
        import termios
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        log_file = os.path.join(work, "cpu%s.jsonl" % cpu)
        process = subprocess.Popen(["taskset", "-c", cpu, args.kaldo, "--verify", "--log-file=" + log_file],
                                   stdin=slave, stdout=slave,
                                   stderr=slave, env=env, start_new_session=True,
                                   preexec_fn=lambda: (fcntl.ioctl(0, termios.TIOCSCTTY, 0), die_with_parent()))
        os.close(slave)
        instances.append((cpu, process, master))
    # The screens are read and dropped, so no terminal ever fills.
    open_masters = {master for _, _, master in instances}
    while any(p.poll() is None for _, p, _ in instances):
        ready, _, _ = select.select(list(open_masters), [], [], 0.2)
        for fd in ready:
            try:
                os.read(fd, 65536)
            except OSError:
                open_masters.discard(fd)
    if not args.launcher:
        with open(os.path.join(work, "exits.json.new"), "w") as out:
            json.dump({cpu: p.returncode for cpu, p, _ in instances}, out)
        os.replace(os.path.join(work, "exits.json.new"), os.path.join(work, "exits.json"))
    # Forwarding goes on until the lab says stop: the collector may be down.
    stop = os.path.join(work, "stop")
    while not os.path.exists(stop):
        time.sleep(0.2)
    rsyslog.send_signal(signal.SIGTERM)
    rsyslog.wait(timeout=30)
    return 0


# ---- the lab -----------------------------------------------------------

class Lab:
    def __init__(self, args):
        self.args = args
        self.tag = "kl%d" % os.getpid()  # at most 11 characters with its suffixes, as veth names must be
        self.out = args.out
        self.namespaces = []
        self.processes = []
        self.collector = None

    def ns(self, name):
        return self.tag + name

    def into(self, name):
        """The command line's start that runs a command in network namespace `name`."""
        return ["nsenter", "--net=/run/netns/" + self.ns(name)]

    def check_host(self):
        if os.geteuid() != 0:
            raise Skip("needs root for network namespaces")
        probe = self.ns("p")
        if run("ip", "netns", "add", probe, check=False).returncode != 0:
            raise Skip("no network namespaces here (ip netns add failed)")
        entered = run("nsenter", "--net=/run/netns/" + probe, "true", check=False)
        run("ip", "netns", "del", probe, check=False)
        if entered.returncode:
            raise Skip("cannot enter a network namespace here (nsenter: %s)" % entered.stderr.strip())
        made = run("unshare", "--uts", "--mount", "--propagation", "unchanged", "--", "sh", "-c", PRIVATE_DEV,
                   check=False)
        if made.returncode:
            raise Skip("no UTS and mount namespace with a /dev of its own here: %s" % made.stderr.strip())
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            raise Skip("needs two CPUs, this process may use %d" % len(cpus))
        for tool in ("rsyslogd", "ip", "taskset", "chromium"):
            if not shutil.which(tool):
                raise AssertionError("%s is not installed: tools/install-deps.sh test installs it" % tool)
        if not os.path.exists(FAKETIME):
            raise AssertionError("no libfaketime at " + FAKETIME)
        return cpus[:2]

    def network(self):
        # Namespaces of an earlier run that was killed before it could end them (its pid is gone).
        for line in run("ip", "netns", "list", check=False).stdout.splitlines():
            name = line.split()[0] if line.split() else ""
            if len(name) > 3 and name.startswith("kl") and name[-1] in "cab" and name[2:-1].isdigit() \
                    and not os.path.exists("/proc/" + name[2:-1]):
                run("ip", "netns", "del", name, check=False)
        collector = self.ns("c")
        for name in ("c", "a", "b"):
            run("ip", "netns", "add", self.ns(name))
            self.namespaces.append(self.ns(name))
            run(*self.into(name), "ip", "link", "set", "lo", "up")
        for number, name in ((1, "a"), (2, "b")):
            near = self.tag + "c" + name
            run("ip", "link", "add", near, "netns", collector, "type", "veth", "peer", "name", "eth0",
                "netns", self.ns(name))
            run(*self.into("c"), "ip", "addr", "add", "10.203.%d.1/24" % number, "dev", near)
            run(*self.into("c"), "ip", "link", "set", near, "up")
            run(*self.into(name), "ip", "addr", "add", "10.203.%d.2/24" % number, "dev", "eth0")
            run(*self.into(name), "ip", "link", "set", "eth0", "up")

    def start_collector(self):
        work = os.path.join(self.out, "collector")
        os.makedirs(os.path.join(work, "spool"), exist_ok=True)
        with open(self.args.collector_conf) as shipped:
            text = shipped.read()
        assert "/var/log/kaldo/" in text
        with open(os.path.join(work, "kaldo-collector.conf"), "w") as conf:
            conf.write(text.replace("/var/log/kaldo/", self.collected + "/"))
        with open(os.path.join(work, "rsyslog.conf"), "w") as conf:
            conf.write('global(workDirectory="%s")\n' % os.path.join(work, "spool"))
            conf.write('include(file="%s")\n' % os.path.join(work, "kaldo-collector.conf"))
        self.collector = subprocess.Popen(
            self.into("c") + ["rsyslogd", "-n", "-f", os.path.join(work, "rsyslog.conf"),
             "-i", os.path.join(work, "rsyslog.pid")],
            stdout=open(os.path.join(work, "rsyslog.out"), "a"), stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.processes.append(self.collector)
        wait_for("the collector listening on TCP 2514 (RELP)", lambda: ":2514" in run(
            *self.into("c"), "ss", "-Htln", check=False).stdout)

    def stop_collector(self):
        self.collector.send_signal(signal.SIGTERM)
        self.collector.wait(timeout=30)

    def start_machine(self, name, number, runs, launcher=None):
        work = os.path.join(self.out, name)
        os.makedirs(work, exist_ok=True)
        with open(self.args.forward_conf) as shipped:
            text = shipped.read()
        assert 'target="logs.lab.example"' in text
        with open(os.path.join(work, "kaldo-forward.conf"), "w") as conf:
            conf.write(text.replace("logs.lab.example", "10.203.%d.1" % number))
        set_clock(os.path.join(work, "clock"), 0)
        host = "lab-" + name
        process = subprocess.Popen(
            self.into(name) + ["unshare", "--uts", "--mount", "--propagation", "unchanged", "--",
             sys.executable, os.path.abspath(__file__), "--machine", "--name", host, "--dir", work,
             "--kaldo", self.args.kaldo] + [arg for wanted in runs for arg in ("--run", wanted)]
            + (["--launcher", launcher] if launcher else []),
            stdout=open(os.path.join(work, "machine.out"), "a"), stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.processes.append(process)
        return host, work, process

    def collected_records(self):
        """Every kaldo record in the collector's files, by host file."""
        sys.path.insert(0, os.path.dirname(os.path.realpath(self.args.report)))
        from kaldo_report.lines import parse_line
        out = {}
        if not os.path.isdir(self.collected):
            return out
        for name in sorted(os.listdir(self.collected)):
            with open(os.path.join(self.collected, name), errors="replace") as f:
                out[name] = [(line, parse_line(line)) for line in f]
        return out

    def cleanup(self):
        for name in ("a", "b"):
            try:
                open(os.path.join(self.out, name, "stop"), "w").close()
            except OSError:
                pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.terminate()  # a machine ends its own kaldo and rsyslog on SIGTERM
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for pidfile in [os.path.join(self.out, d, "rsyslog.pid") for d in ("a", "b", "collector")]:
            try:  # a rsyslogd of ours left by a machine that died
                with open(pidfile) as f:
                    os.kill(int(f.read().strip()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        for name in self.namespaces:
            run("ip", "netns", "del", name, check=False)

    @property
    def collected(self):
        return os.path.join(self.out, "collected")


def lab_main(args):
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    lab = Lab(args)
    try:
        cpus = [str(c) for c in lab.check_host()]
        lab.network()
        lab.start_collector()
        chip, sporadic = args.chip_fault_powl, args.faulty_powl
        # lab-a's instances come from kaldo-each-cpu where it keeps their records (--log-dir);
        # lab-b's, each with its own preloaded fault, are started one by one.
        launcher = args.launcher if args.launcher and "--log-dir" in run(args.launcher, "--help", check=False).stdout \
            else None
        say("lab-a runs " + ("kaldo-each-cpu" if launcher else "one kaldo --verify per CPU (no kaldo-each-cpu --log-dir)"))
        machines = [lab.start_machine("a", 1, cpus, launcher),
                    lab.start_machine("b", 2, [cpus[0] + ":" + chip, cpus[1] + ":" + chip + "," + sporadic])]
        hosts = {host: work for host, work, _ in machines}

        def starts():
            for host, work in hosts.items():
                exits = os.path.join(work, "exits.json")
                if os.path.exists(exits):
                    with open(exits) as f:
                        raise AssertionError("%s's kaldo instances ended at their start: %s (see %s)"
                                             % (host, f.read(), work))
            found = {}
            for name, lines in lab.collected_records().items():
                for line, (record, _) in lines:
                    if "event=start" in line:
                        found.setdefault(name, []).append((line, record))
            return found if sum(len(v) for v in found.values()) >= 4 else None

        first = wait_for("the four start records at the collector", starts)
        sample = next(iter(first.values()))[0]
        if " instance=" not in sample[0] and " seq=" not in sample[0]:  # a cut record is a failure, not this
            raise Skip("this kaldo writes no records of doc/records.md yet (no seq=, instance=): " + sample[0][:160])
        say("start records arrived: " + ", ".join("%s %d" % (k, len(v)) for k, v in sorted(first.items())))
        ends = {}
        for name, items in first.items():
            for line, record in items:
                if record is None or "end" not in record:
                    raise AssertionError("a start record did not arrive whole: " + line[:300])
                ends.setdefault(record["host"], []).append(moment(record["end"]))

        # The day's end: the last hourly records go out at once, and the
        # collector goes down while they are on their way; the end records
        # are posted while it is down.
        for host, work in hosts.items():
            set_clock(os.path.join(work, "clock"), max(ends[host]) - 2.75 - time.time())
        time.sleep(0.3)
        lab.stop_collector()
        say("collector stopped")
        exits = {}
        for host, work in hosts.items():
            path = os.path.join(work, "exits.json")
            wait_for("the kaldo instances of " + host + " to end", lambda: os.path.exists(path), timeout=90)
            with open(path) as f:
                exits[host] = json.load(f)
        say("instances ended: %s" % exits)
        time.sleep(1)  # what the forwarders hold meanwhile waits in their queues
        lab.start_collector()
        say("collector started again")

        def all_ends():
            n = sum(1 for lines in lab.collected_records().values() for line, _ in lines if "event=end" in line)
            return n >= 4

        wait_for("every end record at the collector after its restart", all_ends, timeout=120)
        time.sleep(1)
        return check_report(args, lab, cpus, exits)
    finally:
        lab.cleanup()


def check_report(args, lab, cpus, exits):
    files = sorted(os.path.join(lab.collected, f) for f in os.listdir(lab.collected))
    assert [os.path.basename(f) for f in files] == ["lab-a.log", "lab-b.log"], files
    failures = []

    def expect(ok, text):
        if not ok:
            failures.append(text)

    # The trip: every line a record (host in it, nothing cut), none lost.
    records = lab.collected_records()
    for name, lines in records.items():
        for line, (record, reason) in lines:
            expect(record is not None, "%s: not a whole record (%s): %s" % (name, reason, line[:200]))
            expect(len(line.encode()) < 1024 + 200, "%s: a line longer than a record may be: %d" % (name, len(line)))
            if record is not None:
                expect(record["host"] + ".log" == name, "%s holds a record of host %s" % (name, record["host"]))

    # Intact: each record at the collector is the one kaldo wrote beside it in
    # its --log-file, field for field in the same order (numbers as numbers).
    collected = {}
    for name, lines in records.items():
        for line, (record, _) in lines:
            if record is not None:
                collected[(record["instance"], int(record["seq"]))] = record
    compared = 0
    for host in ("a", "b"):
        work = os.path.join(lab.out, host)
        for name in sorted(os.path.relpath(os.path.join(d, f), work) for d, _, files in os.walk(work)
                           for f in files if f.endswith(".jsonl")):
            with open(os.path.join(work, name)) as f:
                for text in f:
                    written = json.loads(text)
                    key = (written["instance"], written["seq"])
                    got = collected.get(key)
                    expect(got is not None, "%s seq %s of %s/%s never reached the collector" % (key + (host, name)))
                    if got is None:
                        continue
                    compared += 1
                    same = list(got) == list(written) and all(
                        (float(got[k]) == float(v)) if isinstance(v, (int, float)) else got[k] == v
                        for k, v in written.items())
                    expect(same, "%s/%s seq %s differs at the collector:\n  %s\n  %s" % (host, name, key[1], written, got))
    expect(compared >= 8, "only %d records compared with the --log-file copies" % compared)
    say("%d records at the collector are those of the --log-file copies, field for field" % compared)

    report = [sys.executable, args.report]
    page = os.path.join(lab.out, "lab.html")
    table = run(*report, "--html", page, *files, check=False)
    print(table.stdout)
    expect(table.returncode == 1, "kaldo-report's status is %d, not 1 (lab-b fails)" % table.returncode)
    result = json.loads(run(*report, "--json", *files, check=False).stdout)
    rows = {(r["host"], r["cpu"]): r for r in result["rows"]}
    expect(sorted(rows) == sorted((h, c) for h in ("lab-a", "lab-b") for c in cpus),
           "rows for %s, not two hosts by CPUs %s" % (sorted(rows), cpus))
    has_digest = any(r["digest"] for r in result["rows"])
    expected = {("lab-a", cpus[0]): "PASS", ("lab-a", cpus[1]): "PASS", ("lab-b", cpus[1]): "FAIL"}
    if has_digest:  # the whole-chip fault: only the digest tells it
        expected[("lab-b", cpus[0])] = "FAIL"
    else:
        say("kaldo writes no digest record yet: lab-b's whole-chip fault cannot be seen")
    for key, verdict in expected.items():
        row = rows.get(key, {})
        expect(row.get("verdict") == verdict, "%s CPU %s: %s (%s), not %s" % (key[0], key[1], row.get("verdict"),
                                                                             row.get("reason"), verdict))
    for key, row in rows.items():
        expect(row["missing_records"] == 0, "%s CPU %s: %d records missing" % (key[0], key[1], row["missing_records"]))
    expect(result["malformed"]["count"] == 0, "malformed lines: %s" % result["malformed"]["named"])
    expect(rows.get(("lab-b", cpus[1]), {}).get("errors", 0) > 0, "lab-b's sporadic fault gave no error")
    if has_digest:
        for cpu in cpus:
            expect(rows[("lab-a", cpu)]["digest_agreement"] == "agrees", "lab-a CPU %s's digest does not agree" % cpu)
            expect(rows[("lab-b", cpu)]["digest_agreement"] == "differs", "lab-b CPU %s's digest does not differ" % cpu)
        # The whole-chip fault alone: no check of lab-b's own saw it, kaldo passed it, the lab fails it.
        chip_only = rows[("lab-b", cpus[0])]
        expect(chip_only["errors"] == 0 and exits["lab-b"][cpus[0]] == 0,
               "lab-b CPU %s (the whole-chip fault alone): %d errors, exit %s; only the digest should see it"
               % (cpus[0], chip_only["errors"], exits["lab-b"][cpus[0]]))
    expect(exits["lab-a"] == {cpus[0]: 0, cpus[1]: 0}, "lab-a's kaldo exits: %s" % exits["lab-a"])
    expect(exits["lab-b"][cpus[1]] == 3, "lab-b CPU %s's kaldo exit: %s" % (cpus[1], exits["lab-b"]))

    # The same verdicts in the table and the CSV.
    lines = table.stdout.splitlines()
    for (host, cpu), verdict in expected.items():
        expect(any(l.split()[:3] == [host, cpu, verdict] for l in lines[1:] if l.strip()),
               "no table line '%s %s %s'" % (host, cpu, verdict))
    table_csv = list(csv.DictReader(io.StringIO(run(*report, "--csv", *files, check=False).stdout)))
    expect({(r["host"], r["cpu"]): r["verdict"] for r in table_csv} == {k: r["verdict"] for k, r in rows.items()},
           "the CSV's verdicts differ from the JSON's")

    check_page(args, lab, page, cpus, expected, expect)
    for text in failures:
        say("FAIL: " + text)
    if not failures:
        say("passed: %d hosts, %d instances, every verdict as planted" % (2, len(rows)))
    return 1 if failures else 0


def chromium(args, user_dir, *more):
    argv = [shutil.which("chromium"), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + user_dir]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # Chromium refuses root without it; the users of the page are not root
    return subprocess.run(argv + list(more), capture_output=True, text=True, timeout=120)


def check_page(args, lab, page, cpus, expected, expect):
    user_dir = os.path.join(lab.out, "chromium")
    url = "file://" + page
    dom = chromium(args, user_dir, "--dump-dom", url).stdout
    expect('id="grid"' in dom, "the browser's DOM has no grid")
    for (host, cpu), verdict in expected.items():
        at = dom.find('<tr data-host="%s"' % host)
        row = dom[at:dom.find("</tr>", at)] if at >= 0 else ""
        expect('data-cpu="%s" data-verdict="%s"' % (cpu, verdict) in row,
               "the page's grid has no %s cell for %s CPU %s" % (verdict, host, cpu))
    sorted_dom = chromium(args, user_dir, "--dump-dom", url + "#verdict").stdout
    first_row = sorted_dom.find('<tr data-host="')
    expect(sorted_dom[first_row:first_row + 30].startswith('<tr data-host="lab-b"'),
           "sorted by verdict, the first host is not lab-b")
    expect('data-sorted="verdict"' in sorted_dom, "the page's script did not sort")
    shot = os.path.join(lab.out, "screenshot-report.png")
    chromium(args, user_dir, "--screenshot=" + shot, "--window-size=1280,640", "--hide-scrollbars", url)
    expect(os.path.exists(shot) and os.path.getsize(shot) > 5000, "no screenshot of the page")
    if args.screenshot and os.path.exists(shot):
        shutil.copy(shot, args.screenshot)
    say("page: %s, screenshot: %s" % (page, shot))


def main():
    parser = argparse.ArgumentParser(description="the two-machine lab with rsyslog")
    parser.add_argument("--machine", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--name")
    parser.add_argument("--dir")
    parser.add_argument("--run", action="append", default=[])
    parser.add_argument("--kaldo")
    parser.add_argument("--launcher", help="kaldo-each-cpu, for lab-a where it has --log-dir")
    parser.add_argument("--report")
    parser.add_argument("--forward-conf")
    parser.add_argument("--collector-conf")
    parser.add_argument("--faulty-powl")
    parser.add_argument("--chip-fault-powl")
    parser.add_argument("--out")
    parser.add_argument("--screenshot", help="copy the page's screenshot here too")
    args = parser.parse_args()
    for name in ("kaldo", "report", "faulty_powl", "chip_fault_powl", "out", "launcher"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.machine:
        return machine_main(args)
    try:
        return lab_main(args)
    except Skip as reason:
        say("skipped: %s" % reason)
        return SKIP
    except AssertionError as error:
        say("FAIL: %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
