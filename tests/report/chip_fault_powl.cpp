// Preloaded into kaldo by the lab test, it stands in for a processor whose
// every core errs alike: every powl comes back off by a factor of 1 + 2^-62,
// a few units in the last place of the 80-bit result. A second evaluation on
// the same core, or on another core of the same chip, meets the same fault and
// agrees, and the fault is far below the reference's bound: only another
// machine's known-answer digest tells it.
#include <dlfcn.h>

extern "C" long double powl(long double x, long double y) {
  using Powl = long double (*)(long double, long double);
  static const auto real = reinterpret_cast<Powl>(dlsym(RTLD_NEXT, "powl"));
  return real(x, y) * (1 + 0x1p-62L);
}
