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

// The processor the calling thread runs on, or -1 where the platform does
// not tell. Cheap enough for a polling loop to ask now and then.
int currentProcessor();

}  // namespace orv::rt::platform
