// The screen the operator watches: the fixed text of a run, the per-pass
// refresh and the rows written after every calculation. Every operation is a
// short sequence of steps with a poll point in front of each; nothing here ever
// erases a row: a value is written over what its row holds, and only the
// trailing blanks of some literals clean up after a longer earlier text.
//
// Also works out the values that exist only to be shown: percentCompleted,
// calcRate and passRate (kept in RunCounters) and the elapsed hours, minutes
// and seconds (not kept).
#pragma once

#include <limits>

#include "console/number_renderer.h"
#include "console/steps.h"
#include "run/run_counters.h"

namespace kaldo {

class StatusScreen {
 public:
  StatusScreen(Steps& steps, const double* results) : steps_(steps), results_(results) {}
  // `results` is allocated at program start, after the screen exists.
  void setResults(const double* results) { results_ = results; }

  // Rows 1 and 2 and the blank row 3, from wherever the cursor stands.
  void drawHeader();
  void drawFixedText(const RunCounters& c);

  void showCurrentTime(const RunCounters& c);
  void showPercent(RunCounters& c);
  void showCalcCount(const RunCounters& c);
  void showPassCount(const RunCounters& c);
  void showElapsed(const RunCounters& c);
  void showCalcRate(RunCounters& c);
  void showPassRate(RunCounters& c);
  void showSample(const RunCounters& c);
  void showBlockBytes(const RunCounters& c);

  // The derived values, floor meaning floor, in double precision.
  static float percentOf(double elapsedSeconds);
  static double calcRateOf(double calcCount, double elapsedSeconds);
  static double passRateOf(double passCount, double elapsedSeconds);

  static constexpr const char* kTitle = "KALDO Burn-In Test Program v.1.21";
  static constexpr const char* kRule = "=======================================";

 private:
  Steps& steps_;
  const double* results_;
  // The byte counters change once a pass but are written eight times: their
  // texts are made once per value.
  std::int32_t textsOfBytes_ = -1;
  // Likewise the percentage, which changes at most once a second.
  float textOfPercent_ = std::numeric_limits<float>::quiet_NaN();  // equal to no value
  NumberText percentText_;
  NumberText filledText_;
  NumberText flushedText_;
};

}  // namespace kaldo
