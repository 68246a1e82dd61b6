// Starts the keyboard reader's thread: the last memory the program's start
// needs (the thread's stack).
//
// A link seam, like workload/zeroed_memory.h: reader_thread_posix.cpp, the
// program's own definition, starts a std::thread; a test build links one of
// its own in place of that file to make the start fail.
#pragma once

#include <thread>

namespace kaldo {

// Runs entry(context) on a new thread. Throws std::system_error when no thread
// can be had, as std::thread does.
std::thread startReaderThread(void (*entry)(void* context), void* context);

}  // namespace kaldo
