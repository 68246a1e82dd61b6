// Turns the bytes a terminal sends for its keys into key events. One decoder reads
// the dialects met in practice, which do not collide except where noted in
// key_decoder.cpp: xterm and tmux (CSI and SS3 forms with the modifier parameter,
// 8-bit meta sent as UTF-8, Esc before a key for Alt), rxvt (the $ ^ @ suffixes),
// the Linux console (CSI [A..[E, CSI 25~..34~ for Shift+F3..F10, CSI P for Pause),
// xterm's modifyOtherKeys (CSI 27;m;c~) and the kitty keyboard protocol (CSI u with
// event types, which alone reports releases, lone modifiers, locks and Pause).
//
// Pure: bytes and the time they were read go in, events come out; no I/O, no clock.
// A lone Esc cannot be told from the start of a sequence until a little time has
// passed, so the decoder holds it (and any unfinished sequence) until the next
// feed or until flush finds the wait over. A sequence that parses but means no key
// here (terminal replies such as CSI ?62;22c, and focus reports, included) is
// dropped whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/key_event.h"

namespace kaldo {

class KeyDecoder {
 public:
  // A terminal writes each sequence in one piece, so its bytes arrive together;
  // 50 ms is far shorter than a person can follow Esc with another key, and
  // long enough for the pieces of a sequence split by a pseudo-terminal or a
  // network hop to meet again.
  static constexpr int kEscTimeoutMs = 50;
  // Parameter bytes kept for one sequence; a longer one is consumed and dropped.
  static constexpr std::size_t kMaxParamBytes = 48;
  // kitty keyboard protocol flag "report all keys as escape codes": F1 is then a bare CSI P.
  static constexpr std::uint32_t kKittyAllKeysAsEscapes = 8;

  // Feeds bytes read at time nowMs (monotonic milliseconds); appends decoded
  // events to out. A held prefix whose wait ran out before nowMs completes first.
  void feed(std::string_view bytes, std::int64_t nowMs, std::vector<KeyEvent>& out);

  // Called when no byte arrived: completes a held lone Esc as Esc (Esc Esc as
  // Alt+Esc, Esc [ and Esc O as Alt+[ and Alt+O) and drops an unfinished
  // sequence, once nowMs minus the time of the last byte is kEscTimeoutMs or more.
  void flush(std::int64_t nowMs, std::vector<KeyEvent>& out);

  // True while bytes are held waiting for more.
  bool pending() const { return state_ != State::Ground; }

  // Number of bytes held (never more than kMaxParamBytes plus the two-byte introducer).
  std::size_t heldBytes() const;

  // The kitty keyboard protocol flags in force. The reader sets them when it
  // pushes flags; the terminal's answer CSI ? flags u to a query sets them too.
  void setKittyFlags(std::uint32_t flags) { kittyFlags_ = flags; }
  std::uint32_t kittyFlags() const { return kittyFlags_; }
  // True once after the terminal answered the kitty keyboard query.
  bool takeKittyAnswer() { const bool answered = kittyAnswered_; kittyAnswered_ = false; return answered; }

  // Focus reports (CSI I, CSI O: xterm's mode 1004, which tmux passes to the
  // active pane with focus-events on) are no keys; the latest one waits here.
  enum class Focus : std::uint8_t { kNone, kIn, kOut };
  Focus takeFocusReport() { const Focus focus = focus_; focus_ = Focus::kNone; return focus; }

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, CsiBracket, Ss3, Utf8 };

  void step(unsigned char byte, std::vector<KeyEvent>& out);
  void ground(unsigned char byte, std::vector<KeyEvent>& out);
  bool escape(unsigned char byte, std::vector<KeyEvent>& out);
  bool csi(unsigned char byte, std::vector<KeyEvent>& out);
  bool csiBracket(unsigned char byte, std::vector<KeyEvent>& out);
  bool ss3(unsigned char byte, std::vector<KeyEvent>& out);
  bool utf8(unsigned char byte, std::vector<KeyEvent>& out);

  void startSequence(State state);
  void startUtf8(unsigned char byte, std::uint8_t mods);
  void keepParam(unsigned char byte);
  bool paramsAreOneNumber() const;
  std::string_view params() const { return {params_.data(), paramLength_}; }
  void dispatchCsi(char final, std::vector<KeyEvent>& out);
  void dispatchSs3(char final, std::vector<KeyEvent>& out);

  State state_ = State::Ground;
  bool kittyAnswered_ = false;
  Focus focus_ = Focus::kNone;
  std::int64_t lastByteMs_ = 0;
  bool escTwice_ = false;        // Escape: a second Esc came, so this is Alt+Esc or Alt+sequence
  std::uint8_t seqMods_ = 0;     // Alt from an Esc in front of the sequence
  std::array<char, kMaxParamBytes> params_{};
  std::size_t paramLength_ = 0;
  bool intermediate_ = false;    // an intermediate byte came: the sequence means no key
  bool overflow_ = false;        // more parameter bytes than kept: the sequence is dropped
  std::uint32_t utf8Code_ = 0;
  int utf8Need_ = 0;
  std::uint8_t utf8Low_ = 0x80;  // range of the next continuation byte (rejects overlong forms)
  std::uint8_t utf8High_ = 0xBF;
  std::uint8_t utf8Mods_ = 0;
  std::size_t utf8Held_ = 0;
  std::uint32_t kittyFlags_ = 0;
};

}  // namespace kaldo
