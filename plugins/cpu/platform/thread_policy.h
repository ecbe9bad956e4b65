#pragma once

namespace orv::rt::platform {

// Asks the OS to group the calling thread by affinity tag. Returns 0 on
// success, 46 when the platform has no such policy, else the OS's error code.
int requestAffinityTag(int tag);

// Asks for the user-initiated quality-of-service class on the calling thread;
// a no-op where no such class exists.
void requestUserInitiatedQos();

// Asks for the given precedence importance on the calling thread; the result
// is not reported. A no-op where no such policy exists.
void requestPrecedence(int importance);

}  // namespace orv::rt::platform
