// What the benchmark and the bare loop program (bare_loop_main.cpp) share in
// memory: the loop's count of calculations and the benchmark's stop flag.
#pragma once

#include <atomic>

namespace kaldo::bench {

// The count on a line of its own: reading it never disturbs the stop flag's.
struct BareLoopShared {
  alignas(64) std::atomic<long> count{0};
  alignas(64) std::atomic<bool> stop{false};
};

// The descriptor on which the program finds the shared memory.
constexpr int kBareLoopShareFd = 3;

}  // namespace kaldo::bench
