/*
 * Draws the operator's screen as sequences of steps, a cursor placement and then the writes over
 * what the row already holds. drawFixedText lays down the labels, and the show methods put values
 * at fixed rows and columns that must match it. Percentage, elapsed time and block byte rows keep
 * their composed text until the value's key changes, while the two rates go to the console as bare
 * bits that ValueText turns into text when needed.
 */
#include "console/status_screen.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "console/number_renderer.h"

namespace kaldo {

namespace {

constexpr double kDaySeconds = 86400;
constexpr std::int32_t kBlockBytesTotal = 256000;

char* put(char* out, std::string_view literal) {
  std::memcpy(out, literal.data(), literal.size());
  return out + literal.size();
}

template <class Value>
char* putNumber(char* out, Value value) {
  return NumberRenderer::putWrittenText(out, value);
}

void finish(char* end, const char* begin, int& length) { length = static_cast<int>(end - begin); }

// Compares by bits, so a NaN equals itself and its text is not made again on every write.
std::uint64_t keyOf(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

// The results pointer is only stored here; it must be valid by the first showSample, which indexes
// it.
StatusScreen::StatusScreen(Steps& steps, const double* results) : steps_(steps), results_(results) {}

StatusScreen::ValueText::ValueText(int slot, std::string_view label, std::string_view tail)
    : LaterText(slot), label_(label), tail_(tail) {}

int StatusScreen::ValueText::put(std::uint64_t valueBits, char* out) const {
  char* end = kaldo::put(putNumber(kaldo::put(out, label_), std::bit_cast<double>(valueBits)), tail_);
  return static_cast<int>(end - out);
}

// The longest sample row is 13 label characters, 24 for the number and 3 blanks: exactly
// LaterText::kMaxLength, so a longer label or tail would break that limit.
int StatusScreen::ValueText::lengthBound(std::uint64_t valueBits) const {
  const int number = NumberRenderer::writtenLengthBound(std::bit_cast<double>(valueBits));
  return static_cast<int>(label_.size()) + number + static_cast<int>(tail_.size());
}

// Cuts to three decimals instead of rounding: 3600 seconds give 4166.67, floored to 4166, hence
// 4.166.
float StatusScreen::percentOf(double e) {
  return static_cast<float>(std::floor(e * 100000 / kDaySeconds) / 1000);
}

double StatusScreen::calcRateOf(double calcCount, double e) { return std::floor(calcCount / e); }

// Cuts to two decimals: 7 passes in 3 seconds give 233 hundredths, 2.33. The elapsed time must not
// be zero.
double StatusScreen::passRateOf(double passCount, double e) { return std::floor(passCount * 100 / e) / 100; }

void StatusScreen::drawHeader() {
  steps_.writeLine(kTitle);
  steps_.writeLine(kRule);
  steps_.endLine();
}

void StatusScreen::drawFixedText(const RunCounters& c) {
  steps_.clearScreen();
  drawHeader();
  steps_.writeLine("  Time Start: ", c.startText.view());
  steps_.writeLine("    Time End: ", c.endText.view());
  steps_.writeLine("Current Time:");
  steps_.writeLine("Elapsed Time:");
  steps_.place(8, 22);
  steps_.writeLine("% completed");
  steps_.place(10, 1);
  steps_.writeLine("  # of Calcs:");
  steps_.writeLine("  Calc. Rate:");
  steps_.writeLine("Current Pass:");
  // The nine blanks, columns 14 to 22, are where showPassRate writes its number, which has no tail
  // of its own.
  steps_.writeLine("   Pass Rate:         passes/sec.");
  steps_.place(17, 1);
  steps_.writeLine("Filling into 256K memory block ...");
  steps_.writeLine("Flushing out 256K memory block ...");
  steps_.place(20, 1);
  steps_.writeLine("Press the [F10] key for menu");
}

void StatusScreen::showCurrentTime(const RunCounters& c) {
  steps_.place(6, 15);
  steps_.writeLine(c.currentText.view());
}

void StatusScreen::showPercent(RunCounters& c) {
  steps_.step([&] { c.percentCompleted = percentOf(c.elapsedSeconds); });
  if (percentMade_.stale(keyOf(c.percentCompleted))) {
    RowText& r = percentRow_;
    finish(put(r.chars, NumberRenderer::writtenText(c.percentCompleted).view()), r.chars, r.length);
  }
  steps_.place(8, 15);
  steps_.writeLine(percentRow_.view());
}

void StatusScreen::showCalcCount(const RunCounters& c) {
  const std::string_view text = calcCountText_.textOf(c.calcCount);
  steps_.place(10, 14);
  steps_.writeLine(text);
}

void StatusScreen::showPassCount(const RunCounters& c) {
  const std::string_view text = passCountText_.textOf(c.passCount);
  steps_.place(12, 14);
  steps_.writeLine(text);
}

void StatusScreen::showElapsed(const RunCounters& c) {
  if (elapsedMade_.stale(keyOf(c.elapsedSeconds))) {
    const double e = c.elapsedSeconds;
    const double hours = std::floor(e / 3600);
    // For 3725 seconds, hours is 1, r is 125, minutes 2 and seconds 5.
    const double r = e - std::floor(e / 3600) * 3600;
    const double minutes = std::floor(r / 60);
    const double seconds = r - std::floor(r / 60) * 60;
    finish(put(putNumber(hoursRow_.chars, hours), "hr(s) "), hoursRow_.chars, hoursRow_.length);
    finish(put(putNumber(minutesRow_.chars, minutes), "min(s) "), minutesRow_.chars, minutesRow_.length);
    // The trailing blanks cover a row that gets shorter, as when 59 minutes 59 seconds turn into 0
    // and 0, two characters fewer.
    finish(put(putNumber(secondsRow_.chars, seconds), "sec(s)   "), secondsRow_.chars, secondsRow_.length);
  }
  steps_.place(7, 14);
  // The first two writes leave the row open, so each part continues where the last one ended.
  steps_.writeOpen(hoursRow_.view());
  steps_.writeOpen(minutesRow_.view());
  steps_.writeLine(secondsRow_.view());
}

void StatusScreen::showCalcRate(RunCounters& c) {
  // An exact comparison: while no whole second has passed the old rate stands.
  if (steps_.test([&] { return c.elapsedSeconds != 0; }))
    steps_.step([&] { c.calcRate = calcRateOf(c.calcCount, c.elapsedSeconds); });
  steps_.place(11, 14);
  steps_.writeLineLater(calcRateText_, keyOf(c.calcRate));
}

void StatusScreen::showPassRate(RunCounters& c) {
  // Guards the division; at zero elapsed seconds the previous rate is written again.
  if (steps_.test([&] { return c.elapsedSeconds != 0; }))
    steps_.step([&] { c.passRate = passRateOf(c.passCount, c.elapsedSeconds); });
  steps_.place(13, 14);
  steps_.writeLineLater(passRateText_, keyOf(c.passRate));
}

// Both rows come from one counter: 96000 bytes filled shows 160000 still to flush, so one key
// serves both.
void StatusScreen::makeBlockRows(std::int32_t blockBytes) {
  finish(put(putNumber(filledRow_.chars, blockBytes), "bytes  "), filledRow_.chars, filledRow_.length);
  finish(put(putNumber(flushedRow_.chars, kBlockBytesTotal - blockBytes), "bytes "), flushedRow_.chars,
         flushedRow_.length);
}

}  // namespace kaldo
