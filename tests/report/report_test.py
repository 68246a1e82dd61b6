#!/usr/bin/env python3
"""kaldo-report: the report as a pure function of records, tested with tables
of records; the line forms that carry them; the command line's outputs and
exit statuses.

Usage: report_test.py <the kaldo-report program>  (ctest passes it)
"""

import csv
import gzip
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "contrib", "kaldo-report")
sys.path.insert(0, os.path.dirname(os.path.realpath(PROGRAM)))
sys.dont_write_bytecode = True

from kaldo_report.html_page import write_html  # noqa: E402
from kaldo_report.lines import parse_line  # noqa: E402
from kaldo_report.report import Report  # noqa: E402
from kaldo_report.text_output import write_csv, write_table  # noqa: E402

DAY_START = "2026-12-24T10:00:00+01:00"
DAY_END = "2026-12-25T10:00:00+01:00"


def hour_at(hour, minute=0):
    """The moment `hour` hours (and minutes) into the day above, as the records write it."""
    total = 10 * 60 + hour * 60 + minute
    day, rest = divmod(total, 24 * 60)
    return "2026-12-%02dT%02d:%02d:00+01:00" % (24 + day, rest // 60, rest % 60)


def instance_id(host, cpu, run=0):
    return "%08x%08x" % (abs(hash(host)) % (1 << 32), int(cpu) * 16 + run) if cpu != "-" else "%016x" % 7


def logfmt(fields):
    out = []
    for key, value in fields.items():
        text = str(value)
        if text == "" or any(c in text for c in ' "=\\') or not text.isprintable():
            text = '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
        out.append("%s=%s" % (key, text))
    return " ".join(out)


class Machine:
    """Writes the records of one host's instances, seq counted per instance."""

    def __init__(self, host, model="Example CPU (6/85/7)", build="b1", libc="2.36", serial=None):
        self.host, self.model, self.build, self.libc = host, model, build, libc
        self.serial = serial or "SN-" + host
        self.seq = {}

    def record(self, cpu, event, run=0, **fields):
        key = (cpu, run)
        seq = self.seq.get(key, 0)
        self.seq[key] = seq + 1
        head = {"event": event, "seq": seq, "host": self.host, "instance": instance_id(self.host, cpu, run),
                "cpu": cpu}
        head.update(fields)
        return head

    def begin(self, cpu, digest="d1d1d1d1d1d1d1d1", run=0):
        return [
            self.record(cpu, "start", run, pid=100, version="1.0.0", build=self.build, libc=self.libc, cpus="0-3",
                        start=DAY_START, end=DAY_END, checks="repeat,cross,reference,digest,block,health"),
            self.record(cpu, "machine", run, cpu_model=self.model, serial=self.serial, product="XS 2000"),
            self.record(cpu, "digest", run, at=hour_at(0), elapsed=2, digest_cpu=cpu, model=self.model,
                        build=self.build, libc=self.libc, count=4096, digest=digest),
        ]

    def hours(self, cpu, last, rate=1000.0, errors=0, temperature=60, run=0, slow=None, **health):
        out = []
        for hour in range(1, last + 1):
            out.append(self.record(cpu, "hourly", run, at=hour_at(hour), elapsed=hour * 3600, passes=hour * 100,
                                   hour_evaluations_per_second=(slow[1] if slow and slow[0] == hour else rate),
                                   errors=errors if hour > 1 else 0, temperature=temperature + hour % 3, **health))
        return out

    def end(self, cpu, how="end_moment", errors=0, exit=0, hour=24, run=0, **more):
        return [self.record(cpu, "end", run, how=how, at=hour_at(hour), elapsed=hour * 3600, passes=hour * 100,
                            errors=errors, exit=exit, **more)]

    def day(self, cpu, digest="d1d1d1d1d1d1d1d1", **hourly):
        return self.begin(cpu, digest) + self.hours(cpu, 24, **hourly) + self.end(cpu)


def run_report(records, now=None, lost_after=90 * 60):
    report = Report(lost_after=lost_after)
    for record in records:
        report.add(record)
    return report.finish(now=now)


def row_of(result, host, cpu):
    rows = [row for row in result["rows"] if row["host"] == host and row["cpu"] == str(cpu)]
    assert len(rows) == 1, rows
    return rows[0]


class LineForms(unittest.TestCase):
    """Every form a record arrives in gives the same record."""

    RECORD = 'event=error seq=7 host=lab-a instance=00000000000000a1 cpu=3 kind=cross at=%s elapsed=7200 ' \
             'cpu_model="AMD \\"EPYC\\" 7B13" note="tab\\there\\x01\\xc3\\xa9" value=0x1.8p+1' % hour_at(2)
    EXPECTED = {"event": "error", "seq": "7", "host": "lab-a", "instance": "00000000000000a1", "cpu": "3",
                "kind": "cross", "at": hour_at(2), "elapsed": "7200", "cpu_model": 'AMD "EPYC" 7B13',
                "note": "tab\there\x01\u00e9", "value": "0x1.8p+1"}

    def test_every_carrier_gives_the_record(self):
        forms = [
            ("rsyslog traditional file format (RFC 3164)", "Dec 24 12:00:00 lab-a kaldo[100]: " + self.RECORD),
            ("RFC 3164 with its priority", "<14>Dec 24 12:00:00 lab-a kaldo[100]: " + self.RECORD),
            ("rsyslog high-precision file format", "2026-12-24T12:00:00.123456+01:00 lab-a kaldo[100]: " + self.RECORD),
            ("rsyslog's file format of a record that came as RFC 5424",
             "2026-12-24T12:00:00.123456+01:00 lab-a kaldo[100] " + self.RECORD),
            ("RFC 5424 as forwarded", "<14>1 2026-12-24T12:00:00.123456+01:00 lab-a kaldo 100 - - " + self.RECORD),
            ("RFC 5424 without priority", "1 2026-12-24T12:00:00+01:00 lab-a kaldo 100 - - " + self.RECORD),
            ("the message alone", self.RECORD),
            ("a line end of CR LF", self.RECORD + "\r\n"),
            ("journalctl -o json", json.dumps({"MESSAGE": self.RECORD, "SYSLOG_IDENTIFIER": "kaldo",
                                               "_HOSTNAME": "lab-a", "__REALTIME_TIMESTAMP": "1"})),
            ("journalctl -o json, the message as bytes",
             json.dumps({"MESSAGE": list(self.RECORD.encode()), "SYSLOG_IDENTIFIER": "kaldo"})),
        ]
        for name, line in forms:
            with self.subTest(name):
                record, reason = parse_line(line + ("" if line.endswith("\n") else "\n"))
                self.assertIsNone(reason)
                self.assertEqual(record, self.EXPECTED)

    def test_json_lines_of_log_file(self):
        line = json.dumps({"event": "hourly", "seq": 3, "host": "lab-a", "instance": "00000000000000a1", "cpu": 3,
                           "at": hour_at(1), "elapsed": 3600, "passes": 10})
        record, reason = parse_line(line + "\n")
        self.assertIsNone(reason)
        self.assertEqual(record["cpu"], 3)
        self.assertEqual(record["passes"], 10)

    def test_lines_of_other_programs_are_no_records(self):
        for line in ["Dec 24 12:00:00 lab-a sshd[1]: Accepted publickey for root",
                     "Dec 24 12:00:00 lab-a myapp[2]: event=login user=x",
                     "<14>1 2026-12-24T12:00:00+01:00 lab-a cron 5 - - event=run",
                     json.dumps({"MESSAGE": "started", "SYSLOG_IDENTIFIER": "systemd"}),
                     "", "   "]:
            with self.subTest(line):
                self.assertEqual(parse_line(line + "\n"), (None, None))

    def test_malformed_lines_are_named(self):
        good = "event=hourly seq=1 host=a instance=00000000000000a1 cpu=0 elapsed=3600"
        cases = [
            ("unterminated quote", 'event=machine seq=1 host=a instance=00000000000000a1 cpu=0 product="XS 20',
             "unterminated"),
            ("a field without =", good + " oops", "no key=value"),
            ("no instance", "event=hourly seq=1 host=a cpu=0 elapsed=3600", "without instance"),
            ("an instance that is no id", good.replace("00000000000000a1", "zz"), "16 hex"),
            ("a cpu that is no number", good.replace("cpu=0", "cpu=x"), "cpu is neither"),
            ("an unknown event", good.replace("event=hourly", "event=hourlx"), "unknown event"),
            ("cut short in transit", "event=hourly seq=1 host=a instance=00000000000000a1 cpu=0 at=", "without elapsed"),
            ("an unknown escape", good + ' x="a\\qb"', "escape"),
            ("kaldo's tag without a record", "Dec 24 12:00:00 lab-a kaldo[100]: something else", "without event="),
            ("a JSON record whose instance is no text",
             '{"event": "hourly", "seq": 1, "host": "a", "instance": [1], "cpu": 0, "elapsed": 1}', "16 hex"),
            ("a JSON record whose cpu is no number",
             '{"event": "hourly", "seq": 1, "host": "a", "instance": "00000000000000a1", "cpu": [0], "elapsed": 1}',
             "cpu is neither"),
            ("a JSON line that is cut", '{"event": "hourly", "seq": 1', "not JSON"),
            ("a kaldo journal entry that is no record",
             json.dumps({"MESSAGE": "hello", "SYSLOG_IDENTIFIER": "kaldo"}), "no record"),
        ]
        for name, line, reason in cases:
            with self.subTest(name):
                record, why = parse_line("Dec 24 12:00:00 h kaldo[1]: " + line + "\n"
                                         if line.startswith("event=") else line + "\n")
                self.assertIsNone(record)
                self.assertIsNotNone(why)
                self.assertIn(reason, why)


class Verdicts(unittest.TestCase):
    """One table of lab situations: each host and CPU's verdict and why."""

    def test_table_of_situations(self):
        a = Machine("lab-a")
        cases = [
            ("a clean day passes", a.day(0), "PASS", ""),
            ("an error fails, however the run ended",
             a.begin(0) + a.hours(0, 3) + [a.record(0, "error", kind="cross", at=hour_at(3, 10), elapsed=11400,
                                                    errors=1, suspect=0)] + a.end(0, errors=1, exit=3),
             "FAIL", "1 error first cross at " + hour_at(3, 10)),
            ("errors in the counters fail though no error record came", a.begin(0) + a.hours(0, 5, errors=2)
             + a.end(0, errors=2, exit=3), "FAIL", "2 errors"),
            ("errors of a run still going fail at once", a.begin(0) + a.hours(0, 4, errors=3), "FAIL",
             "no end record yet"),
            ("the operator's early end is STOPPED", a.begin(0) + a.hours(0, 2) + a.end(0, how="operator", exit=4,
                                                                                       hour=2), "STOPPED", ""),
            ("a signal is KILLED", a.begin(0) + a.hours(0, 2) + a.end(0, how="signal", signal=15, exit=143, hour=2),
             "KILLED", "signal 15"),
            ("an exit of another kind fails", a.begin(0) + a.end(0, how="end_moment", exit=1, hour=0), "FAIL",
             "exit status 1"),
            ("kaldo's own status 3 fails though the counts read no error", a.begin(0) + a.hours(0, 2)
             + a.end(0, how="signal", signal=15, exit=3, hour=2), "FAIL", ""),
        ]
        for name, records, verdict, reason in cases:
            with self.subTest(name):
                row = row_of(run_report(records), "lab-a", 0)
                self.assertEqual(row["verdict"], verdict, row)
                self.assertIn(reason, row["reason"])

    def test_silence_against_the_newest_record_tells_lost_from_running(self):
        a, b = Machine("lab-a"), Machine("lab-b")
        # lab-b's CPU 0 stopped after hour 3 (killed with SIGKILL, or its machine went down);
        # lab-a goes on to hour 6, lab-b's CPU 1 to hour 5.
        records = a.begin(0) + a.hours(0, 6) + b.begin(0) + b.hours(0, 3) + b.begin(1) + b.hours(1, 5)
        result = run_report(records)
        self.assertEqual(row_of(result, "lab-a", 0)["verdict"], "RUNNING")
        self.assertEqual(row_of(result, "lab-b", 1)["verdict"], "RUNNING")  # one hour behind: within 90 minutes
        lost = row_of(result, "lab-b", 0)
        self.assertEqual(lost["verdict"], "LOST")
        self.assertIn("3.0 h", lost["reason"])
        self.assertEqual(result["status"], 1)
        # A shorter threshold makes the hour-behind one LOST as well; the clock as reference makes all LOST.
        self.assertEqual(row_of(run_report(records, lost_after=30 * 60), "lab-b", 1)["verdict"], "LOST")
        late = run_report(records, now=run_report(records)["reference"] + 86400)
        self.assertEqual({row["verdict"] for row in late["rows"]}, {"LOST"})

    def test_first_error_is_the_earliest_whatever_the_order_read(self):
        a = Machine("lab-a")
        errors = [a.record(2, "error", kind=kind, at=hour_at(h), elapsed=h * 3600, errors=n, suspect=2)
                  for n, (kind, h) in enumerate([("repeat", 9), ("reference", 4), ("cross", 7)], 1)]
        row = row_of(run_report(a.begin(2) + errors[::-1] + a.end(2, errors=3, exit=3)), "lab-a", 2)
        self.assertEqual((row["first_error_kind"], row["first_error_at"]), ("reference", hour_at(4)))
        self.assertEqual(row["errors"], 3)

    def test_a_check_that_finds_another_cpu_wrong_fails_that_cpu(self):
        a = Machine("lab-a")
        fault = a.record(0, "check_fault", kind="cross", at=hour_at(5), elapsed=18000, check_cpu=1, suspect=1,
                         errors=1)
        result = run_report(a.day(0)[:-1] + [fault] + a.end(0) + a.day(1) + [
            a.record(2, "check_fault", kind="cross", at=hour_at(6), elapsed=21600, check_cpu=3, suspect=3)]
            + a.day(2)[3:])
        self.assertEqual(row_of(result, "lab-a", 0)["verdict"], "PASS")  # its own values were right
        wrong = row_of(result, "lab-a", 1)
        self.assertEqual(wrong["verdict"], "FAIL")
        self.assertIn("check of CPU 0", wrong["reason"])
        # CPU 3 ran no instance: it is named all the same.
        unseen = row_of(result, "lab-a", 3)
        self.assertEqual((unseen["verdict"], unseen["instance"]), ("FAIL", "-"))
        self.assertIn("no instance ran here", unseen["reason"])

    def test_health_and_throttling(self):
        a = Machine("lab-a")
        records = a.begin(0) + a.hours(0, 24, rate=1000.0, temperature=60, mce_corrected=2, mce_uncorrected=0,
                                        edac_corrected=5, edac_uncorrected=0) + a.end(0)
        records += a.begin(1) + a.hours(1, 24, rate=1000.0, slow=(13, 700.0)) + a.end(1)
        result = run_report(records)
        cpu0, cpu1 = row_of(result, "lab-a", 0), row_of(result, "lab-a", 1)
        self.assertEqual((cpu0["mce_corrected"], cpu0["edac_corrected"], cpu0["temperature"]), (2, 5, 62))
        self.assertAlmostEqual(cpu0["slowest_share"], 1.0)
        self.assertEqual(cpu1["slowest_hour"], 13)
        self.assertAlmostEqual(cpu1["slowest_share"], 0.7)
        self.assertEqual(cpu1["verdict"], "PASS")
        self.assertIn("hour 13 at 70 % of the host's median rate", cpu1["reason"])
        self.assertNotIn("median", cpu0["reason"])
        series = result["hosts"][0]["hours"]
        self.assertEqual(len(series), 24)
        self.assertAlmostEqual(series[12]["rate"], 850.0)  # hour 13: the mean of the two CPUs

    def test_records_lost_in_transit_are_counted(self):
        a = Machine("lab-a")
        records = a.day(0)
        del records[10:13]
        row = row_of(run_report(records), "lab-a", 0)
        self.assertEqual(row["verdict"], "PASS")
        self.assertEqual(row["missing_records"], 3)
        self.assertIn("3 records missing", row["reason"])

    def test_files_read_in_any_order_give_the_same_row(self):
        # A rotated file read after the current one: the latest counters are the latest by seq.
        a = Machine("lab-a")
        records = a.begin(0) + a.hours(0, 24, errors=0, mce_corrected=3) + a.end(0)
        rows = [row_of(run_report(order), "lab-a", 0) for order in (records, records[::-1],
                                                                    records[14:] + records[:14])]
        for row in rows[1:]:
            self.assertEqual(row, rows[0])
        self.assertEqual((rows[0]["hours"], rows[0]["passes"], rows[0]["mce_corrected"]), (24.0, 2400, 3))

    def test_a_record_sent_twice_counts_once(self):
        a = Machine("lab-a")
        records = a.day(0)
        records = records[:12] + records[10:]  # a forwarder's retry sends two records again
        del records[5]
        row = row_of(run_report(records), "lab-a", 0)
        self.assertEqual((row["missing_records"], row["duplicate_records"]), (1, 2))

    def test_status(self):
        a = Machine("lab-a")
        self.assertEqual(run_report(a.day(0) + a.day(1))["status"], 0)
        self.assertEqual(run_report(a.day(0) + a.begin(1))["status"], 1)  # one still running
        self.assertEqual(run_report([])["status"], 1)  # nothing seen is no pass

    def test_two_runs_on_one_cpu_are_two_rows(self):
        a = Machine("lab-a")
        second = [dict(r, instance=instance_id("lab-a", 0, 1)) for r in a.day(0)]
        second[0]["start"] = hour_at(30)
        result = run_report(a.day(0) + second)
        self.assertEqual(len([r for r in result["rows"] if r["cpu"] == "0"]), 2)


class Digests(unittest.TestCase):
    """The known-answer digest against the majority of its model, build and C library."""

    def test_whole_chip_fault_on_one_machine_is_found_by_the_digest_alone(self):
        a, b, c = Machine("lab-a"), Machine("lab-b"), Machine("lab-c")
        records = []
        for cpu in range(4):
            records += a.day(cpu) + c.day(cpu) + b.day(cpu, digest="bad0bad0bad0bad0")
        result = run_report(records)
        for cpu in range(4):
            row = row_of(result, "lab-b", cpu)
            self.assertEqual(row["verdict"], "FAIL")
            self.assertEqual(row["errors"], 0)  # no check of its own saw it: every core alike
            self.assertIn("digest bad0bad0bad0bad0 differs from d1d1d1d1d1d1d1d1, which 2 of 3 hosts (8 of 12 CPUs)", row["reason"])
            self.assertEqual(row_of(result, "lab-a", cpu)["verdict"], "PASS")
            self.assertEqual(row_of(result, "lab-a", cpu)["digest_agreement"], "agrees")
        self.assertEqual(result["status"], 1)

    def test_groups_are_apart(self):
        # Another build or C library gives another digest: no disagreement.
        a, b, c = Machine("lab-a"), Machine("lab-b", build="b2"), Machine("lab-c", libc="2.41")
        result = run_report(a.day(0) + b.day(0, digest="e2e2e2e2e2e2e2e2") + c.day(0, digest="f3f3f3f3f3f3f3f3"))
        self.assertEqual([row["verdict"] for row in result["rows"]], ["PASS"] * 3)
        self.assertEqual(len(result["digest_groups"]), 3)

    def test_no_majority_fails_nobody_but_is_no_pass(self):
        a, b = Machine("lab-a"), Machine("lab-b")
        result = run_report(a.day(0) + b.day(0, digest="bad0bad0bad0bad0"))
        for host in ("lab-a", "lab-b"):
            row = row_of(result, host, 0)
            self.assertEqual((row["verdict"], row["digest_agreement"]), ("PASS", "split"))
            self.assertIn("no majority", row["reason"])
        self.assertEqual(result["status"], 1)

    def test_hosts_outvote_a_big_machine(self):
        # One faulty 8-CPU machine against two sound 2-CPU ones: the hosts decide, not the CPUs.
        big, a, b = Machine("lab-big"), Machine("lab-a"), Machine("lab-b")
        records = []
        for cpu in range(8):
            records += big.day(cpu, digest="bad0bad0bad0bad0")
        for cpu in range(2):
            records += a.day(cpu) + b.day(cpu)
        result = run_report(records)
        self.assertEqual({row["host"] for row in result["rows"] if row["verdict"] == "FAIL"}, {"lab-big"})

    def test_between_as_many_hosts_the_cpus_decide(self):
        # Two machines: lab-b's chip wrong on both its CPUs, one of them wrong once more.
        a, b = Machine("lab-a"), Machine("lab-b")
        records = a.day(0) + a.day(1) + b.day(0, digest="bad0bad0bad0bad0") + b.day(1, digest="bad1bad1bad1bad1")
        result = run_report(records)
        self.assertEqual([(r["host"], r["cpu"], r["verdict"]) for r in result["rows"]],
                         [("lab-a", "0", "PASS"), ("lab-a", "1", "PASS"), ("lab-b", "0", "FAIL"), ("lab-b", "1", "FAIL")])

    def test_one_sporadic_cpu_among_many(self):
        a = Machine("lab-a")
        records = []
        for cpu in range(8):
            records += a.day(cpu, digest="9999999999999999" if cpu == 5 else "d1d1d1d1d1d1d1d1")
        result = run_report(records)
        self.assertEqual([row["cpu"] for row in result["rows"] if row["verdict"] == "FAIL"], ["5"])


class Outputs(unittest.TestCase):
    """The faulty host and CPU named in the table, CSV and HTML alike."""

    @classmethod
    def setUpClass(cls):
        a, b = Machine("lab-a"), Machine("lab-b")
        records = a.day(0) + a.day(1) + b.day(0)
        records += b.begin(1) + b.hours(1, 6) + [b.record(1, "error", kind="repeat", at=hour_at(6, 30),
                                                          elapsed=23400, errors=1, suspect=1)]
        records += b.hours(1, 24, errors=1)[6:] + b.end(1, errors=1, exit=3)
        cls.result = run_report(records)

    def text(self, writer):
        out = io.StringIO()
        writer(self.result, out)
        return out.getvalue()

    def test_table(self):
        lines = self.text(write_table).splitlines()
        self.assertTrue(lines[0].startswith("HOST"))
        fail = [line for line in lines if " FAIL " in line]
        self.assertEqual(len(fail), 1)
        self.assertTrue(fail[0].startswith("lab-b  1  "), fail[0])
        self.assertIn(hour_at(6, 30) + " repeat", fail[0])
        self.assertIn("4 instances on 2 hosts: 1 FAIL, 3 PASS", self.text(write_table))

    def test_csv(self):
        rows = list(csv.DictReader(io.StringIO(self.text(write_csv))))
        self.assertEqual(len(rows), 4)
        fail = [row for row in rows if row["verdict"] == "FAIL"]
        self.assertEqual([(r["host"], r["cpu"], r["first_error_kind"], r["serial"]) for r in fail],
                         [("lab-b", "1", "repeat", "SN-lab-b")])

    def test_html_is_one_self_contained_page_with_the_failing_cell(self):
        page = self.text(write_html)
        self.assertIn('<tr data-host="lab-b"', page)
        at = page.index('<tr data-host="lab-b"')
        row = page[at:page.index("</tr>", at)]
        self.assertIn('data-cpu="1" data-verdict="FAIL"', row)
        self.assertIn('data-cpu="0" data-verdict="PASS"', row)
        self.assertIn("<svg", row)
        for outside in ("http:", "https:", "src=", "<link", "@import", "url("):
            self.assertNotIn(outside, page)

    def test_html_escapes_what_the_records_say(self):
        a = Machine("<b>lab</b>", serial="<script>x</script>")
        out = io.StringIO()
        write_html(run_report(a.day(0)), out)
        self.assertNotIn("<script>x", out.getvalue())
        self.assertNotIn("<b>lab", out.getvalue())


class CommandLine(unittest.TestCase):
    """The program itself: inputs from files, gzip and standard input, the exit statuses."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        a, b = Machine("lab-a"), Machine("lab-b")
        self.good = self.write("a.log", "".join("2026-12-24T10:00:00.1+01:00 lab-a kaldo[1]: %s\n" % logfmt(r)
                                                for r in a.day(0)))
        self.json = self.write("b.jsonl", "".join(json.dumps(r) + "\n" for r in b.day(0)))
        self.failing = self.write("c.log", "".join("<14>1 2026-12-24T10:00:00+01:00 lab-c kaldo 1 - - %s\n"
                                                   % logfmt(r) for r in Machine("lab-c").begin(0)
                                                   + Machine("lab-c").end(0, errors=2, exit=3)))

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text, opener=open):
        path = os.path.join(self.dir.name, name)
        with opener(path, "wt") as out:
            out.write(text)
        return path

    def run_program(self, *args, stdin=None):
        return subprocess.run([sys.executable, PROGRAM, *args], input=stdin, capture_output=True, text=True,
                              timeout=60)

    def test_statuses(self):
        cases = [
            ("every instance passed", [self.good, self.json], 0),
            ("one failed", [self.good, self.failing], 1),
            ("an input that cannot be read", [self.good, os.path.join(self.dir.name, "none.log")], 2),
            ("a directory", [self.dir.name], 2),
            ("an unknown option", ["--fancy", self.good], 2),
            ("two forms at once", ["--json", "--csv", self.good], 2),
            ("nothing of kaldo's", [self.write("empty.log", "Dec 24 10:00:00 h sshd[1]: hello\n")], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                self.assertEqual(self.run_program(*args).returncode, status)

    def test_unreadable_input_is_named(self):
        done = self.run_program(os.path.join(self.dir.name, "none.log"))
        self.assertIn("cannot read", done.stderr)
        self.assertIn("none.log", done.stderr)
        self.assertEqual(done.stdout, "")

    def test_malformed_line_is_counted_and_named_not_fatal(self):
        with open(self.good) as f:
            text = f.read()
        bad = self.write("bad.log", text + 'Dec 24 10:00:00 lab-a kaldo[1]: event=hourly seq=99 host=lab-a "\n')
        done = self.run_program(bad)
        self.assertEqual(done.returncode, 0)
        self.assertIn("1 malformed line", done.stdout)
        self.assertIn("bad.log:29:", done.stdout)
        self.assertIn("1 malformed line", done.stderr)

    def test_standard_input_and_gzip_and_a_mix(self):
        with open(self.good) as f:
            text = f.read()
        packed = self.write("a.log.1.gz", text, opener=gzip.open)
        with open(self.json) as f:
            done = self.run_program("--json", packed, "-", stdin=f.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual([(r["host"], r["verdict"]) for r in result["rows"]], [("lab-a", "PASS"), ("lab-b", "PASS")])

    def test_html_file(self):
        page = os.path.join(self.dir.name, "lab.html")
        done = self.run_program("--html", page, "--csv", self.good, self.failing)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stdout.startswith("host,cpu,"))
        with open(page) as f:
            self.assertIn('data-verdict="FAIL"', f.read())
        self.assertEqual(self.run_program("--html", os.path.join(self.dir.name, "no", "x.html"), self.good).returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
