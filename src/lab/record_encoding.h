// The two written forms of a record (doc/records.md), made from its fields:
//
// logfmt, for the system log: `key=value` fields separated by one blank. A
// value is bare when it is a non-empty run of printable ASCII without blank,
// `"`, `=` or `\`; otherwise it is quoted, with `\"`, `\\`, `\n`, `\t` and
// `\xHH` for other control bytes and for bytes that are not valid UTF-8.
//
// JSON, for the result file: one object, the same keys in the same order; a
// number field a JSON number, everything else a JSON string (control bytes as
// JSON escapes; a byte that is not valid UTF-8, which JSON cannot carry, as
// U+FFFD).
//
// Both forms stay within a byte limit: a field that would pass it is left
// out together with every field after it, and a last field `cut` says how many
// were left out (counting those the Record itself could not hold). Markers
// (Record::Type::Dropped, ::Health) are skipped: the writer replaces them by
// their fields before it encodes.
//
// Pure functions: called on the writer thread, and by tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lab/record.h"

namespace kaldo {

// What a system-log message may hold: a datagram of 1024 bytes (RFC 3164) less
// the longest header kaldo puts in front ("<11>Mmm dd hh:mm:ss kaldo[4194304]: ").
inline constexpr std::size_t kLogfmtLimit = 1024 - 40;
// A JSON line with its line end.
inline constexpr std::size_t kJsonLimit = 1024;

// Appends `value` to `out` as logfmt writes it (bare or quoted).
void appendLogfmtValue(std::string& out, std::string_view value);
// Appends `value` to `out` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view value);

// The record as one logfmt line (no line end), at most `limit` bytes.
std::string logfmtOf(const Record& record, std::size_t limit = kLogfmtLimit);
// The record as one JSON object with its line end, at most `limit` bytes.
std::string jsonLineOf(const Record& record, std::size_t limit = kJsonLimit);

}  // namespace kaldo
