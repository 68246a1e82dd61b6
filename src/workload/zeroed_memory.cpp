#include "workload/zeroed_memory.h"

#include <cstdlib>

namespace kaldo {

// calloc: every element 0, and a failure that can be reported rather than thrown.
double* allocateZeroed(std::size_t count) { return static_cast<double*>(std::calloc(count, sizeof(double))); }

void releaseZeroed(double* cells) { std::free(cells); }

}  // namespace kaldo
