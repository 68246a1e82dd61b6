#include "console/number_renderer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "console/decimal_digits.h"

namespace kaldo {
namespace {

constexpr int kSingleDigits = 7;
constexpr int kDoubleDigits = 16;
constexpr std::uint64_t kDefaultNanBits = 0xFFF8000000000000u;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kExponentBits = 0x7FF0000000000000u;

char* putLiteral(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

enum class NotFinite { Infinity, DefaultNan, OtherNan };

char* putNotFinite(char* out, bool negative, NotFinite what) {
  *out++ = negative ? '-' : ' ';
  switch (what) {
    case NotFinite::Infinity: return putLiteral(out, "1.#INF");
    case NotFinite::DefaultNan: return putLiteral(out, "1.#IND");
    case NotFinite::OtherNan: break;
  }
  return putLiteral(out, "1.#NAN");
}

char* putZero(char* out) { return putLiteral(out, " 0"); }

// Sign and digits of a whole number. The length comes first, from the
// magnitude's bit width, so the digits go straight to their places two at a
// time from the pair table: the block's two byte counters are rendered anew
// every pass (a digit at a time, with a reversed copy, they took some 230 of
// the driver's 3 240 instructions a pass; now some 160).
char* putWhole(char* out, bool negative, std::uint32_t magnitude) {
  static constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                   100000, 1000000, 10000000, 100000000, 1000000000};
  *out++ = negative ? '-' : ' ';
  // The bit width times log10 2, rounded down: the digit count or one less.
  const int guess = (32 - std::countl_zero(magnitude | 1u)) * 1233 >> 12;
  const int length = guess + (magnitude >= kPowersOfTen[guess]) + (magnitude == 0);
  char* const end = out + length;
  char* at = end;
  while (magnitude >= 100) {
    const std::uint32_t rest = magnitude / 100;
    at -= 2;
    std::memcpy(at, decimal_digits_detail::kDigitPairs + 2 * (magnitude - rest * 100), 2);
    magnitude = rest;
  }
  if (magnitude >= 10)
    std::memcpy(at - 2, decimal_digits_detail::kDigitPairs + 2 * magnitude, 2);
  else
    at[-1] = static_cast<char>('0' + magnitude);
  return end;
}

char* putExponent(char* out, char letter, int q) {
  *out++ = letter;
  *out++ = q < 0 ? '-' : '+';
  const int magnitude = q < 0 ? -q : q;
  if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
  *out++ = static_cast<char>('0' + magnitude / 10 % 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

using Bytes16 = unsigned __int128;

void store16(char* to, Bytes16 bytes) { std::memcpy(to, &bytes, 16); }

// Sixteen '0' characters.
constexpr Bytes16 kZeros = kDigitCharacterOffset;

// The body of a Double from its sixteen digits, n of them significant. Fixed
// form when the value has at most 16 digits in front of the point and none
// beyond the 16th place behind it; exponent form otherwise. Each form is laid
// out in registers and stored in whole 16-byte blocks.
char* putDoubleBody(char* out, const SixteenDigits& d) {
  const Bytes16 digits = sixteenDigitCharacters(d.significand);
  const Bytes16 values = digits ^ kDigitCharacterOffset;
  // Trailing zero digits are the value's leading zero bytes; the first digit is never 0.
  const auto high = static_cast<std::uint64_t>(values >> 64);
  const int zeroBytes = high != 0 ? std::countl_zero(high) / 8 : 8 + std::countl_zero(static_cast<std::uint64_t>(values)) / 8;
  const int n = kDoubleDigits - zeroBytes;
  const int lead = d.leadPower;
  if (lead >= 0 && lead < kDoubleDigits) {
    const int whole = lead + 1;  // digits in front of the point, 1 to 16
    if (n <= whole) {
      store16(out, digits);
      return out + whole;
    }
    // whole < 16 here: the digits in front, ".", the rest one place on
    store16(out, digits);
    out[whole] = '.';
    store16(out + whole + 1, digits >> (8 * whole));
    return out + n + 1;
  }
  if (lead < 0 && n <= lead + 1 + kDoubleDigits) {
    // ".", the zeros behind the point, the digits
    const int zeros = -lead - 1;  // 0 to 15
    *out = '.';
    store16(out + 1, kZeros);
    store16(out + 1 + zeros, digits);
    return out + 1 + zeros + n;
  }
  // the first digit, and when there are more, "." and the others
  out[0] = static_cast<char>(digits);
  if (n == 1) return putExponent(out + 1, 'D', lead);
  out[1] = '.';
  store16(out + 2, digits >> 8);
  return putExponent(out + 1 + n, 'D', lead);
}

char* putDoubleText(char* out, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits & kSignBit) != 0;
  if ((bits & kExponentBits) == kExponentBits) [[unlikely]] {
    if ((bits & ~(kSignBit | kExponentBits)) == 0) return putNotFinite(out, negative, NotFinite::Infinity);
    return putNotFinite(out, negative, bits == kDefaultNanBits ? NotFinite::DefaultNan : NotFinite::OtherNan);
  }
  if ((bits & ~kSignBit) == 0) return putZero(out);
  *out++ = negative ? '-' : ' ';
  return putDoubleBody(out, sixteenDigitsOf(std::bit_cast<double>(bits & ~kSignBit)));
}

// A Single's digits: its sixteen-digit string rounded once more, to seven
// digits. Only the eighth digit decides, and a carry runs leftwards through nines.
char* putSingleBody(char* out, const SixteenDigits& sixteen) {
  char digits[kDoubleDigits];
  putSixteenDigits(sixteen.significand, digits);
  int leadPower = sixteen.leadPower;
  int n = kSingleDigits;
  if (digits[kSingleDigits] >= '5') {
    int i = kSingleDigits - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      n = 1;
      ++leadPower;
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  const int p = leadPower - (n - 1);  // power of ten of the last digit
  if (p >= -kSingleDigits && p + n <= kSingleDigits) {
    if (p >= 0) {
      out = putLiteral(out, {digits, static_cast<std::size_t>(n)});
      for (int i = 0; i < p; ++i) *out++ = '0';
    } else if (p + n > 0) {
      out = putLiteral(out, {digits, static_cast<std::size_t>(p + n)});
      *out++ = '.';
      out = putLiteral(out, {digits + p + n, static_cast<std::size_t>(-p)});
    } else {
      *out++ = '.';
      for (int i = 0; i < -(p + n); ++i) *out++ = '0';
      out = putLiteral(out, {digits, static_cast<std::size_t>(n)});
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = putLiteral(out, {digits + 1, static_cast<std::size_t>(n - 1)});
  }
  return putExponent(out, 'E', leadPower);
}

char* putSingleText(char* out, float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    // Classified on the float's own bits, which is what an exact widening
    // would give; the hardware conversion could quiet a signalling NaN.
    if ((bits & 0x007FFFFFu) == 0) return putNotFinite(out, negative, NotFinite::Infinity);
    return putNotFinite(out, negative, bits == 0xFFC00000u ? NotFinite::DefaultNan : NotFinite::OtherNan);
  }
  if (value == 0.0f) return putZero(out);
  *out++ = negative ? '-' : ' ';
  return putSingleBody(out, sixteenDigitsOf(std::fabs(static_cast<double>(value))));
}

char* putIntegerText(char* out, std::int32_t value) {
  // Unsigned so that the most negative value has a magnitude.
  const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return putWhole(out, value < 0, magnitude);
}

template <class Put, class Value>
NumberText textOf(Put put, Value value, bool withBlank) {
  NumberText text;
  char* end = put(text.chars, value);
  if (withBlank) *end++ = ' ';
  text.length = static_cast<std::uint8_t>(end - text.chars);
  return text;
}

}  // namespace

NumberText NumberRenderer::numberText(std::int32_t value) { return textOf(putIntegerText, value, false); }
NumberText NumberRenderer::numberText(float value) { return textOf(putSingleText, value, false); }
NumberText NumberRenderer::numberText(double value) { return textOf(putDoubleText, value, false); }
NumberText NumberRenderer::writtenText(std::int32_t value) { return textOf(putIntegerText, value, true); }
NumberText NumberRenderer::writtenText(float value) { return textOf(putSingleText, value, true); }
NumberText NumberRenderer::writtenText(double value) { return textOf(putDoubleText, value, true); }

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
  NumberText text = numberText(value, kind);
  text.chars[text.length++] = ' ';
  return text;
}

char* NumberRenderer::putWrittenText(char* out, double value) {
  char* end = putDoubleText(out, value);
  *end = ' ';
  return end + 1;
}

int NumberRenderer::writtenLengthBound(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int e = static_cast<int>((bits & kExponentBits) >> 52) - 1023;  // |value| in [2^e, 2^(e+1))
  // [2^-3, 2^53) is inside [0.1, 10^16) even after rounding to 16 digits: the
  // fixed form, at most 16 digits and a point behind the sign.
  if (e >= -3 && e < 53) return 1 + 17 + 1;
  // [2^-328, 2^332) is inside [10^-99, 10^100) even after rounding: an
  // exponent of at most two digits.
  if (e >= -328 && e < 332) return 1 + 21 + 1;
  return 1 + 22 + 1;
}

char* NumberRenderer::putWrittenText(char* out, std::int32_t value) {
  char* end = putIntegerText(out, value);
  *end = ' ';
  return end + 1;
}

}  // namespace kaldo
