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

#include <cstdint>

namespace kaldo {

struct SixteenDigits {
  std::uint64_t significand = 0;  // 10^15 <= significand < 10^16, trailing zeros kept
  int leadPower = 0;              // power of ten of the first digit
};

// For a finite magnitude > 0. False when the wide product cannot decide the
// rounding; `out` is then unspecified.
bool decideSixteenDigits(double magnitude, SixteenDigits& out);

// For a finite magnitude > 0: decideSixteenDigits, or std::to_chars when it cannot decide.
SixteenDigits sixteenDigitsOf(double magnitude);

// The standard library's rounding alone: the fallback, and the tests' oracle.
SixteenDigits sixteenDigitsByLibrary(double magnitude);

// The digit characters of a significand of SixteenDigits as one 128-bit
// value, digit i in byte i (the first in the lowest byte). Assembled in
// registers from a table of digit pairs, so a text is laid out by shifting it
// and stored whole: no byte-wise store is read back by a wider load.
unsigned __int128 sixteenDigitCharacters(std::uint64_t significand);

// "0000000000000000" as such a value; a digit character minus '0' is its digit.
constexpr unsigned __int128 kDigitCharacterOffset =
    static_cast<unsigned __int128>(0x3030303030303030u) << 64 | 0x3030303030303030u;

// The sixteen digit characters of a significand of SixteenDigits.
void putSixteenDigits(std::uint64_t significand, char* out);

}  // namespace kaldo
