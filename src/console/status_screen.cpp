#include "console/status_screen.h"

#include <cmath>

#include "console/number_renderer.h"

namespace kaldo {

namespace {

constexpr double kDaySeconds = 86400;
constexpr std::int32_t kBlockBytesTotal = 256000;

}  // namespace

float StatusScreen::percentOf(double e) {
  return static_cast<float>(std::floor(e * 100000 / kDaySeconds) / 1000);
}

double StatusScreen::calcRateOf(double calcCount, double e) { return std::floor(calcCount / e); }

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
  if (c.percentCompleted != textOfPercent_) {
    textOfPercent_ = c.percentCompleted;
    percentText_ = NumberRenderer::writtenText(c.percentCompleted);
  }
  steps_.place(8, 15);
  steps_.writeLine(percentText_.view());
}

void StatusScreen::showCalcCount(const RunCounters& c) {
  steps_.place(10, 14);
  steps_.writeLine(NumberRenderer::writtenText(c.calcCount).view(), " (completed)");
}

void StatusScreen::showPassCount(const RunCounters& c) {
  steps_.place(12, 14);
  steps_.writeLine(NumberRenderer::writtenText(c.passCount).view());
}

void StatusScreen::showElapsed(const RunCounters& c) {
  const double e = c.elapsedSeconds;
  const double hours = std::floor(e / 3600);
  const double r = e - std::floor(e / 3600) * 3600;
  const double minutes = std::floor(r / 60);
  const double seconds = r - std::floor(r / 60) * 60;
  steps_.place(7, 14);
  steps_.writeOpen(NumberRenderer::writtenText(hours).view(), "hr(s) ");
  steps_.writeOpen(NumberRenderer::writtenText(minutes).view(), "min(s) ");
  steps_.writeLine(NumberRenderer::writtenText(seconds).view(), "sec(s)   ");
}

void StatusScreen::showCalcRate(RunCounters& c) {
  // An exact comparison: while no whole second has passed the old rate stands.
  if (steps_.test([&] { return c.elapsedSeconds != 0; }))
    steps_.step([&] { c.calcRate = calcRateOf(c.calcCount, c.elapsedSeconds); });
  steps_.place(11, 14);
  steps_.writeLine(NumberRenderer::writtenText(c.calcRate).view(), " calcs/sec.   ");
}

void StatusScreen::showPassRate(RunCounters& c) {
  if (steps_.test([&] { return c.elapsedSeconds != 0; }))
    steps_.step([&] { c.passRate = passRateOf(c.passCount, c.elapsedSeconds); });
  steps_.place(13, 14);
  steps_.writeLine(NumberRenderer::writtenText(c.passRate).view());
}

void StatusScreen::showSample(const RunCounters& c) {
  steps_.place(15, 1);
  steps_.writeLine("Sample value:", NumberRenderer::writtenText(results_[c.calcIndex]).view(), "   ");
  steps_.endLine();  // writes nothing: row 16 is passed over
}

void StatusScreen::showBlockBytes(const RunCounters& c) {
  if (c.blockBytes != textsOfBytes_) {
    textsOfBytes_ = c.blockBytes;
    filledText_ = NumberRenderer::writtenText(c.blockBytes);
    flushedText_ = NumberRenderer::writtenText(kBlockBytesTotal - c.blockBytes);
  }
  steps_.place(17, 36);
  steps_.writeLine(filledText_.view(), "bytes  ");
  steps_.place(18, 36);
  steps_.writeLine(flushedText_.view(), "bytes ");
}

}  // namespace kaldo
