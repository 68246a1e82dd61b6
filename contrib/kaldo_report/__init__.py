"""kaldo-report: one report of a lab's kaldo --verify records (doc/kaldo-report.1)."""
