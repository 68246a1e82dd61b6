// Feeds arbitrary bytes to the scan code decoder in pieces, with the built-in
// US keymap or a keymap of arbitrary keysyms drawn from the input, and checks
// what must hold for any input: no crash, every event well formed with a key
// text or none, and the pieces decoding exactly as the whole does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/key_text.h"
#include "platform/console_keymap_linux.h"
#include "platform/scancode_decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Every entry a hash of the seed, the table and the keycode; half of them are
// keysyms of the known types, the rest any 16-bit value (Unicode forms included).
class ArbitraryKeymap : public kaldo::Keymap {
 public:
  explicit ArbitraryKeymap(std::uint32_t seed) : seed_(seed) {}
  std::uint16_t entry(int table, int keycode) const override {
    std::uint32_t h = seed_ ^ (static_cast<std::uint32_t>(table) * 0x9E3779B1u) ^
                      (static_cast<std::uint32_t>(keycode) * 0x85EBCA77u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    if (h & 0x10000u) return static_cast<std::uint16_t>((((h >> 8) % 15) << 8) | (h & 0xFF));
    return static_cast<std::uint16_t>(h);
  }

 private:
  std::uint32_t seed_;
};

void checkEvents(const std::vector<kaldo::KeyEvent>& events) {
  for (const kaldo::KeyEvent& e : events) {
    check(e.key <= kaldo::Key::Other);
    check(e.key != kaldo::Key::Char || e.ch <= 0xFF);
    check(e.key == kaldo::Key::Char || e.ch == 0);
    check((e.mods & ~(kaldo::kShift | kaldo::kAlt | kaldo::kCtrl)) == 0);
    check(e.action <= kaldo::KeyAction::Release);
    const kaldo::KeyText text = kaldo::keyTextOf(e);
    check(text.length <= 2);
    check(text.length != 2 || text.chars[0] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t seed = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
  const kaldo::UsKeymap us;
  const ArbitraryKeymap arbitrary(seed);
  const kaldo::Keymap& keymap = (data[0] & 1) ? static_cast<const kaldo::Keymap&>(arbitrary) : us;
  const auto locks = static_cast<std::uint8_t>(data[0] >> 1);
  data += 5;
  size -= 5;

  kaldo::ScancodeDecoder whole(keymap);
  kaldo::ScancodeDecoder pieces(keymap);
  whole.setLocks(locks);
  pieces.setLocks(locks);
  std::vector<kaldo::KeyEvent> wholeEvents;
  std::vector<kaldo::KeyEvent> pieceEvents;
  whole.feed(std::string_view(reinterpret_cast<const char*>(data), size), wholeEvents);

  // The piece lengths come from the bytes themselves, so every cut gets tried.
  std::size_t i = 0;
  while (i < size) {
    const std::size_t length = 1 + data[i] % 7;
    const std::size_t n = length < size - i ? length : size - i;
    pieces.feed(std::string_view(reinterpret_cast<const char*>(data + i), n), pieceEvents);
    i += n;
  }
  checkEvents(wholeEvents);
  check(wholeEvents == pieceEvents);
  check(whole.pending() == pieces.pending());
  check(whole.locks() == pieces.locks());
  check((whole.locks() & ~(kaldo::ScancodeDecoder::kScrollLock | kaldo::ScancodeDecoder::kNumLock |
                           kaldo::ScancodeDecoder::kCapsLock)) == 0);
  return 0;
}
