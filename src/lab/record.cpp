/*
 * Packs fields one behind the other into a fixed buffer and reads them back. The typed methods
 * format a value and pass it to add(), which alone appends; forEach() walks the buffer through
 * fieldAt(), so both must agree on the layout of the four leading bytes. The views handed out
 * point into the buffer and hold only while the record lives unchanged.
 */
#include "lab/record.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kaldo {

// Each field: its type, the key's length, the value's length (two bytes), the
// key, the value.
void Record::add(Type type, std::string_view key, std::string_view value) {
  const std::size_t need = 4 + key.size() + value.size();
  // The length bytes set the limits of 255 and 65535. A field is refused whole, before a byte is
  // written, and a shorter one added later may still fit.
  if (key.size() > 255 || value.size() > 0xffff || size_ + need > kBytes) {
    ++leftOut_;
    return;
  }
  char* at = bytes_ + size_;
  at[0] = static_cast<char>(type);
  at[1] = static_cast<char>(key.size());
  // Low byte first: a length of 300 is stored as 44 and 1, and fieldAt() reads back 44 + 1 * 256.
  at[2] = static_cast<char>(value.size() & 0xff);
  at[3] = static_cast<char>(value.size() >> 8);
  std::memcpy(at + 4, key.data(), key.size());
  // A marker's empty view has a null pointer, which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(at + 4 + key.size(), value.data(), value.size());
  size_ += need;
}

Record::Field Record::fieldAt(std::size_t at) const {
  // Unsigned, because a plain char may be signed and a length of 200 would then read as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_ + at);
  const std::size_t keySize = p[1];
  const std::size_t valueSize = p[2] | (static_cast<std::size_t>(p[3]) << 8);
  return {static_cast<Type>(p[0]), {bytes_ + at + 4, keySize}, {bytes_ + at + 4 + keySize, valueSize}};
}

void Record::text(std::string_view key, std::string_view value) {
  if (!value.empty()) add(Type::Text, key, value);
}

void Record::number(std::string_view key, std::uint64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%" PRIu64, value);
  add(Type::Number, key, {text, static_cast<std::size_t>(n)});
}

void Record::signedNumber(std::string_view key, std::int64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%" PRId64, value);
  add(Type::Number, key, {text, static_cast<std::size_t>(n)});
}

void Record::decimal(std::string_view key, double value, int decimals) {
  if (!std::isfinite(value)) return;
  char text[64];
  // snprintf returns the length the whole text needs, so a number of 64 characters or more is
  // noticed and left out, not cut to a wrong value. leftOut_ does not count it.
  const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // "-0.0" is a valid JSON number, but says nothing a reader wants.
  if (n > 0 && n < static_cast<int>(sizeof text))
    add(Type::Number, key, {text, static_cast<std::size_t>(n)});
}

void Record::hexFloat(std::string_view key, long double value) {
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%La", value);
  if (n > 0 && n < static_cast<int>(sizeof text)) add(Type::Text, key, {text, static_cast<std::size_t>(n)});
}

std::string_view Record::find(std::string_view key) const {
  std::string_view found;
  bool seen = false;
  forEach([&](const Field& field) {
    // The flag, not an empty `found`, marks the first match: a first field with an empty value
    // still wins over a later one of the same key.
    if (!seen && field.key == key) {
      found = field.value;
      seen = true;
    }
  });
  return found;
}

// The bytes must come from a Record's raw(): only the size is checked, and forEach() relies on the
// lengths stored in them.
bool Record::assignRaw(const char* bytes, std::size_t size, int leftOut) {
  if (size > kBytes) return false;
  std::memcpy(bytes_, bytes, size);
  size_ = size;
  leftOut_ = leftOut;
  return true;
}

}  // namespace kaldo
