// The queue that hands bytes to another process without blocking, on a pipe
// whose reader the test controls: what does not fit waits, the capacity is
// never passed, the drain gives up in time, a reader that goes away closes it.
#include "platform/output_queue_posix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kaldo {
namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
      fcntl(write, F_SETFL, O_NONBLOCK);
      fcntl(write, F_SETPIPE_SZ, 4096);  // small, so the tests fill it fast
    }
    signal(SIGPIPE, SIG_IGN);
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  std::string readAll() {
    std::string got;
    char buffer[4096];
    fcntl(read, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
};

TEST(OutputQueuePosix, WhatTheReaderCannotTakeWaitsAndGoesOutInOrderLater) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 64 * 1024);
  const std::string first(10000, 'a'), second(3000, 'b');
  EXPECT_TRUE(queue.offer(first));
  EXPECT_FALSE(queue.empty()) << "a 4 KiB pipe took 10000 bytes";
  EXPECT_TRUE(queue.offer(second));
  std::string got = pipe.readAll();
  while (!queue.pump()) got += pipe.readAll();
  got += pipe.readAll();
  EXPECT_EQ(got, first + second);
  EXPECT_TRUE(queue.empty());
}

TEST(OutputQueuePosix, AppendQueuesWithoutWritingForALaterPump) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 8192);
  EXPECT_TRUE(queue.append("frame one "));
  EXPECT_TRUE(queue.append("frame two"));
  EXPECT_EQ(pipe.readAll(), "") << "nothing written before the pump";
  EXPECT_FALSE(queue.append(std::string(8192, 'x'))) << "past the capacity";
  EXPECT_TRUE(queue.pump());
  EXPECT_EQ(pipe.readAll(), "frame one frame two");
}

TEST(OutputQueuePosix, RefusesWhatWouldPassTheCapacityAndKeepsWhatItHas) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 8192);
  EXPECT_TRUE(queue.offer(std::string(8000, 'a')));
  EXPECT_FALSE(queue.offer(std::string(8000, 'b')));  // the pipe holds 4 KiB, the queue the rest
  EXPECT_LE(queue.pending(), 8192u);
  while (!queue.pump()) pipe.readAll();
  EXPECT_TRUE(queue.offer(std::string(100, 'c')));
}

TEST(OutputQueuePosix, TheDrainGivesUpOnAReaderThatTakesNothing) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 64 * 1024);
  ASSERT_TRUE(queue.offer(std::string(20000, 'a')));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.drain(200));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.15);
  EXPECT_LT(seconds, 30.0);  // bounded; the exact time is the machine's
  EXPECT_TRUE(queue.open());
}

TEST(OutputQueuePosix, AReaderThatGoesAwayClosesTheQueue) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 64 * 1024);
  close(pipe.read);
  pipe.read = -1;
  queue.offer("lost");
  EXPECT_FALSE(queue.open());
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.offer("more"));
}

}  // namespace
}  // namespace kaldo
