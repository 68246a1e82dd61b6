// Preloaded into kaldo by the end-to-end tests of --verify, it stands in for a
// machine whose floating-point unit errs now and then: every third powl comes
// back slightly off. The two evaluations of a checked calculation then meet
// different faults, as they would on a failing machine.
#include <dlfcn.h>

extern "C" long double powl(long double x, long double y) {
  using Powl = long double (*)(long double, long double);
  static const auto real = reinterpret_cast<Powl>(dlsym(RTLD_NEXT, "powl"));
  static unsigned long calls = 0;
  const long double value = real(x, y);
  return ++calls % 3 == 0 ? value * (1 + 0x1p-40L) : value;
}
