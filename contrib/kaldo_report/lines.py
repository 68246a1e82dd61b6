"""One input line to one kaldo record (doc/records.md), whatever carried it.

A record arrives as the message of a system-log line that rsyslog wrote
(RFC 3164 or RFC 5424, with or without the priority, in its traditional or
high-precision file format), as the MESSAGE of a `journalctl -o json` export,
or as a line of kaldo's own JSON Lines (`--log-file`). The record carries its
host itself, so nothing of a log header is read: the message starts at its
`event=` field, which the records put first.

parse_line() returns (record, None) for a record, (None, reason) for a line
that is kaldo's but cannot be read (counted and named by the caller, never
fatal), and (None, None) for a line that is not kaldo's at all (another
program's, or blank). A record is a dict of field name to value: a str from
logfmt, a str or a number from JSON.
"""

import json
import re

# The fields every record has (doc/records.md, "Fields in every record").
COMMON = ("event", "seq", "host", "instance", "cpu")
# Fields without which an event says nothing: a record cut short in transit
# loses its last fields, and these are what the report reads first.
ESSENTIAL = {
    "hourly": ("elapsed",),
    "end": ("how",),
    "digest": ("digest",),
    "error": ("kind",),
    "check_fault": ("kind",),
}
EVENTS = frozenset(("start", "machine", "digest", "hourly", "error", "check_fault", "restart", "end"))

_HEX16 = re.compile(r"[0-9a-f]{16}\Z")
_CPU = re.compile(r"(?:[0-9]+|-)\Z")
# key=bare or key="quoted", one blank between fields.
_FIELD = re.compile(r' *([^ ="\\]+)=("(?:[^"\\]|\\.)*"|[^ "\\]*)(?= |\Z)')
_WHOLE = re.compile(r'[^ ="\\]+=(?:"(?:[^"\\]|\\.)*"|[^ "\\]*)(?: [^ ="\\]+=(?:"(?:[^"\\]|\\.)*"|[^ "\\]*))*')
_QUOTED_PAIR = re.compile(r'([^ ="\\]+)=(?:(")((?:[^"\\]|\\.)*)"|([^ "\\]*))')
_ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]{2}|.)')
_SIMPLE = {'"': '"', "\\": "\\", "n": "\n", "t": "\t"}
# kaldo's tag in a log header: "kaldo[pid]:" (RFC 3164), "kaldo pid msgid" (RFC 5424),
# "kaldo[pid]" (rsyslog's file formats of a message that came as RFC 5424).
_KALDO_TAG = re.compile(r"(?:^|[ >])kaldo(?:\[[0-9]+\]:?|:| [0-9]+| -)? ")


def _unquote(text):
    """The value of a quoted field, its backslash escapes resolved."""
    raw = bytearray()
    at = 0
    for m in _ESCAPE.finditer(text):
        raw += text[at:m.start()].encode("utf-8", "surrogateescape")
        code = m.group(1)
        if code[0] == "x" and len(code) == 3:
            raw.append(int(code[1:], 16))
        elif code in _SIMPLE:
            raw += _SIMPLE[code].encode()
        else:
            raise ValueError("unknown escape \\" + code)
        at = m.end()
    raw += text[at:].encode("utf-8", "surrogateescape")
    return raw.decode("utf-8", "replace")


def parse_logfmt(message):
    """A logfmt record's fields, or raises ValueError with the reason."""
    if '"' not in message and "\\" not in message:
        try:  # a token without "=" (or an empty one) has no second item: the slow path names it
            return dict(token.split("=", 1) for token in message.split(" "))
        except ValueError:
            pass
    elif _WHOLE.fullmatch(message):
        return {key: ((_unquote(quoted) if "\\" in quoted else quoted) if quote else bare)
                for key, quote, quoted, bare in _QUOTED_PAIR.findall(message)}
    return _parse_slowly(message)


