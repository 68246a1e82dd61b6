// A small static helper for the guest of the Linux console test: reads what a
// virtual console's keyboard is set to, which busybox cannot tell, and loads
// another layout into the console's keymap (the guest has no keymap files).
//   console_probe kbmode DEVICE      prints raw, xlate, mediumraw, unicode or off
//   console_probe keymap-fr DEVICE   the French layout's number row and letters
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

const char* modeName(int mode) {
  switch (mode) {
    case K_RAW: return "raw";
    case K_XLATE: return "xlate";
    case K_MEDIUMRAW: return "mediumraw";
    case K_UNICODE: return "unicode";
    case K_OFF: return "off";
    default: return "unknown";
  }
}

int keyboardMode(const char* device) {
  // No controlling terminal is taken: the console belongs to the program under test.
  const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("error open %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  int mode = -1;
  const int rc = ioctl(fd, KDGKBMODE, &mode);
  const int err = errno;
  close(fd);
  if (rc != 0) {
    std::printf("error KDGKBMODE %s: %s\n", device, std::strerror(err));
    return 1;
  }
  std::printf("%s\n", modeName(mode));
  return 0;
}

// The keys of the French (AZERTY) layout that differ from the US one where the
// test looks: the number row types symbols and letters, its digits come with
// Shift; A and Q, Z and W trade places, M sits right of L. Latin-1 codes.
struct FrenchKey {
  int keycode;
  int plain, shifted;
};
constexpr FrenchKey kFrench[] = {
    {2, '&', '1'},  {3, 0xE9, '2'}, {4, '"', '3'}, {5, '\'', '4'}, {6, '(', '5'},  {7, '-', '6'},
    {8, 0xE8, '7'}, {9, '_', '8'},  {10, 0xE7, '9'}, {11, 0xE0, '0'}, {16, 'a', 'A'}, {17, 'z', 'Z'},
    {30, 'q', 'Q'}, {44, 'w', 'W'}, {39, 'm', 'M'},  {50, ',', '?'},
};

int loadFrench(const char* device) {
  const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("error open %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  for (const FrenchKey& key : kFrench) {
    for (int table : {0, 1 << KG_SHIFT}) {
      const int ch = table == 0 ? key.plain : key.shifted;
      const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
      kbentry entry{};
      entry.kb_table = static_cast<unsigned char>(table);
      entry.kb_index = static_cast<unsigned char>(key.keycode);
      entry.kb_value = static_cast<unsigned short>(K(letter ? KT_LETTER : KT_LATIN, ch));
      if (ioctl(fd, KDSKBENT, &entry) != 0) {
        std::printf("error KDSKBENT %s key %d: %s\n", device, key.keycode, std::strerror(errno));
        close(fd);
        return 1;
      }
    }
  }
  close(fd);
  std::printf("fr\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "kbmode") == 0) return keyboardMode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "keymap-fr") == 0) return loadFrench(argv[2]);
  std::fprintf(stderr, "usage: %s kbmode|keymap-fr DEVICE\n", argv[0]);
  return 2;
}
