// The F10 menu's three lines, rows 20 to 22, as the operator must see them,
// written out here independently of the code that draws them.
#pragma once

#include <array>
#include <string_view>

namespace kaldo {

inline constexpr std::array<std::string_view, 3> kMenuRows = {
    "Press: 1. to exit to DOS prompt",
    "       2. to restart test",
    "       3. to display KALDO information",
};

}  // namespace kaldo
