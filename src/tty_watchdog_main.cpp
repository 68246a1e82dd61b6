// tty-watchdog: kaldo's watchdog, started by kaldo alone (see
// platform/watchdog_posix.h). Its name holds no "kaldo", so that pidof,
// killall and pkill by kaldo's name leave it alone to give the terminal back.
// Usage (by kaldo): tty-watchdog TTY-PATH, with the report pipe on descriptor 3.
#include "platform/watchdog_posix.h"

int main(int argc, char** argv) {
  kaldo::Watchdog::watch(3, argc > 1 ? argv[1] : "");
}
