// The expression evaluated without the floating-point unit: MPFR, in 128-bit
// binary arithmetic with each operation correctly rounded, so its error is far
// below the x87's 64-bit significand. A fault that every core shares (a wrong
// microcode, a wrong library) shows here and in no comparison between cores.
//
// The x87 value is compared with the reference within a bound of its relative
// error that depends on the operands, derived here by first-order propagation
// of the library's own errors through the nesting (README, "A run that checks
// itself"). With eps = 2^-63 (one unit in the last place of a 64-bit
// significand, relative, at most), glibc's documented maximum errors for
// x86-64 long double (powl 1 ulp, logl 1 ulp; sqrtl is correctly rounded,
// half an ulp, 2^-64):
//
//   p1 = d^c, p2 = p1^b, p3 = p2^a       e3 = a*(b*ep + ep) + ep, ep = 1*eps
//   L  = ln p3                           absolute error e3, plus el*|L|
//   t  = sqrt(L)                         et = (e3/|L| + el)/2 + 2^-64
//   value = u^t                          derived = |t ln u|*et + t*eu + ep
//
// (a power's relative error e becomes b*e under the exponent b; ln turns a
// relative error into an absolute one; u^t turns relative errors in t and u
// into |t ln u| and t times them). The amplification is the operands' own:
// ln p near 0 (a base near 1) and |ln value| up to about 190 widen it. Exact
// cases are exact: a base of exactly 1 gives t = 0 and the value exactly 1;
// u = 0 gives exactly 0. The bound used is kBoundFactor times the derived one:
// measured on 10^8 operand sets (bench/reference_bound_main.cpp) the largest
// error seen was well below the derived bound, so the factor keeps a margin of
// more than four over it (README for the figures).
//
// Not thread-safe: one Reference per thread (the checker's).
#pragma once

#include <memory>

#include "workload/calc_kernel.h"

namespace kaldo {

class Reference {
 public:
  static constexpr long kPrecision = 128;    // bits of every MPFR number
  static constexpr double kPowUlps = 1;      // glibc: powl, x86-64 long double
  static constexpr double kLogUlps = 1;      // glibc: logl
  static constexpr double kBoundFactor = 8;  // the bound used over the derived one

  struct Result {
    long double value = 0;  // the reference rounded to the x87 format
    bool exact = false;     // the x87 evaluation gives exactly `value`
    double derived = 0;     // the derived bound of the relative error (0 when exact)
    double bound = 0;       // the bound used: kBoundFactor * derived
  };

  Reference();
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // The expression on `d`, with its bound. Tens of microseconds.
  Result evaluate(const CalcKernel::Operands& d);
  // |value - reference| / |reference| against the last evaluate(), computed in
  // MPFR; 0 or infinity in an exact case; infinity for a NaN or an infinity.
  double relativeError(long double value) const;
  // Whether `value` is within the bound of the last evaluate(), whose result is `r`.
  bool agrees(long double value, const Result& r) const;

 private:
  struct Numbers;
  std::unique_ptr<Numbers> n_;
  bool lastExact_ = false;
  long double lastValue_ = 0;
};

}  // namespace kaldo
