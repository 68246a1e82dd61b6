/*
 * Checks the texts NumberRenderer makes for 32-bit integers, floats and doubles, where the written
 * text is the number text plus one blank. A table pins exact strings, through both the overloads
 * that take a kind and the typed ones. For random floats and doubles, sixteenDigitRoundings asks
 * MPFR for the right digits and expectShown compares them with what parseText reads out of the
 * text; integers are parsed back instead. The generators have fixed seeds, so a failure can be
 * repeated.
 */
#include "console/number_renderer.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo {
namespace {

double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// A float widened exactly, NaN payloads and signalling bit included.
double widenedBits(std::uint32_t floatBits) {
  // Moves the sign from bit 31 of the float to bit 63 of the double.
  const std::uint64_t sign = static_cast<std::uint64_t>(floatBits >> 31) << 63;
  const std::uint32_t exponent = (floatBits >> 23) & 0xFF;
  const std::uint64_t fraction = floatBits & 0x007FFFFFu;
  // Infinities and NaNs are put together by hand, because converting a signalling NaN may turn it
  // into a quiet one. The fraction moves up by 52 - 23 = 29 bits, so 0x7F800001 becomes
  // 0x7FF0000020000000.
  if (exponent == 0xFF) return fromBits(sign | 0x7FF0000000000000u | fraction << 29);
  return static_cast<double>(std::bit_cast<float>(floatBits));
}
double widened(float value) { return widenedBits(std::bit_cast<std::uint32_t>(value)); }

// The inverse of widened(): the float a widened value came from.
float narrowed(double value) {
  // The cast is exact as long as the value really came from a float; any other double would be
  // rounded here.
  if (!std::isnan(value)) return static_cast<float>(value);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // Takes the sign and the top 23 fraction bits back out, again without a conversion that could
  // alter the NaN.
  return std::bit_cast<float>(static_cast<std::uint32_t>((bits >> 63) << 31 | 0x7F800000u | (bits >> 29 & 0x007FFFFFu)));
}

// Picks the overload by the type of its argument, so the table can check that it agrees with the
// overload that takes a kind. An Integer value must be whole and within 32 bits, or the cast would
// change it.
NumberText typedWritten(double value, NumberKind kind) {
  switch (kind) {
    case NumberKind::Integer: return NumberRenderer::writtenText(static_cast<std::int32_t>(value));
    case NumberKind::Single: return NumberRenderer::writtenText(narrowed(value));
    case NumberKind::Double: break;
  }
  return NumberRenderer::writtenText(value);
}

const char* kindName(NumberKind kind) {
  switch (kind) {
    case NumberKind::Integer: return "Integer";
    case NumberKind::Single: return "Single";
    case NumberKind::Double: break;
  }
  return "Double";
}

// The expected text includes the sign place, a blank or a minus, and the blank at the end.
struct Case {
  NumberKind kind;
  double value;  // a Single as its float widened exactly, an Integer as a whole number
  std::string_view written;
};

TEST(NumberRendererTest, WrittenFormsOfWorkedExamplesAndEdgeCases) {
  using enum NumberKind;
  const double maxDouble = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // A Single shows up to 7 digits and a Double up to 16, which is why 0.56, stored slightly too
  // high, ends in a 1. The exponent form begins where the digits no longer fit that many places on
  // either side of the point: .0123456 needs seven places and stays fixed, while .01234567 would
  // need eight and becomes 1.234567E-02.
  const Case cases[] = {
      {Integer, 0, " 0 "},
      {Integer, 128, " 128 "},
      {Integer, 256000, " 256000 "},
      {Integer, -5, "-5 "},
      {Integer, -2147483648.0, "-2147483648 "},
      {Integer, 2147483647, " 2147483647 "},
      {Integer, -32768, "-32768 "},
      // Either side of a change in the count of digits.
      {Integer, 9, " 9 "},
      {Integer, 10, " 10 "},
      {Integer, 99, " 99 "},
      {Integer, -100, "-100 "},
      {Integer, 99999, " 99999 "},
      {Integer, 100000, " 100000 "},
      {Integer, 999999999, " 999999999 "},
      {Integer, 1000000000, " 1000000000 "},

      {Single, 0, " 0 "},
      {Single, widened(-0.0f), " 0 "},
      {Single, widened(4.166f), " 4.166 "},
      {Single, widened(0.5f), " .5 "},
      {Single, widened(0.001f), " .001 "},
      {Single, widened(12.345f), " 12.345 "},
      {Single, widened(100.0f), " 100 "},
      {Single, widened(-2.5f), "-2.5 "},
      {Single, widened(1.0f / 3.0f), " .3333333 "},
      {Single, widened(2.0f / 3.0f), " .6666667 "},
      {Single, widened(1234567.0f), " 1234567 "},
      {Single, widened(1234567.5f), " 1234568 "},
      {Single, widened(1234566.5f), " 1234567 "},
      {Single, widened(1000000.0f), " 1000000 "},
      {Single, widened(12345678.0f), " 1.234568E+07 "},
      {Single, widened(10000000.0f), " 1E+07 "},
      {Single, widened(0.0000001f), " .0000001 "},
      {Single, widened(0.00000015f), " 1.5E-07 "},
      {Single, widened(0.00000001f), " 1E-08 "},
      {Single, widened(0.0123456f), " .0123456 "},
      {Single, widened(0.01234567f), " 1.234567E-02 "},
      // The float nearest 0.01 is 9.999999776482582E-03: the carry runs through seven nines.
      {Single, widened(0.01f), " .01 "},
      {Single, widened(1e12f), " 1E+12 "},
      {Single, widened(-FLT_MAX), "-3.402823E+38 "},
      {Single, widened(std::numeric_limits<float>::infinity()), " 1.#INF "},
      {Single, widened(-std::numeric_limits<float>::infinity()), "-1.#INF "},
      {Single, widenedBits(0xFFC00000u), "-1.#IND "},
      {Single, widenedBits(0x7FC00000u), " 1.#NAN "},
      {Single, widenedBits(0x7F800001u), " 1.#NAN "},
      {Single, widenedBits(0xFF800001u), "-1.#NAN "},

      {Double, 0, " 0 "},
      {Double, -0.0, " 0 "},
      {Double, 16, " 16 "},
      {Double, 4.166, " 4.166 "},
      {Double, 0.5, " .5 "},
      {Double, -0.5, "-.5 "},
      {Double, -1, "-1 "},
      {Double, 12.34, " 12.34 "},
      {Double, 0.56, " .5600000000000001 "},
      {Double, 99.99, " 99.98999999999999 "},
      {Double, 0.07, " 7.000000000000001D-02 "},
      {Double, 1.0 / 3.0, " .3333333333333333 "},
      {Double, std::sqrt(2.0), " 1.414213562373095 "},
      {Double, 12345678, " 12345678 "},
      {Double, 1e15, " 1000000000000000 "},
      {Double, 1e16, " 1D+16 "},
      {Double, 123456789012345678.0, " 1.234567890123457D+17 "},
      {Double, 1e-16, " .0000000000000001 "},
      {Double, 1.5e-16, " 1.5D-16 "},
      {Double, 3.0464e36, " 3.0464D+36 "},
      {Double, 1e100, " 1D+100 "},
      {Double, 1e-100, " 1D-100 "},
      {Double, maxDouble, " 1.797693134862316D+308 "},
      {Double, -maxDouble, "-1.797693134862316D+308 "},
      {Double, std::nextafter(2.0, 0.0), " 2 "},
      {Double, std::nextafter(1.0, 0.0), " .9999999999999999 "},
      {Double, std::numeric_limits<double>::denorm_min(), " 4.940656458412465D-324 "},
      {Double, inf, " 1.#INF "},
      {Double, -inf, "-1.#INF "},
      {Double, fromBits(0xFFF8000000000000u), "-1.#IND "},
      {Double, fromBits(0x7FF8000000000000u), " 1.#NAN "},
      {Double, fromBits(0xFFF8000000000001u), "-1.#NAN "},
      {Double, fromBits(0x7FF0000000000001u), " 1.#NAN "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.kind)) + " expecting \"" + std::string(c.written) + "\"");
    EXPECT_EQ(NumberRenderer::writtenText(c.value, c.kind).view(), c.written);
    EXPECT_EQ(typedWritten(c.value, c.kind).view(), c.written);
    // The number text is the expected text without its last character, the closing blank.
    EXPECT_EQ(NumberRenderer::numberText(c.value, c.kind).view(), c.written.substr(0, c.written.size() - 1));
  }
}

