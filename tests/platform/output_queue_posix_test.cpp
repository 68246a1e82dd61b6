// The queue that hands bytes to another process without blocking, on a pipe
// whose reader the test controls: what does not fit waits, the capacity is
// never passed, the drain gives up in time, a reader that goes away closes it.
#include "platform/output_queue_posix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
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
  // Takes at most `count` bytes, as a reader that lags behind.
  std::string readSome(std::size_t count) {
    std::string got(count, '\0');
    fcntl(read, F_SETFL, O_NONBLOCK);
    const ssize_t n = count > 0 ? ::read(read, got.data(), count) : 0;
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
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

// Bytes that tell their place: any byte repeated, lost or moved shows.
std::string numbered(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; text.size() < count; ++i) text += std::to_string(i) + ',';
  text.resize(count);
  return text;
}

// A reader that lags behind makes the queue move what waits to the front of
// its buffer (the buffer would pass its capacity otherwise): every byte still
// goes out once and in order.
TEST(OutputQueuePosix, BehindAReaderThatLagsEveryByteGoesOutOnceAndInOrder) {
  {
    // Exactly the step that compacts: 4 KiB of 12 sent, then 6 more that fit
    // only once the sent part is dropped from the buffer.
    Pipe pipe;
    OutputQueue queue(pipe.write, 16 * 1024);
    const std::string all = numbered(0, 18 * 1024);
    ASSERT_TRUE(queue.offer(all.substr(0, 12 * 1024)));
    ASSERT_EQ(queue.pending(), 8u * 1024) << "the pipe took other than 4 KiB";
    std::string got = pipe.readAll();
    ASSERT_TRUE(queue.append(all.substr(12 * 1024)));
    while (!queue.pump()) got += pipe.readAll();
    got += pipe.readAll();
    EXPECT_TRUE(got == all) << "got " << got.size() << " bytes of " << all.size();
  }
  // Many rounds of offers and appends of every size against a reader that
  // takes less than is written, often far behind.
  Pipe pipe;
  OutputQueue queue(pipe.write, 16 * 1024);
  std::mt19937 random(7);
  std::string sent, got;
  for (int round = 0; round < 5000; ++round) {
    const std::size_t size = 1 + random() % 6000;
    const std::string chunk = numbered(sent.size(), size);
    const bool offered = round % 3 == 0 ? queue.append(chunk) : queue.offer(chunk);
    if (offered) sent += chunk;
    got += pipe.readSome(random() % 5000);
    if (round % 97 == 0) queue.pump();
  }
  while (!queue.pump()) got += pipe.readAll();
  got += pipe.readAll();
  ASSERT_GT(sent.size(), 1000000u);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the bytes differ from byte " << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
}

// The room is measured after the reader's progress is taken in: bytes that
// fit once the descriptor has taken what waits are not refused.
TEST(OutputQueuePosix, BytesThatFitOnceWhatWaitsHasGoneAreTaken) {
  Pipe pipe;
  OutputQueue queue(pipe.write, 8 * 1024);
  const std::string first = numbered(0, 8 * 1024);
  ASSERT_TRUE(queue.offer(first));
  ASSERT_EQ(queue.pending(), 4u * 1024);
  std::string got = pipe.readAll();  // the reader takes 4 KiB: the rest fits the pipe now
  const std::string second = numbered(first.size(), 6 * 1024);
  EXPECT_TRUE(queue.offer(second)) << "refused bytes that fit behind what the pipe could take";
  while (!queue.pump()) got += pipe.readAll();
  got += pipe.readAll();
  EXPECT_TRUE(got == first + second);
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
