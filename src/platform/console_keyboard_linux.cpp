#include "platform/console_keyboard_linux.h"

#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "console/key_event.h"

namespace kaldo {

namespace {

int getModeIoctl(int fd) {
  int mode = -1;
  if (ioctl(fd, KDGKBMODE, &mode) != 0) return -1;
  return mode;
}

bool setModeIoctl(int fd, int mode) { return ioctl(fd, KDSKBMODE, static_cast<unsigned long>(mode)) == 0; }

ConsoleKeyboard::ModeCalls g_modeCalls{getModeIoctl, setModeIoctl};

}  // namespace

void ConsoleKeyboard::replaceModeCalls(ModeCalls calls) { g_modeCalls = calls; }

bool ConsoleKeyboard::available(int fd) { return mode(fd) >= 0; }

int ConsoleKeyboard::mode(int fd) { return g_modeCalls.get(fd); }

bool ConsoleKeyboard::setMode(int fd, int mode) {
  if (!g_modeCalls.set(fd, mode)) return false;
  tcflush(fd, TCIFLUSH);  // bytes of the old mode would be misread in the new one
  return true;
}

bool ConsoleKeyboard::take(int fd) {
  if (raw_.load(std::memory_order_acquire)) return true;
  const int old = mode(fd);
  // Only a translating keyboard is the console's own; in K_OFF or a raw mode
  // another program (a display server) reads it.
  if (old != K_XLATE && old != K_UNICODE) return false;
  if (!setMode(fd, K_RAW)) return false;
  fd_ = fd;
  savedMode_ = old;
  raw_.store(true, std::memory_order_release);
  return true;
}

void ConsoleKeyboard::restore() {
  if (!raw_.exchange(false, std::memory_order_acq_rel)) return;
  setMode(fd_, savedMode_);
}

int ConsoleKeyboard::shiftState(int fd) {
  char request = TIOCL_GETSHIFTSTATE;  // the kernel writes the answer over the request
  if (ioctl(fd, TIOCLINUX, &request) != 0) return -1;
  return static_cast<unsigned char>(request);
}

std::uint8_t ConsoleKeyboard::modsOf(int shiftState) {
  if (shiftState < 0) return 0;
  std::uint8_t mods = 0;
  // Bits by the kernel's modifier numbers: shift 0, altgr 1, ctrl 2, alt 3,
  // left and right shift 4 and 5, left and right ctrl 6 and 7.
  if (shiftState & (1 << 0 | 1 << 4 | 1 << 5)) mods |= kShift;
  if (shiftState & (1 << 2 | 1 << 6 | 1 << 7)) mods |= kCtrl;
  if (shiftState & (1 << 1 | 1 << 3)) mods |= kAlt;
  return mods;
}

int ConsoleKeyboard::locks(int fd) {
  char flags = 0;
  if (ioctl(fd, KDGKBLED, &flags) != 0) return -1;
  return flags & 0x07;  // the locks in force; the bits above are the defaults
}

void ConsoleKeyboard::showLocks(int fd, std::uint8_t locks) {
  char flags = 0;
  if (ioctl(fd, KDGKBLED, &flags) != 0) return;
  // Keeps the defaults the console returns to when it is reset.
  const unsigned long value = (static_cast<unsigned char>(flags) & 0x70u) | (locks & 0x07u);
  ioctl(fd, KDSKBLED, value);
}

bool ConsoleKeyboard::activate(int fd, int n) {
  return ioctl(fd, VT_ACTIVATE, static_cast<unsigned long>(n)) == 0;
}

}  // namespace kaldo
