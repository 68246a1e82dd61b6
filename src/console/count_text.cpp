#include "console/count_text.h"

#include <cstdint>
#include <cstring>

#include "console/number_renderer.h"

namespace kaldo {

namespace {

// Below this a whole Double's written form is its digits; from 10^16 on it
// takes the exponent form.
constexpr double kShortWayLimit = 1e15;
constexpr double kLargestStep = 1000;

}  // namespace

CountText::CountText(std::string_view tail) : tailLength_(static_cast<int>(tail.size())) {
  chars_[kEnd] = ' ';
  std::memcpy(chars_ + kEnd + 1, tail.data(), tail.size());
}

std::string_view CountText::textOf(double value) {
  const double step = value - value_;
  if (shortWay_ && step >= 1 && step <= kLargestStep && value < kShortWayLimit &&
      step == static_cast<double>(static_cast<unsigned>(step))) [[likely]] {
    addStep(static_cast<unsigned>(step));
    value_ = value;
  } else {
    makeAfresh(value);
  }
  if (!shortWay_) return other_;
  return {chars_ + first_ - 1, static_cast<std::size_t>(kEnd + 1 + tailLength_ - (first_ - 1))};
}

void CountText::addStep(unsigned step) {
  // Digit by digit from the last, carrying; a carry past the first digit adds one in front.
  unsigned carry = step;
  for (int i = kEnd - 1; carry != 0; --i) {
    if (i < first_) {
      chars_[i] = '0';
      first_ = i;
    }
    const unsigned sum = static_cast<unsigned>(chars_[i] - '0') + carry;
    chars_[i] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  chars_[first_ - 1] = ' ';
}

void CountText::makeAfresh(double value) {
  value_ = value;
  shortWay_ = value >= 0 && value < kShortWayLimit && value == static_cast<double>(static_cast<std::int64_t>(value));
  if (shortWay_) {
    auto whole = static_cast<std::uint64_t>(value);
    first_ = kEnd;
    do {
      chars_[--first_] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    chars_[first_ - 1] = ' ';
    return;
  }
  // The general form, behind the kept digits' room.
  char* start = chars_ + kEnd + 1 + kMaxTail;
  char* end = NumberRenderer::putWrittenText(start, value);
  std::memcpy(end, chars_ + kEnd + 1, static_cast<std::size_t>(tailLength_));
  other_ = {start, static_cast<std::size_t>(end - start + tailLength_)};
}

}  // namespace kaldo
