/*
 * Runs three kernels (an empty one, a triad and a barrier-based block reduction) on PoCL's CPU
 * device through OpenCL and returns the median microseconds per launch. open() builds an object
 * whose init() finds the device, compiles the kernel source and creates the kernels; each
 * benchmark method then wraps the caller's arrays in buffers, sets the arguments and hands the
 * kernel to one shared timing loop. All launches go through a single queue that is drained after
 * each one. Built without ORV_BENCH_WITH_OPENCL, only an open() that returns null with a reason
 * remains.
 */
#include "pocl.h"

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef ORV_BENCH_WITH_OPENCL
// Has to precede cl.h, which reads it to choose the API version it declares; clCreateCommandQueue
// is deprecated from 2.0 on.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

namespace {

// block_reduce needs a width that is a power of two and at least 2. At 64 the steps are 32, 16, 8,
// 4 and 2, so with the barrier after loading each work-item waits 6 times, and the last addition,
// sums[0] + sums[1], needs no further barrier.
const char* const kSource = R"CL(
__kernel void empty(void) {}

__kernel void triad(__global float* a, __global const float* b, __global const float* c, float s) {
    size_t i = get_global_id(0);
    a[i] = b[i] + s * c[i];
}

__kernel void block_reduce(__global const float* in, __global float* out, __local float* sums) {
    size_t x = get_local_id(0), width = get_local_size(0), block = get_group_id(0);
    sums[x] = in[block * width + x];
    barrier(CLK_LOCAL_MEM_FENCE);
    for (size_t step = width / 2; step > 1; step /= 2) {
        if (x < step) sums[x] += sums[x + step];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (x == 0) out[block] = sums[0] + sums[1];
}
)CL";

class OpenClPocl final : public Pocl {
 public:
  // Also runs after an init() that stopped halfway, hence the null checks.
  ~OpenClPocl() override {
    for (cl_kernel k : {empty_, triad_, reduce_})
      if (k) clReleaseKernel(k);
    if (program_) clReleaseProgram(program_);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
  }

  bool init(std::string* why) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return fail(why, "no OpenCL platform");
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (cl_platform_id platform : platforms) {
      // Zeroed and passed one byte short, so the name is terminated whatever the call writes.
      char name[256] = {};
      clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
      if (std::string(name).find("Portable Computing Language") == std::string::npos) continue;
      // A matching platform without a CPU device leaves device_ null, and the search goes on.
      if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device_, nullptr) == CL_SUCCESS) break;
    }
    if (!device_) return fail(why, "not installed");
    cl_int status = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) return fail(why, "no context");
    queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    if (status != CL_SUCCESS) return fail(why, "no queue");
    const char* source = kSource;
    program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &status);
    if (status != CL_SUCCESS || clBuildProgram(program_, 1, &device_, "", nullptr, nullptr) != CL_SUCCESS)
      return fail(why, "kernels do not build");
    empty_ = clCreateKernel(program_, "empty", &status);
    triad_ = clCreateKernel(program_, "triad", &status);
    reduce_ = clCreateKernel(program_, "block_reduce", &status);
    if (!empty_ || !triad_ || !reduce_) return fail(why, "kernels missing");
    return true;
  }

  double empty(int repetitions, std::uint32_t groups, std::uint32_t width) override {
    // Widened before multiplying so the product cannot wrap at 32 bits; 8 groups of width 32 give
    // 256 work-items.
    const size_t global = size_t{groups} * width, local = width;
    return time(repetitions, empty_, 1, &global, &local);
  }

  double triad(int repetitions, float* a, const float* b, const float* c, float s, std::int64_t n) override {
    const size_t bytes = static_cast<size_t>(n) * sizeof(float);
    cl_mem buffers[3] = {wrap(a, bytes), wrap(const_cast<float*>(b), bytes), wrap(const_cast<float*>(c), bytes)};
    for (cl_uint i = 0; i < 3; ++i) clSetKernelArg(triad_, i, sizeof(cl_mem), &buffers[i]);
    clSetKernelArg(triad_, 3, sizeof s, &s);
    const size_t global = static_cast<size_t>(n);
    // The null local size leaves the work-group size to the OpenCL implementation.
    double us = time(repetitions, triad_, 1, &global, nullptr);
    sync(buffers[0], a, bytes);
    for (cl_mem m : buffers) clReleaseMemObject(m);
    return us;
  }

  double blockReduce(int repetitions, const float* in, float* out, std::int64_t n, std::uint32_t width) override {
    const size_t groups = static_cast<size_t>(n) / width;
    cl_mem buffers[2] = {wrap(const_cast<float*>(in), static_cast<size_t>(n) * sizeof(float)),
                         wrap(out, groups * sizeof(float))};
    for (cl_uint i = 0; i < 2; ++i) clSetKernelArg(reduce_, i, sizeof(cl_mem), &buffers[i]);
    // A null value with a size reserves local memory: width floats for each work-group.
    clSetKernelArg(reduce_, 2, width * sizeof(float), nullptr);
    const size_t global = groups * width, local = width;
    double us = time(repetitions, reduce_, 1, &global, &local);
    sync(buffers[1], out, groups * sizeof(float));
    for (cl_mem m : buffers) clReleaseMemObject(m);
    return us;
  }

 private:
  static bool fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }

  // The buffer uses the host array as its storage, so the array must outlive it. The const_casts
  // in the callers rely on the kernels only reading those inputs.
  cl_mem wrap(void* host, size_t bytes) {
    return clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes, host, nullptr);
  }

  // Makes the device's writes visible in the host array.
  void sync(cl_mem buffer, void* host, size_t bytes) {
    // The blocking read returns once the data is in place, and callers do it after timing, so it
    // adds nothing to the figure.
    clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr);
  }

  // Needs at least one repetition. A sample spans enqueue to clFinish, thus the whole launch; any
  // failure gives -1, which callers take as no figure. With 20 repetitions, 3 warm-up runs come
  // first and the result is sorted sample 10.
  double time(int repetitions, cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local) {
    auto once = [&] {
      return clEnqueueNDRangeKernel(queue_, kernel, dims, nullptr, global, local, 0, nullptr, nullptr) == CL_SUCCESS &&
             clFinish(queue_) == CL_SUCCESS;
    };
    for (int i = 0; i < repetitions / 10 + 1; ++i)
      if (!once()) return -1;  // warm-up, and the first run compiles the work-group function
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!once()) return -1;
      samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  }

  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  cl_kernel empty_ = nullptr, triad_ = nullptr, reduce_ = nullptr;
};

}  // namespace

std::unique_ptr<Pocl> Pocl::open(std::string* why) {
  auto pocl = std::make_unique<OpenClPocl>();
  // On failure the partly set up object is destroyed here, and why holds the reason; on success
  // why is left untouched.
  if (!pocl->init(why)) return nullptr;
  return pocl;
}

#else

std::unique_ptr<Pocl> Pocl::open(std::string* why) {
  *why = "not built (no OpenCL found at configure time)";
  return nullptr;
}

#endif
