// The information screen as the operator must see it, rows 1 to 21, written
// out here independently of the code that draws it.
#pragma once

#include <array>
#include <string_view>

namespace kaldo {

inline constexpr std::array<std::string_view, 21> kInfoScreenRows = {
    "KALDO Burn-In Test Program v.1.21",
    "=======================================",
    "",
    "",
    "KALDO is a system board burn-in program.  It is not designed to check what",
    "components, cards or drives you have.  By performing intensive floating point",
    "mathematics, it seeks to make your system board perform continuously for 24",
    "hours.  This type of testing will bring your system board to its highest",
    "operating temperature and allows you to evaluate how well your system board",
    "can withstand such an extended period of raw processing.",
    "",
    "NOTE: UNDER NORMAL CIRCUMSTANCES AND IF THE SYSTEM BOARD IS PROPERLY DESIGNED",
    "WITH QUALITY COMPONENTS AND A PROPERLY RATED CPU, THIS TEST WILL NOT CAUSE",
    "ANY DAMAGE, REGARDLESS OF HOW HOT SOME COMPONENTS MAY SEEM TO REACH.  PLEASE",
    "READ THE DISCLAIMER/WARNING IN THE KALDO.TXT FILE BEFORE RUNNING THIS.",
    "",
    "Equation calculated generates x > 0 and x =< 7 applied to:",
    "",
    "SquareRoot [ Log { x ^ x ^ x }] ^ SquareRoot [ Log { x ^ x ^ x}]",
    "",
    "Press a key to restart KALDO...",
};

}  // namespace kaldo
