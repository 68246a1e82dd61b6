// One record of a verifying run as a list of fields, before it is written in
// either of its two forms (doc/records.md): a logfmt line for the system log,
// a JSON object for the result file. Both are made from this one list by
// record_encoding.h, so the two forms hold the same keys in the same order.
//
// A Record is a fixed buffer on the stack of whoever builds it: building one
// allocates nothing and takes no lock, so the run's thread may build one when
// a record is due. It is copied as bytes into the record log's queue.
//
// A field is a number (a JSON number; the text is made by the caller and must
// be one) or a text (any bytes; the encoders quote it). A text with no value
// is left out, never written empty. Two kinds of field are only markers, filled
// in by the writer thread when it writes the record: `dropped` (how many
// records the destination lost before this one) and the health fields (what
// the writer last read of the machine's health counters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kaldo {

class Record {
 public:
  // The fields' bytes; a field that does not fit is left out and counted.
  static constexpr std::size_t kBytes = 1024;

  enum class Type : std::uint8_t {
    Number,
    Text,
    Dropped,  // marker: the writer puts the destination's count of lost records here
    Health,   // marker: the writer puts the health fields it has here (none, or several)
  };
  struct Field {
    Type type;
    std::string_view key;
    std::string_view value;
  };

  Record() = default;
  // A record of `event`: the event field comes first.
  explicit Record(std::string_view event) { text("event", event); }

  void text(std::string_view key, std::string_view value);
  void number(std::string_view key, std::uint64_t value);
  void signedNumber(std::string_view key, std::int64_t value);
  // A number with `decimals` digits after the point; left out when not finite.
  void decimal(std::string_view key, double value, int decimals);
  // C99 hexadecimal float of the long double, exact to the bit ("%La"): a text.
  void hexFloat(std::string_view key, long double value);
  // A field of `type` whose value is already written (a number's text, say).
  void add(Type type, std::string_view key, std::string_view value);
  void marker(Type type, std::string_view key) { add(type, key, {}); }

  // Calls f(const Field&) for every field, in order.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t at = 0; at < size_;) {
      const Field field = fieldAt(at);
      f(field);
      at += 4 + field.key.size() + field.value.size();
    }
  }
  // The value of the first field named `key`, empty when there is none.
  std::string_view find(std::string_view key) const;
  // Fields that did not fit in kBytes and were left out.
  int leftOut() const { return leftOut_; }
  bool empty() const { return size_ == 0; }

  // The raw form, for copying into the queue and back.
  std::size_t rawSize() const { return size_; }
  const char* raw() const { return bytes_; }
  bool assignRaw(const char* bytes, std::size_t size, int leftOut);

 private:
  Field fieldAt(std::size_t at) const;

  char bytes_[kBytes];
  std::size_t size_ = 0;
  int leftOut_ = 0;
};

}  // namespace kaldo
