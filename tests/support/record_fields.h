// Reads the fields of a logfmt record line as doc/records.md defines them
// (split on blanks outside quotes, quoted values unquoted), for the tests of
// the records.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kaldo {

// Every key and value of `line`, in order; a malformed line gives what came
// before the fault.
inline std::vector<std::pair<std::string, std::string>> recordFields(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t equals = line.find('=', at);
    if (equals == std::string::npos) break;
    std::string key = line.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (at < line.size() && line[at] == '"') {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\' || at + 1 >= line.size()) {
          value += line[at];
          continue;
        }
        const char e = line[++at];
        if (e == 'n') value += '\n';
        else if (e == 't') value += '\t';
        else if (e == 'x' && at + 2 < line.size()) {
          value += static_cast<char>(std::stoi(line.substr(at + 1, 2), nullptr, 16));
          at += 2;
        } else value += e;
      }
      ++at;  // the closing quote
    } else {
      const std::size_t end = line.find(' ', at);
      value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? line.size() : end;
    }
    fields.emplace_back(std::move(key), std::move(value));
    if (at < line.size() && line[at] == ' ') ++at;
  }
  return fields;
}

// The value of `key` in `line`, or "<none>" when the line has no such field.
inline std::string recordField(const std::string& line, const std::string& key) {
  for (auto& [k, v] : recordFields(line))
    if (k == key) return v;
  return "<none>";
}

// The keys of `line`, in order.
inline std::vector<std::string> recordKeys(const std::string& line) {
  std::vector<std::string> keys;
  for (auto& field : recordFields(line)) keys.push_back(field.first);
  return keys;
}

// The lines whose event field is `event`.
inline std::vector<std::string> recordsOf(const std::vector<std::string>& lines, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (recordField(line, "event") == event) out.push_back(line);
  return out;
}

}  // namespace kaldo
