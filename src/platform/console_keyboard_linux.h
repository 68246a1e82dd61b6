// The Linux virtual console's keyboard: detection, the switch to raw mode
// (scan codes of every press and release, read through ScancodeDecoder), and
// the way back.
//
// While kaldo holds the keyboard in raw mode the kernel no longer acts on the
// keys: Alt+Fn does not switch consoles, Ctrl+Alt+Del does not reboot, Scroll
// Lock does not stop the output and the lock lights only change when kaldo
// sets them. Ctrl+Alt+Fn still switches: kaldo does it (console_switch.h). The kernel still answers Alt+SysRq and the secure
// attention key (Alt+SysRq+K), which kills kaldo and gives the keyboard back.
//
// Where the kernel refuses raw mode, the console stays in translated mode and
// the byte decoder reads it; there Pause sends ESC [ P and Print Screen the
// byte 0x1C whether Ctrl is held or not, and shiftState tells the two apart.
#pragma once

#include <atomic>
#include <cstdint>

namespace kaldo {

class ConsoleKeyboard {
 public:
  // True when fd is a Linux virtual console (its keyboard mode can be read).
  static bool available(int fd);

  // The keyboard mode (K_RAW, K_XLATE, K_MEDIUMRAW, K_UNICODE, K_OFF), or -1
  // when fd is not a virtual console.
  static int mode(int fd);
  // Sets the keyboard mode and drops the input not yet read, which belongs to
  // the mode that ends. Async-signal-safe. False when refused.
  static bool setMode(int fd, int mode);

  // The two calls that read and set the mode (KDGKBMODE, KDSKBMODE): a seam,
  // so that a test takes and gives back a console keyboard on a
  // pseudo-terminal, kaldo's stop, continue and watchdog included. The real
  // ioctls unless replaced; replace them before anything is taken, with
  // async-signal-safe calls.
  struct ModeCalls {
    int (*get)(int fd);             // the mode, -1 when fd is no virtual console
    bool (*set)(int fd, int mode);  // false when refused
  };
  static void replaceModeCalls(ModeCalls calls);

  // Saves the mode and switches to raw mode. False, with nothing changed, when
  // fd is not a virtual console, its keyboard is not in a translating mode, or
  // the kernel refuses. Set the terminal's raw input modes first: in raw mode
  // every byte is a scan code, and ISIG or IXON would act on some of them.
  bool take(int fd);
  // Gives the saved mode back, once; does nothing when raw mode was not taken.
  // Async-signal-safe, for the crash handler.
  void restore();
  bool raw() const { return raw_.load(std::memory_order_acquire); }
  // The mode that take() saved, -1 before.
  int savedMode() const { return savedMode_; }

  // The console's modifier keys held now (TIOCLINUX request 6): shift 1,
  // altgr 2, ctrl 4, alt 8, and the left and right variants above them; -1
  // when fd is not a virtual console.
  static int shiftState(int fd);
  // The shift state as key event modifier bits (Mod); 0 for -1.
  static std::uint8_t modsOf(int shiftState);

  // The console's lock flags (ScancodeDecoder's lock bits: Scroll Lock 1, Num
  // Lock 2, Caps Lock 4), or -1; and setting them, which the lights follow.
  static int locks(int fd);
  static void showLocks(int fd, std::uint8_t locks);

  // Brings virtual console n (from 1) to the foreground. Needs fd to be the
  // caller's controlling terminal (or CAP_SYS_TTY_CONFIG); false when refused.
  static bool activate(int fd, int n);

 private:
  int fd_ = -1;
  int savedMode_ = -1;
  std::atomic<bool> raw_{false};
};

}  // namespace kaldo
