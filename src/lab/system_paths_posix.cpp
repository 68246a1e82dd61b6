/*
 * Reads a file through plain read calls until its end or the limit; readTrimmed strips that text,
 * so an unreadable file and a blank one both give an empty string.
 */
#include "lab/system_paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace kaldo {

std::string readSmallFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() >= limit) break;
  }
  close(fd);
  return text;
}

std::string readTrimmed(const std::string& path) {
  const std::string text = readSmallFile(path, 4096);
  const std::size_t begin = text.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return {};
  // Cannot be npos, since begin found a character: " 42\n" gives begin 1, end 2 and a length of 2.
  const std::size_t end = text.find_last_not_of(" \t\n\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace kaldo
