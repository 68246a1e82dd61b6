#include "console/number_renderer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace kaldo {
namespace {

constexpr int kSingleDigits = 7;
constexpr int kDoubleDigits = 16;
constexpr std::uint64_t kDefaultNanBits = 0xFFF8000000000000u;

// Texts are built with a plain int count: a char store may alias the
// NumberText's own one-byte length, which would reload it at every character.
struct Builder {
  char chars[32];
  int length = 0;
  operator NumberText() const {
    NumberText text;
    std::copy(chars, chars + length, text.chars);
    text.length = static_cast<std::uint8_t>(length);
    return text;
  }
};

void put(Builder& text, char c) { text.chars[text.length++] = c; }

void put(Builder& text, std::string_view s) {
  for (char c : s) put(text, c);
}

void putSign(Builder& text, bool negative) { put(text, negative ? '-' : ' '); }

NumberText withBlank(NumberText text) {
  text.chars[text.length] = ' ';
  ++text.length;
  return text;
}

enum class NotFinite { Infinity, DefaultNan, OtherNan };

NumberText notFiniteText(bool negative, NotFinite what) {
  Builder text;
  putSign(text, negative);
  switch (what) {
    case NotFinite::Infinity: put(text, "1.#INF"); break;
    case NotFinite::DefaultNan: put(text, "1.#IND"); break;
    case NotFinite::OtherNan: put(text, "1.#NAN"); break;
  }
  return text;
}

NumberText zeroText() {
  Builder text;
  put(text, " 0");
  return text;
}

// A significand of 1 to 16 digits without trailing zeros; `leadPower` is the
// power of ten of its first digit.
struct Decimal {
  char digits[kDoubleDigits];
  int count = 0;
  int leadPower = 0;
};

// The magnitude rounded to 16 significant digits, trailing zeros kept. The
// library conversion is correctly rounded and already carries out of the
// leading digit ("2.000000000000000e+00" for 2 - 2^-52).
Decimal sixteenDigits(double magnitude) {
  char buf[32];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, kDoubleDigits - 1);
  // Layout: d.ddddddddddddddde, a sign, two or three digits
  Decimal d;
  d.digits[0] = buf[0];
  for (int i = 1; i < kDoubleDigits; ++i) d.digits[i] = buf[i + 1];
  d.count = kDoubleDigits;
  const char* e = buf + kDoubleDigits + 2;  // the exponent's sign
  int exponent = 0;
  for (const char* c = e + 1; c < result.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  d.leadPower = *e == '-' ? -exponent : exponent;
  return d;
}

// The Single's second rounding works on the 16-digit string, not on the value:
// only the eighth digit decides, and a carry runs leftwards through nines.
void roundToSingle(Decimal& d) {
  const bool up = d.digits[kSingleDigits] >= '5';
  d.count = kSingleDigits;
  if (!up) return;
  int i = kSingleDigits - 1;
  while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
  if (i >= 0) {
    ++d.digits[i];
  } else {
    d.digits[0] = '1';
    d.count = 1;
    ++d.leadPower;
  }
}

void dropTrailingZeros(Decimal& d) {
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
}

void putDigits(Builder& text, const Decimal& d, int from, int to) {
  for (int i = from; i < to; ++i) put(text, d.digits[i]);
}

NumberText layout(bool negative, const Decimal& d, int maxDigits, char letter) {
  Builder text;
  putSign(text, negative);
  const int n = d.count;
  const int p = d.leadPower - (n - 1);  // power of ten of the last digit
  if (p >= -maxDigits && p + n <= maxDigits) {
    if (p >= 0) {
      putDigits(text, d, 0, n);
      for (int i = 0; i < p; ++i) put(text, '0');
    } else if (p + n > 0) {
      putDigits(text, d, 0, p + n);
      put(text, '.');
      putDigits(text, d, p + n, n);
    } else {
      put(text, '.');
      for (int i = 0; i < -(p + n); ++i) put(text, '0');
      putDigits(text, d, 0, n);
    }
    return text;
  }
  put(text, d.digits[0]);
  if (n > 1) {
    put(text, '.');
    putDigits(text, d, 1, n);
  }
  put(text, letter);
  const int q = d.leadPower;
  put(text, q < 0 ? '-' : '+');
  const int magnitude = q < 0 ? -q : q;
  if (magnitude >= 100) put(text, static_cast<char>('0' + magnitude / 100));
  put(text, static_cast<char>('0' + magnitude / 10 % 10));
  put(text, static_cast<char>('0' + magnitude % 10));
  return text;
}

// Sign and digits of a whole number; the counts, times and rates on screen take
// this short way, which gives the same text as the 16-digit rounding would.
NumberText wholeText(bool negative, std::uint64_t magnitude) {
  Builder text;
  putSign(text, negative);
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) put(text, reversed[--count]);
  return text;
}

