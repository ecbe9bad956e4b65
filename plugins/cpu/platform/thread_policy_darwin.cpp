/*
 * Passes scheduling hints to the Mach and pthread interfaces, each for the calling thread alone,
 * so a worker has to make these calls itself.
 */
#include "thread_policy.h"

#include <mach/mach.h>
#include <mach/thread_policy.h>
#include <pthread.h>
#include <pthread/qos.h>

namespace orv::rt::platform {

int requestAffinityTag(int tag) {
  thread_affinity_policy_data_t policy = {tag};
  return static_cast<int>(thread_policy_set(mach_thread_self(), THREAD_AFFINITY_POLICY,
                                            reinterpret_cast<thread_policy_t>(&policy), THREAD_AFFINITY_POLICY_COUNT));
}

void requestUserInitiatedQos() { pthread_set_qos_class_self_np(QOS_CLASS_USER_INITIATED, 0); }

void requestPrecedence(int importance) {
  thread_precedence_policy_data_t policy = {importance};
  thread_policy_set(mach_thread_self(), THREAD_PRECEDENCE_POLICY, reinterpret_cast<thread_policy_t>(&policy),
                    THREAD_PRECEDENCE_POLICY_COUNT);
}

// With -1 the thread pool finds no wait mark for the thread, so its idle workers poll without
// yielding to waiters.
int currentProcessor() { return -1; }

}  // namespace orv::rt::platform
