// Linked in place of the program's own allocation seams (workload/zeroed_memory.cpp
// and platform/reader_thread_posix.cpp) into kaldo_failing_start, which is the
// shipped program otherwise: the allocation that KALDO_FAIL_AT names fails,
// so each of the three out-of-memory ends can be met in a real terminal.
//   results  the nine results doubles
//   block    the memory block's 32767 doubles
//   reader   the keyboard reader's thread
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/reader_thread_posix.h"
#include "run/run_driver.h"
#include "workload/memory_block.h"
#include "workload/zeroed_memory.h"

namespace kaldo {

namespace {

bool failing(const char* which) {
  const char* at = std::getenv("KALDO_FAIL_AT");
  return at != nullptr && std::strcmp(at, which) == 0;
}

}  // namespace

double* allocateZeroed(std::size_t count) {
  if (count == static_cast<std::size_t>(RunDriver::kResults) && failing("results")) return nullptr;
  if (count == static_cast<std::size_t>(MemoryBlock::kElements) && failing("block")) return nullptr;
  return static_cast<double*>(std::calloc(count, sizeof(double)));
}

void releaseZeroed(double* cells) { std::free(cells); }

std::thread startReaderThread(void (*entry)(void* context), void* context) {
  if (failing("reader")) throw std::system_error(EAGAIN, std::generic_category(), "no stack for the reader");
  return std::thread(entry, context);
}

}  // namespace kaldo
