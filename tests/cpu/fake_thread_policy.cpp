// Stands in for the platform layer so both answers of the affinity request
// can be tested on any platform.
#include "fake_thread_policy.h"

#include "platform/thread_policy.h"

namespace orv_test {
std::atomic<int> fake_affinity_result{46};
std::atomic<int> fake_qos_calls{0};
std::atomic<int> fake_precedence_calls{0};
}  // namespace orv_test

namespace orv::rt::platform {

int requestAffinityTag(int) { return orv_test::fake_affinity_result.load(); }
void requestUserInitiatedQos() { ++orv_test::fake_qos_calls; }
void requestPrecedence(int importance) {
  if (importance == 32) ++orv_test::fake_precedence_calls;
}

int currentProcessor() { return -1; }

}  // namespace orv::rt::platform
