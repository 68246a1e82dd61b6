// The painter is checked by its effect: its bytes are played into a terminal
// emulator (libvterm) and the emulated screen is compared with the model.
#include "platform/screen_painter.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>

#include "support/vterm_text.h"

namespace kaldo {
namespace {

// Owns one libvterm terminal. The screen handle belongs to the terminal and goes with it, so the
// destructor frees vt_ alone. Rows given to row() count from 1, as in the model, while cursor()
// returns libvterm's positions from 0; hence the + 1 in the tests.
class Emulator {
 public:
  Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // A hard reset brings the screen to a defined blank state before the first bytes are played.
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void play(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  std::string row(int r) const {
    return vtermRowText(screen_, r - 1, columns_);
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// A text shorter than the width comes back whole. Cutting by bytes is enough here, as the test
// rows are plain ASCII.
std::string fitted(const std::string& text, int columns) { return text.substr(0, static_cast<std::size_t>(columns)); }

TEST(ScreenPainter, EmulatedScreenFollowsTheModelThroughRandomWork) {
  // The fixed seed repeats the same work from run to run, so a failing round can be found again.
  std::mt19937 random(7);
  TextConsole model;
  Emulator term(25, 80);
  // The first paint must wipe the junk on row 1, while row 25 lies below the model's 24 rows and
  // must survive all rounds.
  term.play("\x1b[25;1Hrow 25 was here\x1b[1;1Hold junk on row 1");
  ScreenPainter painter;
  std::string out;
  model.clearScreen();
  for (int round = 0; round < 300; ++round) {
    for (int op = 0; op < 6; ++op) {
      model.setCursor(1 + static_cast<int>(random() % 24), 1 + static_cast<int>(random() % 80));
      model.writeText(std::string(1 + random() % 30, static_cast<char>('a' + random() % 26)));
      if (random() % 3 == 0) model.endLine();
    }
    out.clear();
    painter.paint(model, 25, 80, out);
    term.play(out);
    for (int r = 1; r <= 24; ++r) ASSERT_EQ(term.row(r), model.rowText(r)) << "round " << round << " row " << r;
    ASSERT_EQ(term.row(25), "row 25 was here");
    const VTermPos at = term.cursor();
    ASSERT_EQ(at.row + 1, model.cursorRow());
    // A model column past 80 is expected as 80, the last one the emulator has.
    ASSERT_EQ(at.col + 1, std::min(model.cursorColumn(), 80));
  }
}

TEST(ScreenPainter, WritesNothingForAnUnchangedModel) {
  TextConsole model;
  ScreenPainter painter;
  std::string out;
  painter.paint(model, 25, 80, out);
  // Even a blank model needs a first paint, since the painter cannot know what the terminal shows.
  EXPECT_FALSE(out.empty());
  out.clear();
  painter.paint(model, 25, 80, out);
  EXPECT_TRUE(out.empty());
  model.setCursor(3, 3);
  model.writeText("x");
  painter.paint(model, 25, 80, out);
  // A placement such as ESC[3;3H takes 6 bytes and the x one more, well under the limit. The
  // buffer was empty before this paint, so its size counts this paint alone.
  EXPECT_LT(out.size(), 20u) << "one changed cell is one placement and one character";
}

// A change marks the model once; whichever painter looks first must not take
// it from the other.
TEST(ScreenPainter, TwoPaintersOfOneModelEachSeeEveryChange) {
  TextConsole model;
  Emulator first(25, 80), second(25, 80);
  ScreenPainter firstPainter, secondPainter;
  auto paint = [&](ScreenPainter& painter, Emulator& term) {
    std::string out;
    painter.paint(model, 25, 80, out);
    term.play(out);
    return out;
  };
  paint(firstPainter, first);
  paint(secondPainter, second);
  model.setCursor(5, 7);
  model.writeText("seen by both");
  // The second painter goes first this time, so that the order of the paints differs from the
  // opening round.
  EXPECT_FALSE(paint(secondPainter, second).empty());
  EXPECT_FALSE(paint(firstPainter, first).empty());
  EXPECT_EQ(first.row(5), model.rowText(5));
  EXPECT_EQ(second.row(5), model.rowText(5));
  EXPECT_TRUE(paint(firstPainter, first).empty());
  EXPECT_TRUE(paint(secondPainter, second).empty());
  model.setCursor(9, 2);  // a cursor move alone is a change too
  paint(firstPainter, first);
  paint(secondPainter, second);
  EXPECT_EQ(first.cursor().row + 1, 9);
  EXPECT_EQ(second.cursor().row + 1, 9);
}

// The rows are 78 or 79 characters long and would wrap at 40 columns if sent whole, pushing the
// top rows off the screen.
TEST(ScreenPainter, SmallTerminalShowsWhatFitsWithoutScrolling) {
  TextConsole model;
  for (int r = 1; r <= 24; ++r) {
    model.setCursor(r, 1);
    model.writeText("row " + std::to_string(r) + std::string(70, '-') + "END");
  }
  model.setCursor(23, 1);
  Emulator term(12, 40);
  ScreenPainter painter;
  std::string out;
  painter.paint(model, 12, 40, out);
  term.play(out);
  for (int r = 1; r <= 12; ++r) EXPECT_EQ(term.row(r), fitted(model.rowText(r), 40)) << "row " << r;
  // The model's cursor is on row 23, which this terminal lacks, so it is held at the last row.
  EXPECT_EQ(term.cursor().row + 1, 12);
}

TEST(ScreenPainter, RepaintsEverythingAfterInvalidate) {
  TextConsole model;
  model.setCursor(5, 1);
  model.writeText("hello");
  ScreenPainter painter;
  std::string out;
  painter.paint(model, 25, 80, out);
  Emulator fresh(25, 80);  // a terminal that lost what it showed
  painter.invalidate();
  // The first paint is thrown away and never played, so "hello" can reach the fresh terminal only
  // through the paint after invalidate().
  out.clear();
  painter.paint(model, 25, 80, out);
  fresh.play(out);
  EXPECT_EQ(fresh.row(5), "hello");
}

}  // namespace
}  // namespace kaldo
