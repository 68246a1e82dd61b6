// The written form of a count (a Double) with a literal behind it, as one
// write's text: " 12345  (completed)". A count grows by the same small whole
// step every pass, so its digits are kept as decimal text and the step is
// added to them in place; any other change (a restart's 0, a jump, a value the
// short way does not cover) makes the text afresh with NumberRenderer.
//
// Gives exactly NumberRenderer::writtenText(value) followed by the tail.
#pragma once

#include <string_view>

namespace kaldo {

class CountText {
 public:
  // `tail` (up to kMaxTail characters) follows the number in every text.
  explicit CountText(std::string_view tail);

  // The text for `value`; valid until the next call.
  std::string_view textOf(double value);

  static constexpr int kMaxTail = 16;

 private:
  void makeAfresh(double value);
  void addStep(unsigned step);

  // Digits end just before kEnd, the written form's blank and the tail follow.
  static constexpr int kEnd = 40;
  char chars_[kEnd + 1 + kMaxTail + 48];
  int first_ = kEnd;        // the sign position is first_ - 1
  int tailLength_ = 0;
  bool shortWay_ = false;   // the digits above hold value_, a whole number below 10^15
  double value_ = 0;
  std::string_view other_;  // the text when the short way does not apply
};

}  // namespace kaldo
