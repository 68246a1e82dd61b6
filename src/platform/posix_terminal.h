// The real terminal on standard input and output: raw input, the normal
// attribute, autowrap off, the screen model painted onto it, and the restore on
// every way out (the exit, a signal from another process, a crash).
//
// Output never blocks the run: it goes through a descriptor of kaldo's own in
// non-blocking mode, a frame the terminal has not taken yet is carried over,
// and the next frame is only made once the last one is taken. Every way out
// gives the modes back first and gives up on output after kOutputGiveUpMs.
//
// The modes are saved before they change and the restore is registered at that
// moment: a guard for the normal path, a handler for the crash signals, and the
// poll point's signal service for SIGTERM, SIGHUP, SIGINT, SIGQUIT and the stops.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/poll_signals.h"
#include "console/text_console.h"
#include "platform/console_keyboard_linux.h"
#include "platform/console_keymap_linux.h"
#include "platform/output_queue_posix.h"
#include "platform/printer_posix.h"
#include "platform/program_end_listener.h"
#include "platform/screen_painter.h"

namespace kaldo {

class PosixTerminal : public Display {
 public:
  // How long a way out waits for a terminal that does not read, and for the spooler.
  static constexpr int kOutputGiveUpMs = 1000;
  static constexpr int kPrinterGiveUpMs = 1000;

  // True when standard input and standard output are both terminals.
  static bool available();
  // The descriptors kaldo may hold open at once besides those it inherits (its
  // own on the terminal, the watchdog's pipe and its start, the reader's
  // signal descriptor and wake-up pipe, the printer's pipe, the records'
  // socket and the files they read), with room to spare: a start that cannot
  // have them all is refused, so no protection is ever left out.
  static constexpr int kDescriptorsNeeded = 16;
  // True when kDescriptorsNeeded more descriptors can be opened now.
  static bool descriptorsAvailable();

  PosixTerminal(TextConsole& model, PollSignals& signals);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void paint() override;
  // Makes the frame on the run's thread and leaves its bytes for the reader
  // thread to write (pumpOutput): the write, and the wake-up of the terminal's
  // side it brings, then cost the run's core nothing.
  void paintFrame() override;
  void repaintAll() override;
  void handleHostSignal() override;
  void togglePrinter() override;

  // The last paint, the restore, and the process end with this status.
  [[noreturn]] void endProgram(int status);
  // Told of every end through endProgram or a terminating signal; none by default.
  void setEndListener(ProgramEndListener* listener) { endListener_ = listener; }
  // Gives the terminal back as it was found, without painting.
  void releaseTerminal() { restoreTerminal(); }

  // Reader thread: writes what waits for the terminal, as far as it takes it
  // now. Never waits: while the run's thread holds the output it does nothing.
  // True when nothing was left waiting.
  bool pumpOutput();

  // Reader thread: a signal from another process arrived.
  void noteHostSignal(int signo);
  // Reader thread: the terminal went away (read gave end of file or an error).
  void noteHangup() { noteHostSignal(1 /* SIGHUP */); }
  // Reader thread, as a last resort: restores and ends the process when the run
  // has not acted on a termination within a while.
  [[noreturn]] void forceEnd();
  bool endRequested() const { return pendingSignal_.load() != 0; }
  // Reader thread: the terminal is being resized, or has settled at its new
  // size (a repaint follows). No frame is painted while it is being resized,
  // and the first paint after it blanks row 25 once (see paint).
  void noteResizing(bool resizing) {
    resizing_.store(resizing, std::memory_order_relaxed);
    if (resizing) resized_.store(true, std::memory_order_relaxed);
  }
  // Asks whether the terminal speaks the kitty keyboard protocol. Sent only
  // once the reader is about to run, so no answer can arrive unread.
  void queryKeyboardProtocol();
  // Reader thread: the terminal answered the kitty keyboard query. The flags
  // are pushed from the run's thread at its next poll point, and popped on
  // every way out.
  void useKittyProtocol();
  // Asks the terminal to report its focus (CSI ?1004h), now and again after
  // every stop; switched off on every way out, the watchdog's included. Only
  // when a focused frame rate was asked for, never on the Linux console.
  void askFocusReports();

  // The Linux console: when standard input is a virtual console, the reader
  // asks for its keyboard in raw mode (scan codes) and translates them through
  // the console's own keymap. Reader thread.
  bool onConsole() const { return onConsole_; }
  bool takeConsoleKeyboard();
  bool consoleKeyboardRaw() const;
  const Keymap& consoleKeymap() const;

 private:
  void takeTerminal();
  void pushKittyFlags();
  void sendFocusReporting();
  bool takeConsoleKeyboardNow();
  void restoreTerminal();
  // The rest of a restore once the modes are back (`modesRestored`: this way
  // out gave them back): the print job ended, then the restoring bytes behind
  // the last frame, within the way out's bound.
  void finishRestore(bool modesRestored);
  static int openOutput();
  void send(std::string_view bytes);
  // paint and paintFrame with the output held; writeNow: write on this thread.
  void paintHeld(bool writeNow);
  bool queue(std::string_view bytes, bool writeNow);
  // Reads the terminal's size; true when it differs from the last reading.
  bool querySize();
  void finalPaint();
  int outputWaitMs() const;

  // A frame is at most a few KiB; the rest is room for the mode bytes behind it.
  static constexpr std::size_t kOutputCapacity = 64 * 1024;
  // Sizes read anew in one paint when the terminal keeps being resized.
  static constexpr int kSizeRetries = 4;

  TextConsole& model_;
  PollSignals& signals_;
  ScreenPainter painter_;
  // The run's thread queues and, on its ways out and before it waits, writes;
  // the reader thread writes what frames left queued. Never held across a
  // wait except by a way out's bounded drain.
  std::mutex outputMutex_;
  OutputQueue output_;
  std::string frame_;
  int rows_ = 25;
  int columns_ = 80;
  std::atomic<int> pendingSignal_{0};
  std::atomic<bool> kittyWanted_{false};
  std::atomic<bool> focusWanted_{false};
  std::atomic<bool> resizing_{false};
  std::atomic<bool> resized_{false};
  bool cursorHome_ = false;
  long long outputDeadlineMs_ = -1;  // set by the way out: when output is given up
  bool onConsole_ = false;
  std::atomic<bool> consoleKeyboardWanted_{false};
  ConsoleKeymap consoleKeymap_;
  UsKeymap usKeymap_;
  std::unique_ptr<Printer> printer_;
  ProgramEndListener* endListener_ = nullptr;
};

}  // namespace kaldo
