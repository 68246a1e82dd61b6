#include "console/decimal_digits.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <emmintrin.h>

#include "console/powers_of_ten_table.h"

namespace kaldo {

namespace {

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
__m128i eightDigitLanes(std::uint32_t n) {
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

}  // namespace

unsigned __int128 sixteenDigitCharacters(std::uint64_t significand) {
  const __m128i front = eightDigitLanes(static_cast<std::uint32_t>(significand / 100000000));
  const __m128i back = eightDigitLanes(static_cast<std::uint32_t>(significand % 100000000));
  const __m128i characters = _mm_or_si128(_mm_packus_epi16(front, back), _mm_set1_epi8('0'));
  unsigned __int128 bytes;
  std::memcpy(&bytes, &characters, 16);
  return bytes;
}

bool decideSixteenDigits(double magnitude, SixteenDigits& out) {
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

SixteenDigits sixteenDigitsByLibrary(double magnitude) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 15);
  // Layout: d.ddddddddddddddde, a sign, two or three digits
  SixteenDigits d;
  d.significand = static_cast<std::uint64_t>(buf[0] - '0');
  for (int i = 2; i < 17; ++i) d.significand = d.significand * 10 + static_cast<std::uint64_t>(buf[i] - '0');
  const char* sign = buf + 18;
  int exponent = 0;
  for (const char* c = sign + 1; c < result.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  d.leadPower = *sign == '-' ? -exponent : exponent;
  return d;
}

SixteenDigits sixteenDigitsOf(double magnitude) {
  SixteenDigits d;
  if (decideSixteenDigits(magnitude, d)) [[likely]]
    return d;
  return sixteenDigitsByLibrary(magnitude);
}

void putSixteenDigits(std::uint64_t significand, char* out) {
  const unsigned __int128 characters = sixteenDigitCharacters(significand);
  std::memcpy(out, &characters, 16);
}

}  // namespace kaldo
