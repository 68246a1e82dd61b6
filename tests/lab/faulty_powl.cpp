// Preloaded into kaldo by the end-to-end tests of --verify, it stands in for a
// machine whose floating-point unit errs. KALDO_FAULT chooses how:
//
//   (unset)  every third powl comes back off by a factor 1 + 2^-40, so that two
//            evaluations of one calculation meet different faults;
//   once     one powl in about a thousand one unit too high in the last place
//            (the thousandth call of each thread, then at random intervals
//            averaging a thousand): a fault that does not repeat and is below
//            a double's rounding;
//   factor   every powl off by a factor 1 + 2^-30, every time, on every CPU;
//   window   powl gives 0 for exponents in [KALDO_FAULT_LOW, KALDO_FAULT_HIGH)
//            (default [3, 3.25)), every time, on every CPU;
//   cpu      every powl one unit too high in the last place on the CPU
//            KALDO_FAULT_CPU alone (read through sched_getcpu), every time.
#include <dlfcn.h>
#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

enum class Fault { Third, Once, Factor, Window, Cpu };

struct Setting {
  Fault fault = Fault::Third;
  long double low = 3, high = 3.25L;
  int cpu = -1;
};

Setting readSetting() {
  Setting s;
  const char* fault = std::getenv("KALDO_FAULT");
  if (!fault || !*fault) return s;
  if (std::strcmp(fault, "once") == 0) s.fault = Fault::Once;
  else if (std::strcmp(fault, "factor") == 0) s.fault = Fault::Factor;
  else if (std::strcmp(fault, "window") == 0) s.fault = Fault::Window;
  else if (std::strcmp(fault, "cpu") == 0) s.fault = Fault::Cpu;
  if (const char* low = std::getenv("KALDO_FAULT_LOW")) s.low = std::strtold(low, nullptr);
  if (const char* high = std::getenv("KALDO_FAULT_HIGH")) s.high = std::strtold(high, nullptr);
  if (const char* cpu = std::getenv("KALDO_FAULT_CPU")) s.cpu = std::atoi(cpu);
  return s;
}

}  // namespace

extern "C" long double powl(long double x, long double y) {
  using Powl = long double (*)(long double, long double);
  static const auto real = reinterpret_cast<Powl>(dlsym(RTLD_NEXT, "powl"));
  static const Setting setting = readSetting();
  const long double value = real(x, y);
  switch (setting.fault) {
    case Fault::Third: {
      static unsigned long calls = 0;
      return ++calls % 3 == 0 ? value * (1 + 0x1p-40L) : value;
    }
    case Fault::Once: {
      // Per thread, so that the run's and the checker's calls do not share a rhythm.
      thread_local unsigned long next = 1000;
      thread_local unsigned state = 12345;
      if (--next != 0) return value;
      state = state * 1103515245u + 12345u;
      next = 500 + (state >> 16) % 1000;
      return std::nextafter(value, HUGE_VALL);
    }
    case Fault::Factor: return value * (1 + 0x1p-30L);
    case Fault::Window: return y >= setting.low && y < setting.high ? 0 : value;
    case Fault::Cpu: return sched_getcpu() == setting.cpu ? std::nextafter(value, HUGE_VALL) : value;
  }
  return value;
}
