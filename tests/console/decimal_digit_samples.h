// The four kinds of values the sixteen-digit conversion is checked on, each a
// reproducible stream of finite positive doubles from a seed.
#pragma once

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "workload/calc_kernel.h"

namespace kaldo::digit_samples {

enum class Kind { KernelResults, RandomBits, LogUniform, NextToTies };

inline const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::KernelResults: return "kernel results";
    case Kind::RandomBits: return "random bit patterns";
    case Kind::LogUniform: return "log-uniform values";
    case Kind::NextToTies: return "values next to ties";
  }
  return "?";
}

// The kind's name as a test name takes it: every blank an underscore.
inline std::string identifierOf(Kind kind) {
  std::string name = nameOf(kind);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

constexpr std::uint64_t kPowerOf2_52 = std::uint64_t{1} << 52;

// A value exactly halfway between two sixteen-digit decimals: N + 1/2 for a
// sixteen-digit N below 2^52 (the only doubles that are such ties).
inline double exactTie(std::mt19937_64& rng) {
  const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(1000000000000000u, kPowerOf2_52 - 1)(rng);
  return static_cast<double>(n) + 0.5;
}

class Stream {
 public:
  Stream(Kind kind, std::uint64_t seed) : kind_(kind), rng_(seed) {
    kernel_.reseed(static_cast<float>(seed % 86400) + 0.25f);
  }

  double next() {
    for (;;) {
      const double v = candidate();
      if (std::isfinite(v) && v > 0) return v;
    }
  }

 private:
  double candidate() {
    switch (kind_) {
      case Kind::KernelResults: return kernel_.calculate();
      case Kind::RandomBits: return std::bit_cast<double>(rng_() >> 1);
      case Kind::LogUniform: return std::exp2(std::uniform_real_distribution<double>(-1074.0, 1024.0)(rng_));
      case Kind::NextToTies: return nextToTie();
    }
    return 0;
  }

  // Exact ties, their neighbours, and the doubles nearest to halfway points
  // over the whole range of magnitudes.
  double nextToTie() {
    switch (count_++ % 4) {
      case 0: return exactTie(rng_);
      case 1: return std::nextafter(exactTie(rng_), 0.0);
      case 2: return std::nextafter(exactTie(rng_), 1e300);
      default: {
        const std::uint64_t d = std::uniform_int_distribution<std::uint64_t>(1000000000000000u, 9999999999999999u)(rng_);
        const int exponent = std::uniform_int_distribution<int>(-330, 290)(rng_);
        char text[48];
        std::snprintf(text, sizeof text, "%llu5e%d", static_cast<unsigned long long>(d), exponent);
        return std::strtod(text, nullptr);
      }
    }
  }

  Kind kind_;
  std::mt19937_64 rng_;
  CalcKernel kernel_;
  std::uint64_t count_ = 0;
};

}  // namespace kaldo::digit_samples
