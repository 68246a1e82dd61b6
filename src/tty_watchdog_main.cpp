// tty-watchdog: kaldo's watchdog (see platform/watchdog_posix.h). kaldo
// carries this program's bytes inside itself and starts it from a memory file;
// it is never installed. Usage (by kaldo alone): tty-watchdog INPUT-TTY
// OUTPUT-TTY, with the report pipe on descriptor 3.
#include "platform/watchdog_posix.h"

int main(int argc, char** argv) {
  kaldo::Watchdog::watch(kaldo::Watchdog::kPipeFd, argc > 1 ? argv[1] : "", argc > 2 ? argv[2] : "");
}
