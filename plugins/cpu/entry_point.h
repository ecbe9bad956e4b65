#pragma once

#include "cpu_log.h"

#include <exception>

namespace orv::rt {

// Runs the body of an exported C function. No C++ exception may cross the
// plugin boundary: a failure (the runtime that cannot be built, exhausted
// memory) becomes the given status with an error line.
template <typename Body>
int guarded(int failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    try {
      CPU_ERROR("internal failure: {}", error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      CPU_ERROR("internal failure");
    } catch (...) {
    }
  }
  return failure;
}

}  // namespace orv::rt