// A number text taken apart, its layout checked on the way.
struct ParsedText {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros
  // For "12.34" this is 1, and for ".05" it is -2.
  int leadPower = 0;   // power of ten of the first digit
  bool exponentForm = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Fails the current test (and returns false) on any layout fault.
bool parseText(std::string_view text, char letter, ParsedText& out) {
  // Meant for finite nonzero values: a lone "0" fails the rule against leading zeros, and the
  // forms with "#" fail the digit check. The letter is the exponent mark to look for, E for a
  // Single and D for a Double.
  if (text.size() < 2 || (text[0] != ' ' && text[0] != '-')) {
    ADD_FAILURE() << "sign position in \"" << text << "\"";
    return false;
  }
  out.negative = text[0] == '-';
  std::string_view body = text.substr(1);
  const std::size_t at = body.find(letter);
  out.exponentForm = at != std::string_view::npos;
  std::string_view mantissa = out.exponentForm ? body.substr(0, at) : body;
  const std::size_t point = mantissa.find('.');
  // Without a point, the position is npos and substr takes the whole mantissa.
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  bool ok = !mantissa.empty();
  for (char c : whole) ok = ok && isDigit(c);
  for (char c : fraction) ok = ok && isDigit(c);
  ok = ok && (whole.empty() || whole[0] != '0');                  // no leading zero, none before "."
  ok = ok && (point == std::string_view::npos || !fraction.empty());  // no "." at the end
  ok = ok && (fraction.empty() || fraction.back() != '0');        // no trailing zero after "."
  // The exponent form has exactly one digit before the point.
  if (out.exponentForm) ok = ok && whole.size() == 1;
  if (!ok) {
    ADD_FAILURE() << "layout of \"" << text << "\"";
    return false;
  }
  std::string all = std::string(whole) + std::string(fraction);
  const std::size_t first = all.find_first_not_of('0');
  const std::size_t last = all.find_last_not_of('0');
  if (first == std::string::npos) {
    ADD_FAILURE() << "no significant digit in \"" << text << "\"";
    return false;
  }
  out.digits = all.substr(first, last - first + 1);
  // Counts down from the power of the first written digit past the zeros that were skipped: "1200"
  // gives 4 - 1 - 0 = 3, and ".05" gives 0 - 1 - 1 = -2. In the exponent form the exponent
  // replaces this value further down.
  out.leadPower = static_cast<int>(whole.size()) - 1 - static_cast<int>(first);
  if (out.exponentForm) {
    std::string_view exponent = body.substr(at + 1);
    bool expOk = (exponent.size() == 3 || exponent.size() == 4) && (exponent[0] == '+' || exponent[0] == '-');
    for (std::size_t i = 1; expOk && i < exponent.size(); ++i) expOk = isDigit(exponent[i]);
    if (!expOk) {
      ADD_FAILURE() << "exponent of \"" << text << "\"";
      return false;
    }
    const int magnitude = std::atoi(std::string(exponent.substr(1)).c_str());
    // Three exponent digits are right only from 100 on, so "+07" and "+308" pass while "+007"
    // fails.
    if ((exponent.size() == 4) != (magnitude >= 100)) {
      ADD_FAILURE() << "exponent width of \"" << text << "\"";
      return false;
    }
    out.leadPower = exponent[0] == '-' ? -magnitude : magnitude;
  }
  return true;
}

// Stands for significand times ten to the power leadPower - 15.
struct Sixteen {
  std::uint64_t significand;  // exactly 16 digits
  int leadPower;
};

// The 16-digit roundings of |value| that are acceptable: the nearest one, or
// both neighbours when the value lies exactly halfway between them.
std::vector<Sixteen> sixteenDigitRoundings(double value) {
  mpfr_t x;
  // A precision of 53 bits holds any double exactly, so the only rounding is the one to decimal
  // digits.
  mpfr_init2(x, 53);
  // Working on the absolute value keeps a minus sign out of the digit strings and makes rounding
  // down mean towards zero.
  mpfr_set_d(x, std::fabs(value), MPFR_RNDN);
  auto digits = [&](int count, mpfr_rnd_t rnd, mpfr_exp_t& exponent) {
    char buf[40];
    // MPFR returns bare digits with the point implied before the first one, so 12.5 comes back as
    // 125 followed by zeros with exponent 2. That is why leadPower is the exponent less one.
    mpfr_get_str(buf, &exponent, 10, count, x, rnd);
    return std::string(buf);
  };
  std::vector<Sixteen> result;
  mpfr_exp_t e1, e2;
  const std::string down17 = digits(17, MPFR_RNDD, e1);
  const std::string up17 = digits(17, MPFR_RNDU, e2);
  // If rounding down and rounding up to 17 digits agree, the value has no digits beyond the 17th.
  // A final 5 then puts it exactly halfway between two 16-digit numbers.
  const bool tie = down17 == up17 && e1 == e2 && down17.back() == '5';
  // On a tie the lower neighbour comes first and the upper second; the Double test relies on there
  // being two entries to spot a tie.
  for (mpfr_rnd_t rnd : tie ? std::vector{MPFR_RNDD, MPFR_RNDU} : std::vector{MPFR_RNDN}) {
    mpfr_exp_t e;
    const std::string s = digits(16, rnd, e);
    result.push_back({std::stoull(s), static_cast<int>(e) - 1});
  }
  // MPFR memory isn't freed by a destructor, and the digits lambda must not be called after this.
  mpfr_clear(x);
  return result;
}

// The significand must not be zero, because zero divided by ten stays zero and the loop would
// never end.
std::string withoutTrailingZeros(std::uint64_t significand) {
  while (significand % 10 == 0) significand /= 10;
  return std::to_string(significand);
}

// Checks the number and written texts of a finite nonzero value against the
// expected significand (its digits and the power of its first digit).
void expectShown(NumberText number, NumberText written, double value, const std::string& digits, int leadPower,
                 int maxDigits, char letter, std::size_t maxLength) {
  SCOPED_TRACE("\"" + std::string(number.view()) + "\"");
  EXPECT_EQ(std::string(written.view()), std::string(number.view()) + " ");
  EXPECT_LE(number.length, maxLength);
  ParsedText parsed;
  // parseText has already recorded the failure, and comparing half-filled fields would only add
  // noise.
  if (!parseText(number.view(), letter, parsed)) return;
  EXPECT_EQ(parsed.negative, std::signbit(value));
  EXPECT_EQ(parsed.digits, digits);
  EXPECT_EQ(parsed.leadPower, leadPower);
  const int n = static_cast<int>(digits.size());
  // The power of the last digit. The fixed form is expected when p is at least -maxDigits and p +
  // n at most maxDigits. For a Double, 1e15 has n = 1 and p = 15, so the sum is 16 and it stays
  // fixed; 1e16 gives 17 and takes the exponent form.
  const int p = leadPower - (n - 1);
  EXPECT_EQ(parsed.exponentForm, !(p >= -maxDigits && p + n <= maxDigits));
}

// Random finite doubles from three sources: bit patterns (every magnitude),
// values near the fixed-form limits, and short decimals with trailing zeros.
template <typename Float, typename Bits>
std::vector<Float> randomValues(std::size_t count, std::mt19937_64& rng) {
  // Bits must be as wide as Float, or the bit_cast won't compile.
  std::vector<Float> values;
  values.reserve(count);
  std::uniform_int_distribution<Bits> anyBits;
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> nearPower(-25, 25);
  std::uniform_int_distribution<int> digitCount(1, 17);
  std::bernoulli_distribution negative;
  while (values.size() < count) {
    Float v;
    // The source depends on how many values were kept, so after a rejected value the same source
    // is tried again and each supplies a third.
    switch (values.size() % 3) {
      case 0: v = std::bit_cast<Float>(anyBits(rng)); break;
      // These values are positive; negative ones come from the other two sources.
      case 1: v = static_cast<Float>(mantissa(rng) * std::pow(10.0, nearPower(rng))); break;
      default: {
        const int n = digitCount(rng);
        std::uint64_t whole = std::uniform_int_distribution<std::uint64_t>(1, 99999999999999999u)(rng);
        // Drops 17 - n digits from the end, which leaves about n. A small draw can reach zero
        // here, and the check after the switch then discards it.
        for (int i = n; i < 17; ++i) whole /= 10;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%lluE%d", static_cast<unsigned long long>(whole), nearPower(rng));
        v = static_cast<Float>(std::strtod(buf, nullptr));
        if (negative(rng)) v = -v;
      }
    }
    if (std::isfinite(v) && v != 0) values.push_back(v);
  }
  return values;
}

double parseBack(std::string_view text) {
  std::string s(text);
  // strtod doesn't know D as an exponent mark, so it is replaced by E. The leading blank needs no
  // care, since strtod skips it.
  for (char& c : s)
    if (c == 'D') c = 'E';
  return std::strtod(s.c_str(), nullptr);
}

TEST(NumberRendererPropertyTest, DoubleShowsItsSixteenDigitRounding) {
  std::mt19937_64 rng(20240601);
  for (double value : randomValues<double, std::uint64_t>(200000, rng)) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    const NumberText number = NumberRenderer::numberText(value);
    char reference[40];
    // One digit before the point and fifteen after make sixteen. Parsing both texts compares their
    // values whatever their layout.
    std::snprintf(reference, sizeof reference, "%.15e", value);
    EXPECT_EQ(parseBack(number.view()), std::strtod(reference, nullptr));
    // The oracle's digits decide; on an exact tie either neighbour will do.
    const std::vector<Sixteen> roundings = sixteenDigitRoundings(value);
    // Starts with the nearest or lower rounding and moves to the upper one only on a tie whose
    // upper digits were shown. Any other digits are left to fail in expectShown.
    const Sixteen* match = &roundings[0];
    ParsedText parsed;
    if (roundings.size() == 2 && parseText(number.view(), 'D', parsed) &&
        parsed.digits == withoutTrailingZeros(roundings[1].significand))
      match = &roundings[1];
    std::string digits = withoutTrailingZeros(match->significand);
    // The longest Double text has 23 characters: the sign place, one digit, the point, fifteen
    // digits and an exponent such as D+308.
    expectShown(number, NumberRenderer::writtenText(value), value, digits, match->leadPower, 16, 'D', 23);
    // Stops at the first bad value, so a common fault doesn't print up to 200000 reports.
    if (HasFailure()) return;
  }
}

