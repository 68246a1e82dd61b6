// A 32-bit word one thread sleeps on and another wakes it through, with a
// timeout: Linux futexes. std::atomic::wait has no timeout, and the record
// log's writer must also wake by itself once a second. The timeout is the
// kernel's (relative, CLOCK_MONOTONIC), so a faked or jumping wall clock in
// the process does not move it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kaldo {

// Sleeps while `word` holds `seen`, at most `timeout`, or until wakeOne.
void waitWhile(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::milliseconds timeout);
// Wakes one thread sleeping in waitWhile on `word` (a system call).
void wakeOne(std::atomic<std::uint32_t>& word);

}  // namespace kaldo