def _parse_slowly(message):
    """Field by field, to name what is wrong; the fast paths above take every sound record."""
    fields = {}
    at = 0
    end = len(message.rstrip(" "))
    while at < end:
        m = _FIELD.match(message, at)
        if not m:
            rest = message[at:].lstrip(" ")
            if rest.count('"') % 2 == 1:
                raise ValueError("unterminated quoted value near " + repr(rest[:40]))
            raise ValueError("no key=value field at " + repr(rest[:40]))
        value = m.group(2)
        fields[m.group(1)] = _unquote(value[1:-1]) if value.startswith('"') else value
        at = m.end()
    return fields


def _message_of(line):
    """The part of a log line from its `event=` field on, or None.

    A line with a header must name kaldo in it: another program may write
    `event=` too. A bare record (a template of the message alone) has none.
    """
    at = line.find("event=")
    while at > 0 and line[at - 1] != " ":
        at = line.find("event=", at + 1)
    if at < 0 or (at > 0 and not _KALDO_TAG.search(line, 0, at)):
        return None
    end = len(line)
    while end > at and line[end - 1] in "\r\n":
        end -= 1
    return line[at:end]


_COMMON = frozenset(COMMON)
_VALID_INSTANCES = set()
_VALID_CPUS = set()


def _check(record):
    """None when the record has the fields the report relies on, else the reason."""
    if not _COMMON.issubset(record.keys()):
        return "record without " + next(k for k in COMMON if k not in record) + "= (cut short?)"
    event = record["event"]
    essential = ESSENTIAL.get(event)
    if essential is None and event not in EVENTS:
        return "unknown event " + repr(str(event)[:20])
    for key in essential or ():
        if key not in record:
            return event + " record without " + key + "= (cut short?)"
    instance = record["instance"]
    if not isinstance(instance, str) or instance not in _VALID_INSTANCES:
        if not isinstance(instance, str) or not _HEX16.match(instance):
            return "instance is not 16 hex digits: " + repr(str(instance)[:20])
        _VALID_INSTANCES.add(instance)  # one entry per instance, as the report keeps
    cpu = record["cpu"]
    if not isinstance(cpu, str) or cpu not in _VALID_CPUS:
        if not (isinstance(cpu, int) and cpu >= 0) and not (isinstance(cpu, str) and _CPU.match(cpu)):
            return "cpu is neither a number nor -: " + repr(str(cpu)[:20])
        if isinstance(cpu, str) and len(_VALID_CPUS) < 4096:
            _VALID_CPUS.add(cpu)
    return None


def _from_logfmt(message):
    try:
        record = parse_logfmt(message)
    except ValueError as error:
        return None, str(error)
    reason = _check(record)
    return (None, reason) if reason else (record, None)


def _from_json(line):
    try:
        obj = json.loads(line)
    except ValueError as error:
        return None, "not JSON: " + str(error)
    if not isinstance(obj, dict):
        return None, "a JSON line that is no object"
    if "event" in obj:  # kaldo's own JSON Lines
        reason = _check(obj)
        return (None, reason) if reason else (obj, None)
    if "MESSAGE" not in obj:
        return None, None  # some other program's JSON
    message = obj["MESSAGE"]
    if isinstance(message, list):  # the journal's form of a message that is not UTF-8
        try:
            message = bytes(message).decode("utf-8", "replace")
        except (TypeError, ValueError):
            return None, "journal MESSAGE is neither text nor bytes"
    if not isinstance(message, str):
        return None, "journal MESSAGE is neither text nor bytes"
    ours = obj.get("SYSLOG_IDENTIFIER") == "kaldo"
    if not message.startswith("event="):
        return (None, "a kaldo journal entry that is no record") if ours else (None, None)
    return _from_logfmt(message.rstrip("\r\n"))


def parse_line(line):
    """(record, None), (None, reason) or (None, None): see the module's comment."""
    if line.startswith("{"):
        return _from_json(line)
    message = _message_of(line)
    if message is None:
        if _KALDO_TAG.search(line):
            return None, "a kaldo line without event="
        return None, None
    return _from_logfmt(message)
