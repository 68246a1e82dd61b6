"""The report: a pure function of the records it is fed.

Report.add() takes one record at a time (any order of instances, any mix of
sources) and keeps only per-instance state (Instance) and, per host, one
bin per hour of run for the host's plot and its median rate. finish() gives
the rows, one per instance, with their verdicts:

  FAIL     an error of its own (its counters or an error record), a
           known-answer digest that differs from the one most of its model,
           build and C library group give (counted by hosts, then by CPUs),
           or another instance's check that found this CPU wrong
           (check_fault, or an error whose suspect is this CPU)
  PASS     its end record: the end moment reached, exit status 0
  STOPPED  ended through the menu before the end moment
  KILLED   ended by a signal
  LOST     no end record, and its last record is older than `lost_after`
           seconds before the reference moment (the newest record of the
           whole input, or the clock when the caller passes it): an hourly
           record comes every hour, so a silence of more than that is a
           process killed, a machine down or a forwarder broken
  RUNNING  no end record, and its last record within `lost_after`
"""

import statistics

from .instance import HOUR, Instance, cpu_key, moment, number

VERDICTS = ("FAIL", "LOST", "KILLED", "STOPPED", "RUNNING", "PASS")  # worst first
RANK = {verdict: rank for rank, verdict in enumerate(VERDICTS)}
MAX_HOUR_BINS = 240  # per host: ten days of hours, whatever the records say
MALFORMED_NAMED = 20
THROTTLED = 0.9  # a slowest hour below this share of the host's median is named in the reason


