// The real clock moved for kaldo alone: libfaketime rereads an offset file
// (PtyOptions::fakeTimeFile, or FAKETIME_TIMESTAMP_FILE) at every clock call.
#pragma once

#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kaldo {

// The real time now, in seconds since the epoch.
inline double realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Writes the fake clock's offset from the real clock, replaced whole so no
// reader sees half of it.
inline void setClockOffset(const std::string& file, double seconds) {
  const std::string temporary = file + ".new";
  {
    std::ofstream out(temporary);
    char text[64];
    std::snprintf(text, sizeof text, "%+.3f\n", seconds);
    out << text;
  }
  std::rename(temporary.c_str(), file.c_str());
}

}  // namespace kaldo
