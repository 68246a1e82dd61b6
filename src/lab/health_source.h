// What the machine's own error counters and sensors say, read beside the run:
// machine checks, EDAC memory errors, the highest temperature, the run CPU's
// clock frequency. Abstract so that the record log and the records are tested
// with a source of their own; the real one is HealthWatch (a sysfs tree).
//
// read() and appendFields() are called on the record log's writer thread only
// (the first read when it starts, then for every record that carries the
// health fields and at the end): no reading ever happens on the run's thread.
// uncorrected() may be read from any thread.
#pragma once

#include <cstdint>

#include "lab/record.h"

namespace kaldo {

class HealthSource {
 public:
  enum class Kind { MachineCheck, Edac };

  virtual ~HealthSource() = default;
  // Reads every counter and sensor anew; the first reading is the baseline.
  virtual void read() = 0;
  // The fields of the last reading (counts since the baseline), in the order
  // doc/records.md gives them; a field the machine does not have is left out.
  virtual void appendFields(Record& record) const = 0;
  // Uncorrected errors of `kind` seen since the baseline.
  virtual std::uint64_t uncorrected(Kind kind) const = 0;
  // Where the last new uncorrected error of `kind` was counted (a counter's
  // name, e.g. "mc0/csrow1"), into `out` of `size` bytes; empty when unknown.
  virtual void lastPlace(Kind kind, char* out, std::size_t size) const = 0;
};

}  // namespace kaldo