// Below this every whole double has at most 15 digits, so its fixed form is its digits.
constexpr double kWholeLimit = 1e15;

// A finite value that is not zero, held exactly as binary64.
NumberText finiteText(double value, NumberKind kind) {
  const bool negative = std::signbit(value);
  Decimal d = sixteenDigits(std::fabs(value));
  if (kind == NumberKind::Single) {
    roundToSingle(d);
    dropTrailingZeros(d);
    return layout(negative, d, kSingleDigits, 'E');
  }
  dropTrailingZeros(d);
  return layout(negative, d, kDoubleDigits, 'D');
}

}  // namespace

NumberText NumberRenderer::numberText(std::int32_t value) {
  // Unsigned so that the most negative value has a magnitude.
  const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return wholeText(value < 0, magnitude);
}

NumberText NumberRenderer::numberText(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    // Classified on the float's own bits, which is what an exact widening
    // would give; the hardware conversion could quiet a signalling NaN.
    const std::uint32_t fraction = bits & 0x007FFFFFu;
    if (fraction == 0) return notFiniteText(negative, NotFinite::Infinity);
    return notFiniteText(negative, bits == 0xFFC00000u ? NotFinite::DefaultNan : NotFinite::OtherNan);
  }
  if (value == 0.0f) return zeroText();
  return finiteText(static_cast<double>(value), NumberKind::Single);
}

NumberText NumberRenderer::numberText(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  if ((bits & 0x7FF0000000000000u) == 0x7FF0000000000000u) {
    const std::uint64_t fraction = bits & 0x000FFFFFFFFFFFFFu;
    if (fraction == 0) return notFiniteText(negative, NotFinite::Infinity);
    return notFiniteText(negative, bits == kDefaultNanBits ? NotFinite::DefaultNan : NotFinite::OtherNan);
  }
  if (value == 0.0) return zeroText();
  const double magnitude = std::fabs(value);
  if (magnitude < kWholeLimit && magnitude == std::floor(magnitude))
    return wholeText(negative, static_cast<std::uint64_t>(magnitude));
  return finiteText(value, NumberKind::Double);
}

NumberText NumberRenderer::writtenText(std::int32_t value) { return withBlank(numberText(value)); }
NumberText NumberRenderer::writtenText(float value) { return withBlank(numberText(value)); }
NumberText NumberRenderer::writtenText(double value) { return withBlank(numberText(value)); }

NumberText NumberRenderer::numberText(double value, NumberKind kind) {
  switch (kind) {
    case NumberKind::Integer: return numberText(static_cast<std::int32_t>(value));
    case NumberKind::Single:
      // A widened float's infinity or NaN classifies the same as binary64;
      // narrowing it could quiet a signalling NaN.
      if (!std::isfinite(value)) return numberText(value);
      return numberText(static_cast<float>(value));
    case NumberKind::Double: break;
  }
  return numberText(value);
}

NumberText NumberRenderer::writtenText(double value, NumberKind kind) {
  return withBlank(numberText(value, kind));
}

}  // namespace kaldo
