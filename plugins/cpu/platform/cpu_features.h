#pragma once

namespace orv::rt::platform {

// Whether the processor reports the SME2 extension.
bool reportsSme2();

}  // namespace orv::rt::platform
