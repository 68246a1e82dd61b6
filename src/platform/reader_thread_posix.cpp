/*
 * Launches a callback on a std::thread owned by the caller.
 */
#include "platform/reader_thread_posix.h"

namespace kaldo {

// Join or detach the result before its destruction, which otherwise calls std::terminate.
std::thread startReaderThread(void (*entry)(void* context), void* context) { return std::thread(entry, context); }

}  // namespace kaldo
