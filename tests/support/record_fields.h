// Reads the key=value fields of a record line, for the tests of the records.
#pragma once

#include <string>
#include <vector>

namespace kaldo {

// The value of `key` in `line`, or "<none>" when the line has no such field.
inline std::string recordField(const std::string& line, const std::string& key) {
  const std::string probe = key + "=";
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = line.find(' ', at);
    const std::string item = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (item.compare(0, probe.size(), probe) == 0) return item.substr(probe.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "<none>";
}

// The lines whose event field is `event`.
inline std::vector<std::string> recordsOf(const std::vector<std::string>& lines, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (recordField(line, "event") == event) out.push_back(line);
  return out;
}

}  // namespace kaldo
