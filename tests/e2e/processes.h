// What the end-to-end tests read about processes from /proc, and a scratch
// directory that goes with a test.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kaldo {

// The fields of /proc/<pid>/stat after the command name, its state first; empty
// when there is no such process. The name may hold blanks and parentheses.
inline std::string statAfterName(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2);
}

// The state letter of a process (R, S, Z ...), or 0 when there is none.
inline char processState(pid_t pid) {
  const std::string text = statAfterName(pid);
  return text.empty() ? 0 : text[0];
}

inline bool processEnded(pid_t pid) {
  const char state = processState(pid);
  return state == 0 || state == 'Z';
}

// The first child of pid, 0 when it has none.
inline pid_t onlyChild(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// A file of /proc/<pid> as text ("comm", "cmdline" with its NULs as blanks), or
// the target of the link "exe"; empty when it cannot be read.
inline std::string procEntry(pid_t pid, const std::string& name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  if (name == "exe") {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A scratch directory that goes with the test.
struct ScratchDir {
  std::string path;
  // /tmp/PREFIX_XXXXXX
  explicit ScratchDir(const std::string& prefix = "kaldo_e2e") {
    std::string name = "/tmp/" + prefix + "_XXXXXX";
    path = mkdtemp(name.data()) ? name : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    std::ofstream(file(name)) << text;
    chmod(file(name).c_str(), mode);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace kaldo
