// The watcher's program (tty-watchdog, built from src/tty_watchdog_main.cpp),
// its bytes carried inside kaldo: the build assembles them in
// (watchdog_image.S, generated), so only kaldo's own executable and the tests
// that start it link them. Read-only; the run never touches it.
#pragma once

#include <cstddef>

extern "C" {
extern const unsigned char kaldo_watchdog_image[];
extern const unsigned char kaldo_watchdog_image_end[];
}

namespace kaldo {

inline std::size_t watchdogImageSize() {
  return static_cast<std::size_t>(kaldo_watchdog_image_end - kaldo_watchdog_image);
}

}  // namespace kaldo
