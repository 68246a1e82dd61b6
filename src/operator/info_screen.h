// The information screen: a fixed description of the test and of the
// expression it evaluates, shown in place of the status screen; it returns on
// any key with a key text, and the driver then restarts the run.
#pragma once

#include "console/status_screen.h"
#include "console/steps.h"

namespace kaldo {

class InfoScreen {
 public:
  InfoScreen(Steps& steps, StatusScreen& status) : steps_(steps), status_(status) {}

  void run();

 private:
  Steps& steps_;
  StatusScreen& status_;
};

}  // namespace kaldo
