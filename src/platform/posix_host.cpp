#include "platform/posix_host.h"

#include <cstdio>
#include <exception>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kaldo {

void PosixHost::startKeyboard() {
  try {
    reader_ = std::make_unique<KeyReader>(keyboard_, signals_, terminal_, rates_);
  } catch (const std::exception&) {
    // The reader's stack is the last memory the start needs: too little is the
    // same failure as a block that cannot be had.
    outOfMemory("0003:0000");
  }
  terminal_.queryKeyboardProtocol();
  if (rates_.focusedFramesPerSecond > 0) terminal_.askFocusReports();
}

void PosixHost::endProgram(int status) { terminal_.endProgram(status); }

void PosixHost::outOfMemory(std::string_view location) {
  // Nothing has been painted yet; the message goes to the restored terminal.
  terminal_.releaseTerminal();
  std::string line = "\nOut of memory in module KALDO    at address ";
  line.append(location);
  line += '\n';
  std::fputs(line.c_str(), stdout);
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    std::fputs("\nHit any key to return to system", stdout);
    std::fflush(stdout);
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    usleep(500 * 1000);
    tcflush(STDIN_FILENO, TCIFLUSH);  // keys pressed before the message do not count
    char key = 0;
    [[maybe_unused]] auto n = read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stdout);
  }
  std::fflush(stdout);
  _exit(1);
}

}  // namespace kaldo
