"""What the report keeps of one kaldo instance while the records stream by.

One Instance per `instance` id, of fixed size whatever the number of its
records: the counters of the latest hourly or end record by seq (every
counter counts since the start, so the latest holds the largest even when
files are read out of order), kept as the record's texts and turned into
numbers once, by settle(); the first error as the one of least elapsed time;
the highest temperature and the slowest hour as running extremes. Nothing
here keeps a list of records.
"""

from datetime import datetime

HOUR = 3600.0
MAX_SEQ_BITS = 1 << 16
# The counters that count since the start: the latest record by seq has the largest.
COUNTERS = ("elapsed", "passes", "errors", "check_faults", "dropped",
            "mce_corrected", "mce_uncorrected", "edac_corrected", "edac_uncorrected")


def moment(text):
    """Seconds since the epoch of an RFC 3339 moment, or None."""
    if not isinstance(text, str) or len(text) < 19:
        return None
    try:
        when = datetime.fromisoformat(text[:-1] + "+00:00" if text.endswith("Z") else text)
    except ValueError:
        return None
    if when.tzinfo is None:  # a moment without offset is no moment the records write
        return None
    return when.timestamp()


def number(value):
    """A field's value as a float, or None when it is absent or no number."""
    if value is None:
        return None
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def cpu_key(value):
    """The CPU as the report names it: its number as text, or '-' (not pinned)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return str(int(value))
    return str(value)


class Instance:
    __slots__ = (
        "instance", "host", "cpu", "order",
        "version", "build", "libc", "start", "end_moment", "checks",
        "cpu_model", "serial", "product", "sys_vendor", "board_serial",
        "digest", "digest_model", "digest_build", "digest_libc",
        "elapsed", "passes", "errors", "check_faults", "dropped", "restarts",
        "first_error_elapsed", "first_error_at", "first_error_kind",
        "slowest_rate", "slowest_hour",
        "temperature", "mce_corrected", "mce_uncorrected", "edac_corrected", "edac_uncorrected",
        "how", "signal", "exit", "ended_at",
        "last_time", "last_at", "at_seq", "max_seq", "seen", "seqs", "counters", "counters_seq",
        "suspects",
    )

    def __init__(self, instance, host, cpu, order):
        self.instance = instance
        self.host = host
        self.cpu = cpu
        self.order = order
        for name in self.__slots__[4:]:
            setattr(self, name, None)
        self.seen = 0
        self.seqs = 0  # a bit for each seq seen, up to MAX_SEQ_BITS: a day's records are some hundreds
        self.restarts = 0
        self.suspects = None  # {cpu: kind} of other CPUs this instance's records found wrong

    def note_record(self, seq, text):
        """Notes a record's seq and gives it; keeps the moment of the latest one by seq."""
        self.seen += 1
        try:
            seq = int(seq)
        except (TypeError, ValueError):
            seq = -1
        if 0 <= seq < MAX_SEQ_BITS:  # a record sent twice (a forwarder's retry) counts once
            self.seqs |= 1 << seq
        if self.max_seq is None or seq > self.max_seq:
            self.max_seq = seq
        # Parsed once, at the end: a moment per record would be a third of the reading.
        if text is not None and (self.at_seq is None or seq >= self.at_seq):
            self.at_seq = seq
            self.last_at = text
        return seq

    def note_counters(self, seq, record):
        if self.counters_seq is None or seq >= self.counters_seq:
            new = tuple(map(record.get, COUNTERS))
            old = self.counters
            # A later record without a counter an earlier one had (an end record
            # without health fields): the earlier value is kept.
            if old is not None and new.count(None) > old.count(None):
                for name, value in zip(COUNTERS, old):
                    self.raise_to(name, value)
            self.counters_seq = seq
            self.counters = new
        elif None in self.counters:  # an earlier record read later may hold what the latest lacks
            for name, value in zip(COUNTERS, map(record.get, COUNTERS)):
                if value is not None:
                    self.raise_to(name, value)

    def settle(self):
        """The latest counters as numbers, beside what the other records said (restarts, errors)."""
        if self.counters is not None:
            for name, value in zip(COUNTERS, self.counters):
                self.raise_to(name, value)
            self.counters = None

    def raise_to(self, name, value):
        """Keeps the largest value seen of a counter."""
        value = number(value)
        if value is not None:
            old = getattr(self, name)
            if old is None or value > old:
                setattr(self, name, value)

    def missing_records(self):
        """Records posted but never seen: gaps in seq (dropped ones included)."""
        if self.max_seq is None or self.max_seq < 0:
            return 0
        if self.max_seq < MAX_SEQ_BITS:
            return self.max_seq + 1 - self.seqs.bit_count()
        return max(0, self.max_seq + 1 - self.seen)

    def duplicate_records(self):
        return max(0, self.seen - self.seqs.bit_count()) if (self.max_seq or 0) < MAX_SEQ_BITS else 0

    def note_temperature(self, value):
        try:
            value = float(value)
        except (TypeError, ValueError):
            return
        if self.temperature is None or value > self.temperature:
            self.temperature = value

    def note_error(self, record):
        elapsed = number(record.get("elapsed"))
        key = elapsed if elapsed is not None else float("inf")
        if self.first_error_elapsed is None or key < self.first_error_elapsed:
            self.first_error_elapsed = key
            self.first_error_at = record.get("at")
            self.first_error_kind = record.get("kind")
        self.raise_to("errors", record.get("errors"))
        if self.errors is None or self.errors < 1:
            self.errors = 1.0

    def note_suspect(self, suspect, kind):
        suspect = cpu_key(suspect)
        if suspect in ("-", "", self.cpu):
            return
        if self.suspects is None:
            self.suspects = {}
        self.suspects.setdefault(suspect, kind)

    @property
    def ended(self):
        return self.how is not None
