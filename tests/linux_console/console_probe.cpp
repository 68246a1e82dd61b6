// A small static helper for the guest of the Linux console test: reads what a
// virtual console's keyboard is set to, which busybox cannot tell.
//   console_probe kbmode DEVICE   prints raw, xlate, mediumraw, unicode or off
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "kbmode") == 0) return keyboardMode(argv[2]);
  std::fprintf(stderr, "usage: %s kbmode DEVICE\n", argv[0]);
  return 2;
}
