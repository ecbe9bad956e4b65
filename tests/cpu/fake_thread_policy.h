#pragma once

#include <atomic>

namespace orv_test {
// What the fake affinity request answers; 46 means "not supported".
extern std::atomic<int> fake_affinity_result;
extern std::atomic<int> fake_qos_calls;
extern std::atomic<int> fake_precedence_calls;
}  // namespace orv_test
