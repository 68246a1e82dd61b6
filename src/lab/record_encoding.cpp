/*
 * Turns a record's fields into one line of bounded length. Both forms run through encode(), which
 * keeps the order, the limit and the count of omitted fields; logfmtOf and jsonLineOf give it the
 * opening, the closing and a function that writes one field with its separator. That function
 * quotes through appendLogfmtValue or appendJsonString, and these ask utf8SequenceAt which bytes
 * may pass unchanged.
 */
#include "lab/record_encoding.h"

#include <cstdio>

namespace kaldo {
namespace {

// The length of the valid UTF-8 sequence at `at` (2 to 4), or 0: overlong
// forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8SequenceAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
  // 0xc0 and 0xc1 are no valid leads: they could only start two-byte forms of ASCII characters.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // The lead alone does not settle these cases. 0xe0 0x80 would be an overlong form of a code
    // point below U+0800, and 0xed 0xa0 would start U+D800, the first surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // In the same way 0xf0 0x8f stays below U+10000, which three bytes can hold, and 0xf4 0x90
    // would start at U+110000.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must come before the reads below, as a value may end in the middle of a sequence.
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  return length;
}

bool bareInLogfmt(std::string_view value) {
  // An empty value is not bare, so it is written as two quotes.
  if (value.empty()) return false;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == '=' || c == '\\') return false;
  }
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned value) {
  // Room for a prefix of four characters, two digits and the final zero; `value` must be at most
  // 0xff.
  char text[8];
  std::snprintf(text, sizeof text, "%s%02x", prefix, value);
  out += text;
}

// Appends fields while they fit in `limit` (with room kept for the `cut` field),
// then the `cut` field when any was left out.
template <typename AppendField>
std::string encode(const Record& record, std::size_t limit, const char* open, const char* close,
                   AppendField appendField) {
  // Room for the cut field (its longest form) and the closing.
  const std::size_t reserve = std::string_view(close).size() + 16;
  std::string out = open;
  std::string field;
  bool first = true;
  int leftOut = record.leftOut();
  record.forEach([&](const Record::Field& f) {
    if (f.type != Record::Type::Number && f.type != Record::Type::Text) return;
    // The count starts at what the record itself lost, so only a higher one means that a field was
    // refused here. With 2 lost before, 3 stops the rest, even fields short enough to fit.
    if (leftOut > record.leftOut()) {
      ++leftOut;
      return;
    }
    field.clear();
    // Written apart first, since escaping makes the length known only afterwards. The separator is
    // part of the field, so `first` changes only once a field is accepted.
    appendField(field, f, first);
    if (out.size() + field.size() + reserve > limit) {
      ++leftOut;
      return;
    }
    out += field;
    first = false;
  });
  if (leftOut > 0) {
    // A small record of its own lets the count take the same path, with the separator and quoting
    // of the form being written.
    Record cut;
    cut.number("cut", static_cast<std::uint64_t>(leftOut));
    cut.forEach([&](const Record::Field& f) { appendField(out, f, first); });
  }
  out += close;
  return out;
}

}  // namespace

void appendLogfmtValue(std::string& out, std::string_view value) {
  if (bareInLogfmt(value)) {
    out += value;
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (const std::size_t n = utf8SequenceAt(value, i)) {
        out.append(value.substr(i, n));
        i += n;
      } else {
        // Only one byte is passed over, so valid text right behind it is kept: 0xc3 0x41 gives
        // `\xc3A`.
        appendHex(out, "\\x", u);
        ++i;
      }
      continue;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7f) appendHex(out, "\\x", u);
    else out += c;
    ++i;
  }
  out += '"';
}

void appendJsonString(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (const std::size_t n = utf8SequenceAt(value, i)) {
        out.append(value.substr(i, n));
        i += n;
      } else {
        out += "\xef\xbf\xbd";  // U+FFFD
        ++i;
      }
      continue;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7f) appendHex(out, "\\u00", u);
    else out += c;
    ++i;
  }
  out += '"';
}

std::string logfmtOf(const Record& record, std::size_t limit) {
  return encode(record, limit, "", "", [](std::string& out, const Record::Field& f, bool first) {
    if (!first) out += ' ';
    // The key is written unquoted and unescaped, so it must hold no blank, quote or `=`.
    out += f.key;
    out += '=';
    appendLogfmtValue(out, f.value);
  });
}

std::string jsonLineOf(const Record& record, std::size_t limit) {
  // The line end belongs to the closing, so encode() counts it within the limit.
  return encode(record, limit, "{", "}\n", [](std::string& out, const Record::Field& f, bool first) {
    if (!first) out += ',';
    appendJsonString(out, f.key);
    out += ':';
    if (f.type == Record::Type::Number) out += f.value;
    else appendJsonString(out, f.value);
  });
}

}  // namespace kaldo
