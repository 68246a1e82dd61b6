#include "lab/reference_mpfr.h"

#include <mpfr.h>

#include <cmath>
#include <limits>

namespace kaldo {

namespace {

constexpr double kEps = 0x1p-63;  // one ulp of a 64-bit significand, relative, at most
constexpr double kPowError = Reference::kPowUlps * kEps;
constexpr double kLogError = Reference::kLogUlps * kEps;
constexpr double kSqrtError = 0x1p-64;  // correctly rounded: half an ulp

}  // namespace

struct Reference::Numbers {
  mpfr_t p, exponent, t, u, value, scratch;
  Numbers() { mpfr_inits2(kPrecision, p, exponent, t, u, value, scratch, static_cast<mpfr_ptr>(nullptr)); }
  ~Numbers() { mpfr_clears(p, exponent, t, u, value, scratch, static_cast<mpfr_ptr>(nullptr)); }

  // sqrt(ln(((d^c)^b)^a)) into `root`, operands a..d at d[o]..d[o+3]; gives
  // the relative error bound of the x87's root, 0 when it is exact (t = 0).
  double groupRoot(const CalcKernel::Operands& d, int o, mpfr_t root) {
    mpfr_set_ld(p, d[o + 3], MPFR_RNDN);  // every operand is exact in 128 bits
    for (int i = 2; i >= 0; --i) {
      mpfr_set_ld(exponent, d[o + i], MPFR_RNDN);
      mpfr_pow(p, p, exponent, MPFR_RNDN);
    }
    mpfr_log(scratch, p, MPFR_RNDN);
    mpfr_sqrt(root, scratch, MPFR_RNDN);
    const double logValue = mpfr_get_d(scratch, MPFR_RNDN);
    if (logValue == 0) return 0;  // a base of exactly 1: every power exactly 1, ln exactly 0
    const double a = static_cast<double>(d[o]), b = static_cast<double>(d[o + 1]);
    const double powerError = a * (b * kPowError + kPowError) + kPowError;
    return (powerError / std::fabs(logValue) + kLogError) / 2 + kSqrtError;
  }
};

Reference::Reference() : n_(std::make_unique<Numbers>()) {}
Reference::~Reference() = default;

Reference::Result Reference::evaluate(const CalcKernel::Operands& d) {
  Numbers& n = *n_;
  const double et = n.groupRoot(d, 0, n.t);
  const double eu = n.groupRoot(d, 4, n.u);
  mpfr_pow(n.value, n.u, n.t, MPFR_RNDN);
  Result r;
  r.value = mpfr_get_ld(n.value, MPFR_RNDN);
  // t = 0: powl(x, 0) is exactly 1; u = 0 (and t > 0): powl(0, t) is exactly 0.
  r.exact = mpfr_zero_p(n.t) || mpfr_zero_p(n.u);
  if (!r.exact) {
    const double t = mpfr_get_d(n.t, MPFR_RNDN), u = mpfr_get_d(n.u, MPFR_RNDN);
    r.derived = std::fabs(t * std::log(u)) * et + t * eu + kPowError;
    r.bound = kBoundFactor * r.derived;
  }
  lastExact_ = r.exact;
  lastValue_ = r.value;
  return r;
}

double Reference::relativeError(long double value) const {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (lastExact_) return value == lastValue_ && !std::signbit(value) ? 0 : kInfinity;
  if (!std::isfinite(value)) return kInfinity;
  Numbers& n = *n_;
  mpfr_set_ld(n.scratch, value, MPFR_RNDN);  // exact: 64 bits into 128
  mpfr_sub(n.scratch, n.scratch, n.value, MPFR_RNDN);
  mpfr_div(n.scratch, n.scratch, n.value, MPFR_RNDN);
  const double error = std::fabs(mpfr_get_d(n.scratch, MPFR_RNDN));
  return std::isnan(error) ? kInfinity : error;
}

bool Reference::agrees(long double value, const Result& r) const {
  const double error = relativeError(value);
  return r.exact ? error == 0 : error <= r.bound;
}

}  // namespace kaldo
