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
#include <emmintrin.h>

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
// value, digit i in byte i (the first in the lowest byte). Assembled in
// registers (SSE2), so a text is laid out by shifting it
// and stored whole: no byte-wise store is read back by a wider load.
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

// Eight digits of n < 10^8 in the eight 16-bit lanes, first digit in lane 0,
// by SSE2 alone: n splits into two halves of four digits (one 32-bit multiply),
// each half is copied into four lanes and divided there by 1000, 100, 10 and 1
// (two high-half multiplies whose constants are exact for every half below
// 10^4), and taking ten times each lane's left neighbour away leaves the digits.
inline __m128i eightDigitLanes(std::uint32_t n) {
  const __m128i whole = _mm_cvtsi32_si128(static_cast<int>(n));
  const __m128i front = _mm_srli_epi64(_mm_mul_epu32(whole, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
  const __m128i back = _mm_sub_epi32(whole, _mm_mul_epu32(front, _mm_set1_epi32(10000)));
  const __m128i halves = _mm_slli_epi64(_mm_unpacklo_epi16(front, back), 2);  // front*4, back*4
  const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(halves, halves), _mm_unpacklo_epi16(halves, halves));
  const __m128i scaled = _mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768));
  const __m128i prefixes =  // a, ab, abc, abcd of each half
      _mm_mulhi_epu16(scaled, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
  const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16);
  return _mm_sub_epi16(prefixes, tens);
}

}  // namespace decimal_digits_detail

inline unsigned __int128 sixteenDigitCharacters(std::uint64_t significand) {
  using decimal_digits_detail::eightDigitLanes;
  const __m128i front = eightDigitLanes(static_cast<std::uint32_t>(significand / 100000000));
  const __m128i back = eightDigitLanes(static_cast<std::uint32_t>(significand % 100000000));
  const __m128i characters = _mm_or_si128(_mm_packus_epi16(front, back), _mm_set1_epi8('0'));
  // out of the register by moves, not through memory
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(characters));
  const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(characters, characters)));
  return static_cast<unsigned __int128>(high) << 64 | low;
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
