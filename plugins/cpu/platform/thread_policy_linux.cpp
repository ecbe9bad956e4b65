#include "thread_policy.h"

#include <sched.h>

// Linux has no affinity-tag, QoS-class or precedence policy. Threads are not
// pinned: the scheduler places them.
namespace orv::rt::platform {

namespace {
constexpr int kNotSupported = 46;
}

int requestAffinityTag(int) { return kNotSupported; }

void requestUserInitiatedQos() {}

void requestPrecedence(int) {}

int currentProcessor() { return sched_getcpu(); }

}  // namespace orv::rt::platform
