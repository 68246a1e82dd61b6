// A moment as the schedule writes it: exactly 21 plain characters,
// "MM-DD-YYYY   hh:mm:ss", every field with leading zeros. A value: copied,
// never shared or edited in place, and never allocated.
//
// A default DateTimeText is empty (the state of the run texts at program
// start): its view() is empty and it compares unequal to every real text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kaldo {

class DateTimeText {
 public:
  static constexpr std::size_t kLength = 21;

  constexpr DateTimeText() = default;

  // Takes the 21 characters of `text`; a text of any other length gives the
  // empty DateTimeText.
  constexpr explicit DateTimeText(std::string_view text) {
    if (text.size() != kLength) return;
    for (std::size_t i = 0; i < kLength; ++i) chars_[i] = text[i];
    full_ = true;
  }

  constexpr bool empty() const { return !full_; }

  // The 21 characters, or the empty view for the empty text.
  constexpr std::string_view view() const {
    return {chars_.data(), full_ ? kLength : 0};
  }

  // Equal exactly when both hold the same characters (or both are empty).
  friend constexpr bool operator==(const DateTimeText& a, const DateTimeText& b) {
    return a.view() == b.view();
  }

 private:
  std::array<char, kLength> chars_{};
  bool full_ = false;
};

}  // namespace kaldo
