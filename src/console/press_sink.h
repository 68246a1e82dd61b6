// Where the keyboard side hands every F10 press the moment it arrives.
// Implemented by the trap; called on the reader thread.
#pragma once

namespace kaldo {

class PressSink {
 public:
  virtual ~PressSink() = default;
  // True when the press was taken (the keystroke is then dropped), false when
  // F10 is to be an ordinary key.
  virtual bool notePress() = 0;
  // True while presses are taken; lets the keyboard side decide, during a hold,
  // whether F10 is a key that releases it.
  virtual bool taking() const = 0;
};

}  // namespace kaldo
