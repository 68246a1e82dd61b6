// The sixteen significant decimal digits of a double, rounded to nearest: the
// digits of every Double the screen shows. The sample row alone needs eight a
// pass, so this is our own conversion rather than the standard library's
// general one, which costs about three times as much.
//
// Method: the value's 64-bit significand times a 128-bit power of ten (rounded
// down, from a table) in one wide product gives the value scaled to sixteen or
// seventeen digits in front of the point, with an error below 2^-63 in its
// fraction. When the fraction lies so close to the rounding boundary that the
// error could decide it (every exact halfway case does), the digits come from
// std::to_chars instead, so such values keep the standard library's rounding.
//
// Pure, no state, no allocation; safe from any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "console/powers_of_ten_table.h"

namespace kaldo {

struct SixteenDigits {
  std::uint64_t significand = 0;  // 10^15 <= significand < 10^16, trailing zeros kept
  int leadPower = 0;              // power of ten of the first digit
};

// The standard library's rounding alone: the fallback, and the tests' oracle.
SixteenDigits sixteenDigitsByLibrary(double magnitude);

// For a finite magnitude > 0. False when the wide product cannot decide the
// rounding; `out` is then unspecified.
inline bool decideSixteenDigits(double magnitude, SixteenDigits& out);

// For a finite magnitude > 0: decideSixteenDigits, or std::to_chars when it cannot decide.
inline SixteenDigits sixteenDigitsOf(double magnitude);

// The digit characters of a significand of SixteenDigits as one 128-bit
// value, digit i in byte i (the first in the lowest byte), assembled in
// registers from a table of digit pairs, so a text is laid out by shifting it
// and stored whole: no byte-wise store is read back by a wider load. (An SSE2
// version was faster alone but cost more among the kernel's x87 work.)
inline unsigned __int128 sixteenDigitCharacters(std::uint64_t significand);

// "0000000000000000" as such a value; a digit character minus '0' is its digit.
constexpr unsigned __int128 kDigitCharacterOffset =
    static_cast<unsigned __int128>(0x3030303030303030u) << 64 | 0x3030303030303030u;

// The sixteen digit characters of a significand of SixteenDigits.
void putSixteenDigits(std::uint64_t significand, char* out);

// Defined here, not in the .cpp: the sample row converts eight values a pass,
// and inline the whole conversion schedules as one piece.

namespace decimal_digits_detail {

using Wide = unsigned __int128;

constexpr std::uint64_t kSmallest16 = 1000000000000000u;  // 10^15
constexpr std::uint64_t kBeyond16 = 10000000000000000u;   // 10^16
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;   // 1/2 as a 64-bit fraction
// The scaled value's fraction is computed too low by less than 1.01 units of
// 2^-64 (the 128-bit power is rounded down, the product's lowest 64 bits are
// dropped); a fraction within this many units of a boundary is left undecided.
constexpr std::uint64_t kMargin = 4;

// floor(e * log10 2), exact for |e| < 2620.
constexpr int floorLog10Pow2(int e) { return (e * 78913) >> 18; }
// floor(n * log2 10), exact over the table's range (the generator checks it).
constexpr int floorLog2Pow10(int n) { return (n * 217706) >> 16; }

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The characters of n < 100, first digit in the low byte.
inline std::uint64_t pairCharacters(std::uint32_t n) {
  std::uint16_t pair;
  std::memcpy(&pair, kDigitPairs + 2 * n, 2);
  return pair;
}

// n < 10^4 and n < 10^8: the halves are independent, so the work runs side by side.
inline std::uint64_t fourCharacters(std::uint32_t n) { return pairCharacters(n / 100) | pairCharacters(n % 100) << 16; }
inline std::uint64_t eightCharacters(std::uint32_t n) {
  return fourCharacters(n / 10000) | fourCharacters(n % 10000) << 32;
}

}  // namespace decimal_digits_detail

inline unsigned __int128 sixteenDigitCharacters(std::uint64_t significand) {
  using decimal_digits_detail::eightCharacters;
  return static_cast<unsigned __int128>(eightCharacters(static_cast<std::uint32_t>(significand % 100000000))) << 64 |
         eightCharacters(static_cast<std::uint32_t>(significand / 100000000));
}

inline bool decideSixteenDigits(double magnitude, SixteenDigits& out) {
  using namespace decimal_digits_detail;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  // magnitude = m * 2^(e - 63) with m in [2^63, 2^64): the significand normalised to 64 bits
  std::uint64_t m;
  int e;
  if (biased != 0) {
    m = (fraction | std::uint64_t{1} << 52) << 11;
    e = biased - 1023;
  } else {
    const int shift = std::countl_zero(fraction);
    m = fraction << shift;
    e = -1011 - shift;
  }
  // 10^lead <= magnitude for this lead, and magnitude < 2 * 10^(lead + 1),
  // so x = magnitude * 10^(15 - lead) lies in [10^15, 2 * 10^16).
  const int lead = floorLog10Pow2(e);
  const int n = 15 - lead;
  const auto& power = powers_of_ten::kSignificands[n - powers_of_ten::kMinPowerOfTen];
  // x = m * power * 2^(e - 63 + floorLog2Pow10(n) - 127): its whole part is the
  // top word shifted right by `shift` (9 to 13 over every double), its fraction
  // the bits below.
  const Wide low = static_cast<Wide>(m) * power.low;
  const Wide high = static_cast<Wide>(m) * power.high + static_cast<std::uint64_t>(low >> 64);
  const auto top = static_cast<std::uint64_t>(high >> 64);
  const auto middle = static_cast<std::uint64_t>(high);
  const int shift = -65 - e - (floorLog2Pow10(n) - 127);
  const std::uint64_t whole = top >> shift;
  const std::uint64_t fractionBits = top << (64 - shift) | middle >> shift;

  std::uint64_t digits;
  int leadPower;
  if (whole < kBeyond16) {
    // Sixteen digits in front of the point: the fraction decides.
    if (fractionBits - (kHalf - kMargin) <= 2 * kMargin) return false;
    digits = whole + (fractionBits > kHalf ? 1 : 0);
    leadPower = lead;
  } else {
    // Seventeen: the last of them and the fraction decide.
    digits = whole / 10;
    const auto last = static_cast<unsigned>(whole % 10);
    if ((last == 5 && fractionBits < kMargin) || (last == 4 && fractionBits > ~std::uint64_t{0} - kMargin))
      return false;
    digits += last >= 5 ? 1 : 0;
    leadPower = lead + 1;
  }
  if (digits == kBeyond16) {  // the carry ran out of the leading digit
    digits = kSmallest16;
    ++leadPower;
  }
  out.significand = digits;
  out.leadPower = leadPower;
  return true;
}

inline SixteenDigits sixteenDigitsOf(double magnitude) {
  SixteenDigits d;
  if (decideSixteenDigits(magnitude, d)) [[likely]]
    return d;
  return sixteenDigitsByLibrary(magnitude);
}

}  // namespace kaldo
