/*
 * Turns a typed digit into the run's menu choice: each pass polls a key text, parses it and tests
 * the result, and only an accepted number ends the loop and reaches counters_.
 */
#include "operator/operator_menu.h"

#include <cmath>

namespace kaldo {

std::int16_t OperatorMenu::numericValueOf(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  double value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  if (!any) return 0;
  // A key text holds one digit at most, so the value always fits.
  return static_cast<std::int16_t>(std::nearbyint(value));
}

void OperatorMenu::run() {
  steps_.place(20, 1);
  for (int i = 0; i < 4; ++i) steps_.writeLine(TextConsole::blanks(79));
  steps_.place(20, 1);
  steps_.writeLine("Press: 1. to exit to DOS prompt");
  steps_.writeLine("       2. to restart test");
  steps_.writeLine("       3. to display KALDO information");
  for (;;) {
    const KeyText key = steps_.pollKey();
    menuKey_ = numericValueOf(key.view());
    // 0 means either no digit or the digit 0, so the lower bound rejects both and the menu keeps
    // waiting.
    if (steps_.test([&] { return menuKey_ > 0 && menuKey_ < 4; })) break;
    steps_.idle();
  }
  steps_.step([&] { counters_.menuChoice = menuKey_; });
}

}  // namespace kaldo
