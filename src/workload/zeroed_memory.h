// Where the program's two arrays come from: `results` and the memory block,
// taken once at program start and every element 0.
//
// A link seam: zeroed_memory.cpp, the program's own definition, asks the C
// library; a test build links a definition of its own in place of that file to
// make one of the allocations fail, so the out-of-memory path can be reached.
// Nothing else lives in that file, so the two never meet in one link.
#pragma once

#include <cstddef>

namespace kaldo {

// `count` doubles, all 0; nullptr when the memory cannot be had.
double* allocateZeroed(std::size_t count);
// Gives back what allocateZeroed gave (nullptr does nothing).
void releaseZeroed(double* cells);

}  // namespace kaldo