class Report:
    def __init__(self, lost_after=90 * 60):
        self.lost_after = lost_after
        self.instances = {}
        self.hours = {}  # host -> {hour: [rate sum, rate count, highest temperature]}
        self.newest = None
        self.records = 0
        self.malformed = 0
        self.malformed_named = []
        self.other_lines = 0

    # ---- feeding ---------------------------------------------------------

    def note_malformed(self, where, reason, line):
        self.malformed += 1
        if len(self.malformed_named) < MALFORMED_NAMED:
            text = line.rstrip("\r\n")
            self.malformed_named.append({"where": where, "reason": reason,
                                         "line": text[:120] + ("..." if len(text) > 120 else "")})

    def note_other(self):
        self.other_lines += 1

    def add(self, record):
        self.records += 1
        key = str(record["instance"])
        state = self.instances.get(key)
        if state is None:
            state = Instance(key, str(record["host"]), cpu_key(record["cpu"]), len(self.instances))
            self.instances[key] = state
        event = record["event"]
        at = record.get("at")
        if at is None and (event == "start" or event == "restart"):
            at = record.get("start")
        seq = state.note_record(record["seq"], at)
        if event == "hourly":
            state.note_counters(seq, record)
            self._hourly(state, record)
        elif event == "start":
            state.version = record.get("version")
            state.build = record.get("build")
            state.libc = record.get("libc")
            state.start = record.get("start")
            state.end_moment = record.get("end")
            state.checks = record.get("checks")
        elif event == "machine":
            state.cpu_model = record.get("cpu_model")
            state.serial = record.get("serial")
            state.product = record.get("product")
            state.sys_vendor = record.get("sys_vendor")
            state.board_serial = record.get("board_serial")
        elif event == "digest":
            state.digest = str(record["digest"])
            state.digest_model = record.get("model")
            state.digest_build = record.get("build")
            state.digest_libc = record.get("libc")
        elif event == "error":
            state.note_error(record)
            state.note_suspect(record.get("suspect", "-"), record.get("kind"))
        elif event == "check_fault":
            state.raise_to("check_faults", record.get("errors"))
            state.note_suspect(record.get("suspect", "-"), record.get("kind"))
        elif event == "restart":
            state.restarts += 1
            state.raise_to("passes", record.get("passes"))
            state.raise_to("errors", record.get("errors"))
        elif event == "end":
            state.how = record["how"]
            state.signal = record.get("signal")
            state.exit = number(record.get("exit"))
            state.ended_at = record.get("at")
            state.note_counters(seq, record)
            if "temperature" in record:
                state.note_temperature(record["temperature"])

    def _hourly(self, state, record):
        # The bulk of every input: only what is not a counter since the start.
        get = record.get
        temperature = get("temperature")
        if temperature is not None:
            state.note_temperature(temperature)
        try:
            elapsed = float(record["elapsed"])
        except (TypeError, ValueError):
            elapsed = None
        rate = number(get("hour_evaluations_per_second"))
        hour = None if elapsed is None else int(elapsed // HOUR)  # an hourly record follows its hour: 86398 s is the 23rd
        if rate is not None and (state.slowest_rate is None or rate < state.slowest_rate or (
                rate == state.slowest_rate and hour is not None and (state.slowest_hour is None or hour < state.slowest_hour))):
            state.slowest_rate = rate  # of hours alike, the first: the same whatever the order read
            state.slowest_hour = hour
        if elapsed is None:
            return
        bins = self.hours.setdefault(state.host, {})
        cell = bins.get(hour)
        if cell is None:
            if len(bins) >= MAX_HOUR_BINS:
                return
            cell = bins[hour] = [0.0, 0, None]
        if rate is not None:
            cell[0] += rate
            cell[1] += 1
        temperature = number(record.get("temperature"))
        if temperature is not None and (cell[2] is None or temperature > cell[2]):
            cell[2] = temperature

    # ---- the result ------------------------------------------------------

    def host_series(self, host):
        """[(hour, mean rate per CPU or None, highest temperature or None)] in hour order."""
        bins = self.hours.get(host, {})
        return [(hour, cell[0] / cell[1] if cell[1] else None, cell[2]) for hour, cell in sorted(bins.items())]

    def host_median(self, host):
        rates = [rate for _, rate, _ in self.host_series(host) if rate is not None]
        return statistics.median(rates) if rates else None

    def digest_groups(self):
        """{(model, build, libc): {digest: [instances]}} of every instance with a digest."""
        groups = {}
        for state in self.instances.values():
            if state.digest is None:
                continue
            key = (str(state.digest_model or state.cpu_model or "?"), str(state.digest_build or state.build or "?"),
                   str(state.digest_libc or state.libc or "?"))
            groups.setdefault(key, {}).setdefault(state.digest, []).append(state)
        return groups

    def finish(self, now=None):
        """The result: a dict of rows (one per instance, host and CPU order), hosts and findings."""
        for state in self.instances.values():
            state.settle()
            state.last_time = moment(state.last_at)
            if state.last_time is not None and (self.newest is None or state.last_time > self.newest):
                self.newest = state.last_time
        reference = now if now is not None else self.newest
        agreement = {}
        group_rows = []
        for key, digests in sorted(self.digest_groups().items()):
            # The group's digest is the one most hosts give, and among as many
            # hosts the one most CPUs give: a big machine with a faulty chip
            # does not outvote two small sound ones. A tie is no majority.
            voters = sum(len(members) for members in digests.values())
            weight = {d: (len({m.host for m in members}), len(members)) for d, members in digests.items()}
            ranked = sorted(digests.items(), key=lambda item: (weight[item[0]][0], weight[item[0]][1]), reverse=True)
            majority, members = ranked[0]
            strict = len(ranked) == 1 or weight[majority] > weight[ranked[1][0]]
            group_rows.append({"model": key[0], "build": key[1], "libc": key[2], "voters": voters,
                               "digests": {d: len(m) for d, m in ranked},
                               "majority": majority if strict else None})
            hosts = len({m.host for ms in digests.values() for m in ms})
            said = "%d of %d hosts (%d of %d CPUs)" % (weight[majority][0], hosts, weight[majority][1], voters)
            for digest, holders in digests.items():
                for state in holders:
                    if not strict:
                        agreement[state.instance] = ("split", None, said)
                    elif digest == majority:
                        agreement[state.instance] = ("agrees", majority, said)
                    else:
                        agreement[state.instance] = ("differs", majority, said)

        accused = {}  # (host, cpu) -> [(accusing cpu, kind)]
        for state in self.instances.values():
            for cpu, kind in (state.suspects or {}).items():
                accused.setdefault((state.host, cpu), []).append((state.cpu, kind))

        rows = []
        present = set()
        medians = {host: self.host_median(host) for host in self.hours}
        for state in self.instances.values():
            present.add((state.host, state.cpu))
            rows.append(self._row(state, agreement.get(state.instance), accused.get((state.host, state.cpu)),
                                  medians.get(state.host), reference))
        for (host, cpu), accusers in accused.items():
            if (host, cpu) not in present:  # a CPU no instance ran on, found wrong by a check it ran
                rows.append(self._accused_row(host, cpu, accusers))
        names = {}
        for row in rows:
            if row["host"] not in names:
                names[row["host"]] = natural(row["host"])
        rows.sort(key=lambda row: (names[row["host"]], cpu_order(row["cpu"]), row["start"] or "", row["instance"]))

        counts = {verdict: 0 for verdict in VERDICTS}
        for row in rows:
            counts[row["verdict"]] += 1
        split = [group for group in group_rows if group["majority"] is None and len(group["digests"]) > 1]
        status = 0 if rows and counts["PASS"] == len(rows) and not split else 1
        by_host = {}
        for row in rows:
            by_host.setdefault(row["host"], []).append(row)
        hosts = []
        for host, mine in by_host.items():  # rows are in host order already
            hosts.append({"host": host,
                          "serial": next((row["serial"] for row in mine if row["serial"]), None),
                          "product": next((row["product"] for row in mine if row["product"]), None),
                          "verdict": min((row["verdict"] for row in mine), key=RANK.get),
                          "median_rate": medians.get(host),
                          "hours": [{"hour": hour, "rate": rate, "temperature": temperature}
                                    for hour, rate, temperature in self.host_series(host)]})
        return {"status": status, "verdicts": counts, "rows": rows, "hosts": hosts,
                "digest_groups": group_rows, "records": self.records,
                "malformed": {"count": self.malformed, "named": self.malformed_named},
                "other_lines": self.other_lines,
                "reference": reference, "lost_after": self.lost_after}

    def _row(self, state, agreement, accusers, median, reference):
        reasons = []
        verdict = None
        errors = int(state.errors or 0)
        if errors or (state.exit == 3):
            verdict = "FAIL"
            first = " first " + str(state.first_error_kind) + " at " + str(state.first_error_at) \
                if state.first_error_kind else ""
            reasons.append("%d error%s%s" % (errors, "" if errors == 1 else "s", first))
        if agreement and agreement[0] == "differs":
            verdict = "FAIL"
            reasons.append("digest %s differs from %s, which %s of its model, build and C library give"
                           % (state.digest, agreement[1], agreement[2]))
        if accusers:
            verdict = "FAIL"
            reasons.append("found wrong by the check%s of CPU %s"
                           % ("s" if len(accusers) > 1 else "", ", ".join(sorted({c for c, _ in accusers}, key=cpu_order))))
        if verdict is None:
            if state.ended:
                if state.how == "end_moment" and state.exit in (0, None):
                    verdict = "PASS"
                elif state.how == "operator":
                    verdict = "STOPPED"
                elif state.how == "signal":
                    verdict = "KILLED"
                    reasons.append("signal " + str(state.signal))
                else:
                    verdict = "FAIL"
                    reasons.append("ended %s with exit status %s" % (state.how, fmt_int(state.exit)))
            elif reference is not None and state.last_time is not None and reference - state.last_time > self.lost_after:
                verdict = "LOST"
                reasons.append("no record for %.1f h before the newest" % ((reference - state.last_time) / HOUR))
            else:
                verdict = "RUNNING"
        elif not state.ended:
            reasons.append("no end record yet")
        if agreement and agreement[0] == "split":
            reasons.append("its digest group has no majority")
        if state.digest is None and state.ended and state.checks and "digest" in str(state.checks).split(","):
            reasons.append("no digest record")
        missing = state.missing_records()
        if missing:
            reasons.append("%d record%s missing" % (missing, "" if missing == 1 else "s"))
        duplicates = state.duplicate_records()
        share = state.slowest_rate / median if state.slowest_rate is not None and median else None
        if share is not None and share < THROTTLED:
            reasons.append("hour %s at %.0f %% of the host's median rate (throttled?)"
                           % (state.slowest_hour, 100 * share))
        return {
            "host": state.host, "cpu": state.cpu, "instance": state.instance, "verdict": verdict,
            "reason": "; ".join(reasons),
            "hours": (state.elapsed or 0) / HOUR, "passes": int(state.passes or 0), "errors": errors,
            "first_error_at": state.first_error_at, "first_error_kind": state.first_error_kind,
            "slowest_hour": state.slowest_hour, "slowest_rate": state.slowest_rate, "host_median_rate": median,
            "slowest_share": share,
            "temperature": state.temperature,
            "mce_corrected": int_or_none(state.mce_corrected), "mce_uncorrected": int_or_none(state.mce_uncorrected),
            "edac_corrected": int_or_none(state.edac_corrected),
            "edac_uncorrected": int_or_none(state.edac_uncorrected),
            "digest": state.digest, "digest_agreement": agreement[0] if agreement else None,
            "digest_majority": agreement[1] if agreement else None,
            "model": state.digest_model or state.cpu_model, "build": state.digest_build or state.build,
            "libc": state.digest_libc or state.libc,
            "serial": state.serial, "product": state.product, "start": state.start, "end": state.end_moment,
            "last_record": state.last_at, "missing_records": missing, "duplicate_records": duplicates,
            "dropped": int_or_none(state.dropped),
            "restarts": state.restarts, "check_faults": int_or_none(state.check_faults),
        }

    def _accused_row(self, host, cpu, accusers):
        row = {key: None for key in self._row(Instance("-", host, cpu, 0), None, None, None, None)}
        row.update(host=host, cpu=cpu, instance="-", verdict="FAIL", hours=0, passes=0, errors=0,
                   missing_records=0, duplicate_records=0, restarts=0,
                   reason="no instance ran here; found wrong by the check%s of CPU %s"
                   % ("s" if len(accusers) > 1 else "", ", ".join(sorted({c for c, _ in accusers}, key=cpu_order))))
        return row


def int_or_none(value):
    return None if value is None else int(value)


def fmt_int(value):
    return "-" if value is None else str(int(value))


def natural(text):
    """Host names in the order a person counts them: lab-2 before lab-10."""
    out = []
    digits = ""
    for ch in text:
        if ch.isdigit():
            digits += ch
            continue
        if digits:
            out.append((0, int(digits), ""))
            digits = ""
        out.append((1, 0, ch))
    if digits:
        out.append((0, int(digits), ""))
    return out


def cpu_order(cpu):
    return (1, 0) if not str(cpu).isdigit() else (0, int(cpu))


__all__ = ["Report", "VERDICTS", "RANK", "moment"]
