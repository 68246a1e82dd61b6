// On a pseudo-terminal (where kaldo runs under a terminal emulator, ssh or tmux)
// nothing of the console keyboard may be found or changed. The console's own
// answers need a virtual console and are not tested here.
#include "platform/console_keyboard_linux.h"

#include <gtest/gtest.h>

#include <linux/keyboard.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "console/key_event.h"
#include "platform/console_keymap_linux.h"

namespace kaldo {
namespace {

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PseudoTerminal, IsNoConsoleKeyboard) {
  EXPECT_FALSE(ConsoleKeyboard::available(slave_));
  EXPECT_EQ(ConsoleKeyboard::mode(slave_), -1);
  EXPECT_EQ(ConsoleKeyboard::shiftState(slave_), -1);
  EXPECT_EQ(ConsoleKeyboard::locks(slave_), -1);
}

TEST_F(PseudoTerminal, TakeRefusesAndRestoreDoesNothing) {
  ConsoleKeyboard keyboard;
  EXPECT_FALSE(keyboard.take(slave_));
  EXPECT_FALSE(keyboard.raw());
  EXPECT_EQ(keyboard.savedMode(), -1);
  keyboard.restore();
  // The terminal still works: what is written on one side is read on the other.
  ASSERT_EQ(write(master_, "x\n", 2), 2);
  char buffer[8] = {};
  EXPECT_GT(read(slave_, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(PseudoTerminal, KeymapDoesNotLoadAndGivesOnlyHoles) {
  ConsoleKeymap keymap;
  EXPECT_FALSE(keymap.load(slave_));
  EXPECT_FALSE(keymap.loaded());
  EXPECT_EQ(keymap.entry(0, 30), K_HOLE);
}

TEST(ConsoleShiftState, ModifierBits) {
  struct Case {
    int state;
    std::uint8_t mods;
  };
  const Case cases[] = {
      {-1, 0}, {0, 0}, {1, kShift}, {2, kAlt}, {4, kCtrl}, {8, kAlt}, {1 | 4 | 8, kShift | kCtrl | kAlt},
      {16, kShift}, {32, kShift}, {64, kCtrl}, {128, kCtrl},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleKeyboard::modsOf(c.state), c.mods) << c.state;
}

}  // namespace
}  // namespace kaldo
