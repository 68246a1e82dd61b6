"""The report as a table for a person, as CSV and as JSON for the lab's tools.

Each takes the result of Report.finish() and a file to write to.
"""

import csv
import json

from .report import VERDICTS

CSV_COLUMNS = (
    "host", "cpu", "instance", "verdict", "reason", "hours", "passes", "errors",
    "first_error_at", "first_error_kind", "slowest_hour", "slowest_rate", "host_median_rate", "slowest_share",
    "temperature", "mce_corrected", "mce_uncorrected", "edac_corrected", "edac_uncorrected",
    "digest", "digest_agreement", "digest_majority", "model", "build", "libc",
    "serial", "product", "start", "end", "last_record", "missing_records", "duplicate_records", "dropped", "restarts",
    "check_faults",
)

TABLE_HEAD = ("HOST", "CPU", "VERDICT", "HOURS", "PASSES", "ERRORS", "FIRST ERROR", "SLOWEST", "TEMP",
              "MCE", "EDAC", "DIGEST", "SERIAL", "WHY")


def dash(value, form="%s"):
    return "-" if value is None or value == "" else form % value


def pair(a, b):
    return "-" if a is None and b is None else "%s/%s" % (dash(a), dash(b))


def digest_text(row):
    agreement = row["digest_agreement"]
    if agreement is None:
        return "-"
    return {"agrees": "agrees", "differs": "DIFFERS", "split": "split"}[agreement]


def table_cells(row):
    first = "-"
    if row["first_error_kind"] or row["first_error_at"]:
        first = "%s %s" % (dash(row["first_error_at"]), dash(row["first_error_kind"]))
    return (row["host"], row["cpu"], row["verdict"], "%.1f" % (row["hours"] or 0), str(row["passes"] or 0),
            str(row["errors"] or 0), first, dash(row["slowest_share"] and 100 * row["slowest_share"], "%.1f%%"),
            dash(row["temperature"], "%g"), pair(row["mce_corrected"], row["mce_uncorrected"]),
            pair(row["edac_corrected"], row["edac_uncorrected"]), digest_text(row), dash(row["serial"]),
            row["reason"] or "")


def write_table(result, out):
    lines = [TABLE_HEAD] + [table_cells(row) for row in result["rows"]]
    widths = [max(len(line[i]) for line in lines) for i in range(len(TABLE_HEAD) - 1)]
    for line in lines:
        out.write(("  ".join(cell.ljust(width) for cell, width in zip(line, widths)) + "  " + line[-1]).rstrip() + "\n")
    write_summary(result, out)


def write_summary(result, out):
    counts = result["verdicts"]
    rows = result["rows"]
    out.write("\n%d instance%s on %d host%s: %s\n" % (
        len(rows), "" if len(rows) == 1 else "s", len(result["hosts"]), "" if len(result["hosts"]) == 1 else "s",
        ", ".join("%d %s" % (counts[v], v) for v in VERDICTS if counts[v]) or "no record of kaldo"))
    for group in result["digest_groups"]:
        if len(group["digests"]) > 1:
            spread = ", ".join("%s on %d" % (d, n) for d, n in group["digests"].items())
            head = "digest majority %s" % group["majority"] if group["majority"] else "digests without a majority"
            out.write("%s for %s, build %s, %s: %s\n" % (head, group["model"], group["build"], group["libc"], spread))
    malformed = result["malformed"]
    if malformed["count"]:
        out.write("%d malformed line%s%s:\n" % (malformed["count"], "" if malformed["count"] == 1 else "s",
                                               "" if malformed["count"] <= len(malformed["named"])
                                               else ", the first %d" % len(malformed["named"])))
        for item in malformed["named"]:
            out.write("  %s: %s: %s\n" % (item["where"], item["reason"], item["line"]))
    if result["other_lines"]:
        out.write("%d line%s of other programs skipped\n" % (result["other_lines"],
                                                            "" if result["other_lines"] == 1 else "s"))


def write_csv(result, out):
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for row in result["rows"]:
        writer.writerow(["" if row[column] is None else row[column] for column in CSV_COLUMNS])


def write_json(result, out):
    json.dump(result, out, indent=1, sort_keys=False)
    out.write("\n")
