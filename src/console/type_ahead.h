// The type-ahead: key texts typed and not yet polled, first in, first out.
// One producer (the keyboard side, on the reader thread) and one consumer
// (TextConsole::pollKey, on the run's thread); lock-free, never reorders.
// Bounded at kDepth keys: a key typed while it is full is dropped, as a PC's
// keyboard buffer drops it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "console/key_text.h"

namespace kaldo {

class TypeAhead {
 public:
  static constexpr std::uint32_t kDepth = 64;

  // Producer side. False when the queue was full and the key was dropped.
  bool push(KeyText key) {
    const auto tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kDepth) return false;
    slots_[tail % kDepth] = key;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. An entry may be an empty key text (a key that has none).
  std::optional<KeyText> pop() {
    const auto head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    KeyText key = slots_[head % kDepth];
    head_.store(head + 1, std::memory_order_release);
    return key;
  }

  bool empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::array<KeyText, kDepth> slots_{};
  std::atomic<std::uint32_t> head_{0};
  std::atomic<std::uint32_t> tail_{0};
};

}  // namespace kaldo
