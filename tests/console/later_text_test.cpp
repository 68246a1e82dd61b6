// Texts made only when the screen is read: the screen must hold exactly what
// writing every text at once would have left.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/later_text.h"
#include "console/number_renderer.h"
#include "console/text_console.h"
#include "workload/calc_kernel.h"

namespace kaldo {
namespace {

// The sample row's shape: a label, the written form, three blanks.
class LabelledValue final : public LaterText {
 public:
  LabelledValue(int slot, std::string label) : LaterText(slot), label_(std::move(label)) {}
  int put(std::uint64_t bits, char* out) const override {
    const std::string text = textOf(bits);
    text.copy(out, text.size());
    return static_cast<int>(text.size());
  }
  int lengthBound(std::uint64_t bits) const override {
    return static_cast<int>(label_.size()) + NumberRenderer::writtenLengthBound(std::bit_cast<double>(bits)) + 3;
  }
  std::string textOf(std::uint64_t bits) const {
    return label_ + std::string(NumberRenderer::writtenText(std::bit_cast<double>(bits)).view()) + "   ";
  }

 private:
  std::string label_;
};

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

// Everything the console gives out, in order, for the printer copy.
class Recorder final : public OutputCopy {
 public:
  void character(char c) override { bytes += c; }
  void lineEnd() override { bytes += '\n'; }
  std::string bytes;
};

TEST(LaterText, AShorterTextLeavesTheTailOfALongerOneBehindIt) {
  const LabelledValue sample(0, "Sample value:");
  TextConsole con;
  con.presetRow(15, "Sample value: residue of the row before any value .......");
  for (double v : {3.0464e36, 0.5, 1e300, 2.0, 1.0 / 3.0}) {
    con.setCursor(15, 1);
    con.writeLineLater(sample, bitsOf(v));
  }
  // 1/3's row covers 35 cells; every earlier one (28 cells at most) is hidden
  // behind it, so the preset row shows from cell 36 on.
  EXPECT_EQ(con.rowText(15), "Sample value: .3333333333333333    fore any value .......");
  EXPECT_EQ(con.cursorRow(), 16);
  EXPECT_EQ(con.cursorColumn(), 1);

  con.setCursor(15, 1);
  con.writeLineLater(sample, bitsOf(1.234567890123457e17));  // 39 cells
  con.setCursor(15, 1);
  con.writeLineLater(sample, bitsOf(16.0));                   // 20 cells
  // 16's 20 cells, then the 39 of the longer value, then what was there.
  EXPECT_EQ(con.rowText(15), "Sample value: 16    67890123457D+17     any value .......");
}

// Random programs run on two consoles, one writing its texts at once and one
// leaving them for later; the screens must agree whenever they are read.
TEST(LaterText, AgreesWithWritingEveryTextAtOnce) {
  const LabelledValue sample(0, "Sample value:");
  const LabelledValue rate(1, "");
  const LabelledValue shared(0, "Shared slot:");
  std::mt19937_64 random(20261224);
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  const auto value = [&]() -> std::uint64_t {
    switch (random() % 8) {
      case 0: return random();  // any bit pattern: NaNs, infinities, subnormals
      case 1: return bitsOf(std::ldexp(1.0, static_cast<int>(random() % 700) - 350) * (random() % 2 ? -1 : 1));
      case 2: return bitsOf(0.0);
      case 3: return bitsOf(static_cast<double>(random() % 100000));
      default: return bitsOf(kernel.calculate());
    }
  };
  for (int program = 0; program < 40; ++program) {
    TextConsole later, atOnce;
    Recorder laterCopy, atOnceCopy;
    for (int row = 1; row <= 25; ++row) {
      const std::string text(static_cast<std::size_t>(random() % 81), static_cast<char>('a' + row));
      later.presetRow(row, text);
      atOnce.presetRow(row, text);
    }
    const int steps = program % 4 == 0 ? 30000 : 3000;  // the long ones overflow the pending writes
    for (int step = 0; step < steps; ++step) {
      const unsigned what = static_cast<unsigned>(random() % 1000);
      if (what < 700) {
        // Mostly the sample row's place; the menu's row, the last row (whose
        // line end scrolls), a rate's place, anywhere; a maker sharing a slot.
        const int where = static_cast<int>(random() % 20);
        const bool home = where < 12 || (where == 18 && random() % 2);
        const int row = home ? 15 : where < 14 ? 23 : where < 15 ? 24 : where < 17 ? 11 : 1 + static_cast<int>(random() % 25);
        const int column = home || where < 15 ? 1 : where < 17 ? 14 : 1 + static_cast<int>(random() % 80);
        const LabelledValue& maker = where >= 15 && where < 18 ? rate : where == 18 ? shared : sample;
        const std::uint64_t v = value();
        later.setCursor(row, column);
        atOnce.setCursor(row, column);
        later.writeLineLater(maker, v);
        atOnce.writeText(maker.textOf(v));
        atOnce.endLine();
      } else if (what < 850) {
        const std::string text(1 + random() % 30, static_cast<char>('A' + random() % 26));
        const int row = random() % 2 ? 15 : 1 + static_cast<int>(random() % 25);
        const int column = 1 + static_cast<int>(random() % 80);
        later.setCursor(row, column);
        atOnce.setCursor(row, column);
        later.writeText(text);
        atOnce.writeText(text);
      } else if (what < 950) {
        later.endLine();
        atOnce.endLine();
      } else if (what < 960) {
        later.clearScreen();
        atOnce.clearScreen();
      } else if (what < 970) {
        const bool on = random() % 2;
        later.setOutputCopy(on ? &laterCopy : nullptr);
        atOnce.setOutputCopy(on ? &atOnceCopy : nullptr);
      } else if (what < 975) {
        const int row = 1 + static_cast<int>(random() % 25);
        later.presetRow(row, "preset");
        atOnce.presetRow(row, "preset");
      } else {
        const int row = 1 + static_cast<int>(random() % 25), column = 1 + static_cast<int>(random() % 80);
        ASSERT_EQ(later.cell(row, column), atOnce.cell(row, column)) << "program " << program << " step " << step;
      }
      ASSERT_EQ(later.cursorRow(), atOnce.cursorRow());
      ASSERT_EQ(later.cursorColumn(), atOnce.cursorColumn());
      if (random() % 400 == 0) {
        ASSERT_EQ(later.dump(), atOnce.dump()) << "program " << program << " step " << step;
      }
    }
    ASSERT_EQ(later.dump(), atOnce.dump()) << "program " << program;
    EXPECT_EQ(laterCopy.bytes, atOnceCopy.bytes) << "program " << program;
  }
}

TEST(LaterText, TheWrittenLengthBoundHoldsAtEveryEdgeOfTheForms) {
  std::vector<double> values = {0.0, -0.0, 0.1, 0.125, 1.0, 1e15, 1e16, 1e99, 1e100, 1e-99, 1e-100, 1e308,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 9999999999999999.0, 0.09999999999999999};
  for (int e : {-329, -328, -4, -3, 52, 53, 331, 332}) {
    const double edge = std::ldexp(1.0, e);
    for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2 * edge)}) values.push_back(v);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(random()));
  for (double v : values) {
    for (double s : {v, -v}) {
      const int length = NumberRenderer::writtenText(s).length;
      EXPECT_GE(NumberRenderer::writtenLengthBound(s), length) << std::hexfloat << s;
    }
  }
}

}  // namespace
}  // namespace kaldo
