/*
 * Takes sixteen digits and their power of ten from std::to_chars' scientific text, and stores a
 * significand's characters in one copy.
 */
#include "console/decimal_digits.h"

#include <charconv>
#include <cstring>

namespace kaldo {

SixteenDigits sixteenDigitsByLibrary(double magnitude) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 15);
  // Layout: d.ddddddddddddddde, a sign, two or three digits
  SixteenDigits d;
  d.significand = static_cast<std::uint64_t>(buf[0] - '0');
  for (int i = 2; i < 17; ++i) d.significand = d.significand * 10 + static_cast<std::uint64_t>(buf[i] - '0');
  // Index 17 is the 'e': 1234.5 gives 1.234500000000000e+03, so leadPower is 3.
  const char* sign = buf + 18;
  int exponent = 0;
  for (const char* c = sign + 1; c < result.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  d.leadPower = *sign == '-' ? -exponent : exponent;
  return d;
}

void putSixteenDigits(std::uint64_t significand, char* out) {
  const unsigned __int128 characters = sixteenDigitCharacters(significand);
  // Little-endian order puts the first digit at out[0]; no terminator is written.
  std::memcpy(out, &characters, 16);
}

}  // namespace kaldo
