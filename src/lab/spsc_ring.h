// A bounded lock-free queue from one thread to one other: the run's thread
// hands samples to the checker through one, the checker hands its findings
// back through another.
//
// push() copies the item into a free slot, or returns false when every slot is
// taken: it never waits, locks, allocates or makes a system call. Exactly one
// thread pushes and exactly one pops; which ones may change only while both
// are quiet (a thread's start or join orders it). Each side keeps its own
// copy of the other's index and reads the shared one only when its copy says
// full or empty, so a push into a queue with room touches the producer's
// cache lines alone.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kaldo {

template <typename T, std::size_t N>
class SpscRing {
  static_assert(N > 0 && (N & (N - 1)) == 0, "the slot count must be a power of two");

 public:
  static constexpr std::size_t kSlots = N;

  // Producer only. False when the queue is full; the item is not taken.
  bool push(const T& item) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tailSeen_ >= N) {
      tailSeen_ = tail_.load(std::memory_order_acquire);
      if (head - tailSeen_ >= N) return false;
    }
    slots_[head % N] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. False when the queue is empty.
  bool pop(T& out) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == headSeen_) {
      headSeen_ = head_.load(std::memory_order_acquire);
      if (tail == headSeen_) return false;
    }
    out = slots_[tail % N];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  // Each index on a line of its own beside the copy its owner keeps of the other.
  alignas(64) std::atomic<std::uint64_t> head_{0};  // next slot to fill: the producer's
  std::uint64_t tailSeen_ = 0;                       // the producer's copy of tail_
  alignas(64) std::atomic<std::uint64_t> tail_{0};  // next slot to take: the consumer's
  std::uint64_t headSeen_ = 0;                       // the consumer's copy of head_
  alignas(64) std::array<T, N> slots_{};
};

}  // namespace kaldo
