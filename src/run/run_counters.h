// The one record of run state, owned by the run driver for the whole program.
// A plain record: the status screen reads it and writes its three derived
// fields, the menu writes menuChoice, the driver everything else.
#pragma once

#include <cstdint>

#include "run/date_time_text.h"

namespace kaldo {

// 0 none, 1 exit, 2 restart, 3 information screen.
using MenuChoice = std::int16_t;

struct RunCounters {
  DateTimeText startText;
  DateTimeText endText;
  DateTimeText currentText;
  double startSeconds = 0;
  double elapsedSeconds = 0;
  double calcCount = 0;
  double passCount = 0;
  float percentCompleted = 0;
  double calcRate = 0;
  double passRate = 0;
  std::int32_t blockBytes = 0;
  std::int16_t calcIndex = 0;
  double blockIndex = 0;  // never reset: runs on from run to run
  MenuChoice menuChoice = 0;
};

}  // namespace kaldo