TEST(NumberRendererPropertyTest, SingleRoundsItsSixteenDigitStringToSeven) {
  std::mt19937_64 rng(20240602);
  for (float value : randomValues<float, std::uint32_t>(200000, rng)) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value);
    const NumberText number = NumberRenderer::numberText(value);
    ParsedText parsed;
    bool matched = false;
    // Rounding goes in two steps, to sixteen digits and then to seven, so each acceptable 16-digit
    // rounding is a candidate.
    for (const Sixteen& s : sixteenDigitRoundings(value)) {
      // Adding half a unit of the seventh digit carries exactly when the eighth is 5 or more.
      std::uint64_t seven = (s.significand + 500000000u) / 1000000000u;
      int leadPower = s.leadPower;
      // A carry through all seven digits gives an eighth, so the significand is scaled back. The
      // float nearest 0.01 has the digits 9999999776482582; adding the half and dividing gives
      // 10000000, which becomes 1000000 while leadPower goes from -3 to -2.
      if (seven == 10000000u) {
        seven = 1000000u;
        ++leadPower;
      }
      const std::string digits = withoutTrailingZeros(seven);
      char decimal[40];
      // The seven digits are written as a whole number, so the exponent is lowered by six.
      std::snprintf(decimal, sizeof decimal, "%c%llue%d", value < 0 ? '-' : '+', static_cast<unsigned long long>(seven),
                    leadPower - 6);
      // A candidate with another value is passed over, and a failure is reported after the loop
      // only if none matched.
      if (parseBack(number.view()) != std::strtod(decimal, nullptr)) continue;
      matched = true;
      // At most 13 characters: the sign place, one digit, the point, six digits and an exponent
      // such as E+38.
      expectShown(number, NumberRenderer::writtenText(value), value, digits, leadPower, 7, 'E', 13);
      break;
    }
    EXPECT_TRUE(matched) << "\"" << number.view() << "\"";
    if (HasFailure()) return;
  }
}

TEST(NumberRendererPropertyTest, IntegerParsesBack) {
  std::mt19937_64 rng(20240603);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  // Stops at 31 because shifting a 32-bit value by 32 is undefined. A right shift keeps the sign,
  // so negative values stay negative.
  std::uniform_int_distribution<int> shift(0, 31);
  for (int i = 0; i < 200000; ++i) {
    // Shifting spreads the values over every digit count.
    const std::int32_t value = any(rng) >> shift(rng);
    const NumberText number = NumberRenderer::numberText(value);
    const std::string text(number.view());
    SCOPED_TRACE(text);
    EXPECT_EQ(std::string(NumberRenderer::writtenText(value).view()), text + " ");
    // Ten digits and the sign place, as in -2147483648.
    EXPECT_LE(text.size(), 11u);
    EXPECT_EQ(text[0], value < 0 ? '-' : ' ');
    // Only zero itself may start with a 0.
    EXPECT_TRUE(value == 0 ? text == " 0" : text[1] != '0');
    EXPECT_EQ(text.find_first_not_of("0123456789", 1), std::string::npos);
    // Parsed as long long, which holds every 32-bit value, the smallest included.
    EXPECT_EQ(std::strtoll(text.c_str(), nullptr, 10), value);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kaldo
