// The console's own keys for changing virtual consoles, kept while kaldo holds
// the keyboard in raw mode (where the kernel no longer acts on them), so that
// an operator can walk from one console to the next.
//
// Ctrl+Alt+F1 to F9, F11 and F12 name consoles 1 to 9, 11 and 12. The
// translated console (and every X server) takes these keys before the program
// sees them, so taking them here keeps the program's keys as they are
// everywhere else. Ctrl+Alt+F10 stays F10: it brings up the menu like every
// F10. Alt+Fn alone is left to the program.
//
// Pure: decides from a decoded key event; the ioctl is ConsoleKeyboard::activate.
#pragma once

#include "console/key_event.h"

namespace kaldo {

// The virtual console (1 to 12) that the press asks for, or 0 when the event
// is no console switch (any other key, a repeat or a release).
int consoleSwitchTarget(const KeyEvent& e);

}  // namespace kaldo
