"""kaldo-report's command line: reads the sources in one streaming pass,
feeds every record to one Report, and writes the table (or CSV, or JSON) and
the HTML page. Exit status: 0 every instance seen passed, 1 one did not (or
none was seen), 2 bad usage or an input that cannot be read.
"""

import argparse
import gc
import gzip
import io
import os
import sys
import time

from .html_page import write_html
from .lines import parse_line
from .report import Report
from .text_output import write_csv, write_json, write_table

PROG = "kaldo-report"


class InputError(Exception):
    pass


def open_source(name):
    """A text stream of one source: '-' is standard input; a gzip file (a rotated log) is read through."""
    try:
        raw = sys.stdin.buffer if name == "-" else open(name, "rb")
        if raw.peek(2)[:2] == b"\x1f\x8b":
            raw = gzip.GzipFile(fileobj=raw)
        return io.TextIOWrapper(raw, encoding="utf-8", errors="replace", newline="\n")
    except OSError as error:
        raise InputError("cannot read %s: %s" % (name, error.strerror or error)) from None


def feed(report, name, stream):
    label = "<stdin>" if name == "-" else name
    add = report.add
    try:
        for number, line in enumerate(stream, 1):
            record, reason = parse_line(line)
            if record is not None:
                add(record)
            elif reason is not None:
                report.note_malformed("%s:%d" % (label, number), reason, line)
            elif line.strip():
                report.note_other()
    except (OSError, EOFError, gzip.BadGzipFile) as error:
        raise InputError("cannot read %s: %s" % (label, getattr(error, "strerror", None) or error)) from None


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="One report of kaldo --verify runs, one line per host and CPU, from collected system logs "
                    "(RFC 3164 or RFC 5424 lines as rsyslog writes them), journalctl -o json exports and "
                    "kaldo's --log-file JSON Lines, in any mix.",
        epilog="Exit status: 0 every instance passed; 1 one did not, or there was none; "
               "2 bad usage or an input that cannot be read.")
    form = parser.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_true", help="write the report as JSON instead of the table")
    form.add_argument("--csv", action="store_true", help="write one CSV row per instance instead of the table")
    parser.add_argument("--html", metavar="FILE", help="also write the report as one self-contained HTML page")
    parser.add_argument("--lost-after", metavar="MINUTES", type=float, default=90,
                        help="an instance without an end record whose last record is older than this before the "
                             "newest record of the input is LOST, else RUNNING (default 90)")
    parser.add_argument("--now", action="store_true",
                        help="measure that silence against the clock instead of the newest record")
    parser.add_argument("files", nargs="*", metavar="FILE", help="inputs; none or - is standard input")
    args = parser.parse_args(argv)
    if args.lost_after <= 0:
        parser.error("--lost-after needs a number of minutes above 0")
    return args


def main(argv=None):
    args = arguments(sys.argv[1:] if argv is None else argv)
    names = args.files or ["-"]
    report = Report(lost_after=args.lost_after * 60)
    # The records make no reference cycles; the collector's passes over the
    # growing set of instances would cost a third of the time.
    gc.disable()
    try:
        for name in names:  # one open at a time: a collector may hold a file for each of a thousand hosts
            with open_source(name) as stream:
                feed(report, name, stream)
        result = report.finish(now=time.time() if args.now else None)
        if args.html:
            try:
                with open(args.html, "w", encoding="utf-8") as page:
                    write_html(result, page)
            except OSError as error:
                print("%s: cannot write %s: %s" % (PROG, args.html, error.strerror or error), file=sys.stderr)
                return 2
        if args.json:
            write_json(result, sys.stdout)
        elif args.csv:
            write_csv(result, sys.stdout)
        else:
            write_table(result, sys.stdout)
        sys.stdout.flush()
    except InputError as error:
        print("%s: %s" % (PROG, error), file=sys.stderr)
        return 2
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return result["status"] if "result" in locals() else 1
    malformed = report.malformed
    if malformed:
        print("%s: %d malformed line%s (named in the report)" % (PROG, malformed, "" if malformed == 1 else "s"),
              file=sys.stderr)
    if not result["rows"]:
        print("%s: no kaldo record in the input" % PROG, file=sys.stderr)
    return result["status"]
