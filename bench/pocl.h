#pragma once
// PoCL's CPU device through OpenCL, doing the benchmarks' work for comparison.
// Built only where OpenCL is found; at run time it needs the PoCL driver
// (Debian's pocl-opencl-icd).
#include <cstdint>
#include <memory>
#include <string>

class Pocl {
 public:
  // Null when PoCL's CPU device cannot be had; `why` then says why.
  static std::unique_ptr<Pocl> open(std::string* why);
  virtual ~Pocl() = default;

  // Median microseconds of `repetitions` runs, each enqueued and waited for;
  // negative when a run fails.
  virtual double empty(int repetitions, std::uint32_t groups, std::uint32_t width) = 0;
  // a = b + s * c over n floats; the arrays stay the caller's.
  virtual double triad(int repetitions, float* a, const float* b, const float* c, float s, std::int64_t n) = 0;
  // out[g] = the sum of in[g * width .. g * width + width - 1], a tree in
  // local memory with 6 barriers for width 64.
  virtual double blockReduce(int repetitions, const float* in, float* out, std::int64_t n, std::uint32_t width) = 0;
};
