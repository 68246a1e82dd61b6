// Turns a hang into a failure: a test whose wait for a key could block for
// ever aborts with a message instead, after a generous time that no slow
// machine reaches in a sound run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kaldo {

class HangGuard {
 public:
  // Below the unit tests' CTest timeout, so the guard's message is what a hang shows.
  static constexpr std::chrono::seconds kLimit{90};

  explicit HangGuard(const char* what) : what_(what), thread_([this] { watch(); }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, kLimit, [this] { return done_; })) return;
    std::fprintf(stderr, "hang guard: %s has not ended after %lld s\n", what_,
                 static_cast<long long>(kLimit.count()));
    std::abort();
  }

  const char* what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kaldo
