// Feeds arbitrary bytes to the key decoder in pieces, with time moving on between
// them, and checks what must hold for any input: no crash, the held bytes stay
// bounded, every character is a byte, and every event has a key text or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/key_text.h"
#include "platform/key_decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkEvents(const std::vector<kaldo::KeyEvent>& events) {
  for (const kaldo::KeyEvent& e : events) {
    check(e.key <= kaldo::Key::Other);
    check(e.key != kaldo::Key::Char || e.ch <= 0xFF);
    check((e.mods & ~(kaldo::kShift | kaldo::kAlt | kaldo::kCtrl)) == 0);
    check(e.action <= kaldo::KeyAction::Release);
    const kaldo::KeyText text = kaldo::keyTextOf(e);
    check(text.length <= 2);
    check(text.length != 2 || text.chars[0] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kaldo::KeyDecoder decoder;
  std::vector<kaldo::KeyEvent> events;
  std::int64_t now = 0;
  std::size_t i = 0;
  // Each piece starts with a control byte: its low bits give the piece length,
  // its high bits how far the clock moves before the piece is read.
  while (i < size) {
    const std::uint8_t control = data[i++];
    const std::size_t length = control & 0x1F;
    const std::int64_t step = (control >> 5) * (kaldo::KeyDecoder::kEscTimeoutMs / 4);
    const std::size_t n = length < size - i ? length : size - i;
    now += step;
    decoder.flush(now, events);
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + i), n), now, events);
    i += n;
    check(decoder.heldBytes() <= kaldo::KeyDecoder::kMaxParamBytes + 3);
    check(decoder.pending() == (decoder.heldBytes() != 0));
    checkEvents(events);
    events.clear();
  }
  decoder.flush(now + kaldo::KeyDecoder::kEscTimeoutMs, events);
  check(!decoder.pending());
  checkEvents(events);
  return 0;
}
