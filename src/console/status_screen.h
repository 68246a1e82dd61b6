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

#include <bit>
#include <cstdint>
#include <string_view>

#include "console/count_text.h"
#include "console/number_renderer.h"
#include "console/steps.h"
#include "run/run_counters.h"

namespace kaldo {

class StatusScreen {
 public:
  StatusScreen(Steps& steps, const double* results);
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
  // The rows written after every calculation: inline, since out of line each
  // was a call that saved and restored registers around a few stores, and the
  // text of the block's rows is made only when the byte counter changes.
  [[gnu::always_inline]] void showSample(const RunCounters& c) {
    Steps steps = steps_;
    steps.place(15, 1);
    steps.writeLineLater(sampleText_, std::bit_cast<std::uint64_t>(results_[c.calcIndex]));
    steps.endLine();  // writes nothing: row 16 is passed over
  }
  [[gnu::always_inline]] void showBlockBytes(const RunCounters& c) {
    if (bytesMade_.stale(static_cast<std::uint32_t>(c.blockBytes))) [[unlikely]]
      makeBlockRows(c.blockBytes);
    Steps steps = steps_;
    steps.place(17, 36);
    steps.writeLine(filledRow_.view());
    steps.place(18, 36);
    steps.writeLine(flushedRow_.view());
  }

  // The derived values, floor meaning floor, in double precision.
  static float percentOf(double elapsedSeconds);
  static double calcRateOf(double calcCount, double elapsedSeconds);
  static double passRateOf(double passCount, double elapsedSeconds);

  static constexpr const char* kTitle = "KALDO Burn-In Test Program v.1.21";
  static constexpr const char* kRule = "=======================================";

 private:
  [[gnu::noinline]] void makeBlockRows(std::int32_t blockBytes);

  // The text of one write, its items composed in one buffer and copied into
  // the screen model in one go. Every write here fits on its row, so one item
  // lands exactly where its pieces one by one would.
  struct RowText {
    char chars[96];
    int length = 0;
    std::string_view view() const { return {chars, static_cast<std::size_t>(length)}; }
  };
  // A write whose text is made again only when the value it shows changes:
  // the byte counters change once a pass but are written eight times, the
  // percentage and the elapsed time at most once a second.
  struct Made {
    std::uint64_t key = 0;
    bool valid = false;
    bool stale(std::uint64_t value) {
      if (valid && key == value) return false;
      key = value;
      valid = true;
      return true;
    }
  };

  Steps& steps_;
  const double* results_;
  // Rows whose texts are made only when the screen is read: a label, a
  // value's written form and a tail. The sample row is written after every
  // calculation, the two rates change nearly every pass early in a run.
  class ValueText final : public LaterText {
   public:
    ValueText(int slot, std::string_view label, std::string_view tail);
    int put(std::uint64_t valueBits, char* out) const override;
    int lengthBound(std::uint64_t valueBits) const override;

   private:
    std::string_view label_, tail_;
  };
  ValueText sampleText_{0, "Sample value:", "   "};
  ValueText calcRateText_{1, "", " calcs/sec.   "};
  ValueText passRateText_{2, "", ""};
  CountText calcCountText_{" (completed)"};
  CountText passCountText_{""};
  Made percentMade_;
  RowText percentRow_;
  Made elapsedMade_;
  RowText hoursRow_, minutesRow_, secondsRow_;
  Made bytesMade_;
  RowText filledRow_, flushedRow_;
};

}  // namespace kaldo
