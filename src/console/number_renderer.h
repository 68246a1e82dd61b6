// The text of a number as the system shows it: a sign position (a blank, or
// "-"), the value's digits rounded to its kind's precision with trailing zeros
// dropped, and for the written form one blank behind. Texts are never padded.
//
// Integer: all digits ("-2147483648"). Single: 7 significant digits, exponent
// letter "E". Double: 16 significant digits, exponent letter "D". A value takes
// the fixed form when it has at most 7 (16) digits in front of the point and no
// significant digit beyond the 7th (16th) place behind it, otherwise the
// exponent form ("1.234568E+07", "1D-100"). Zero of either sign is " 0";
// infinities are " 1.#INF"/"-1.#INF", the default NaN (FFF8000000000000) is
// "-1.#IND" and every other NaN " 1.#NAN"/"-1.#NAN".
//
// Longest number texts: Integer 11, Single 13, Double 23 characters; the
// written forms are one longer. Pure, no state, no allocation, cannot fail.
#pragma once

#include <cstdint>
#include <string_view>

namespace kaldo {

enum class NumberKind : std::uint8_t { Integer, Single, Double };

// Room for the longest written form and for the whole-block copies that build it.
constexpr int kNumberRoom = 48;

// A number's text in a fixed buffer: the status screen renders several per pass, so no allocation.
struct NumberText {
  char chars[kNumberRoom];
  std::uint8_t length = 0;
  std::string_view view() const { return {chars, length}; }
};

class NumberRenderer {
 public:
  static NumberText numberText(std::int32_t value);  // Integer (16-bit values widen to this)
  static NumberText numberText(float value);         // Single
  static NumberText numberText(double value);        // Double

  // numberText followed by one blank.
  static NumberText writtenText(std::int32_t value);
  static NumberText writtenText(float value);
  static NumberText writtenText(double value);

  // The same by kind: a Single is given as a double holding a float value, an
  // Integer as a whole double within the 32-bit range.
  static NumberText numberText(double value, NumberKind kind);
  static NumberText writtenText(double value, NumberKind kind);

  // The written form put straight into a row being composed: `out` must have
  // kNumberRoom bytes of room (bytes past the returned end may be overwritten).
  // Returns the end of the text.
  static char* putWrittenText(char* out, double value);
  static char* putWrittenText(char* out, std::int32_t value);

  // At least the length of writtenText(value) for a Double, from the value's
  // binary exponent alone: 19 where the fixed form is certain, 23 where the
  // exponent has two digits, else 24, the longest written form.
  static int writtenLengthBound(double value);
};

}  // namespace kaldo
