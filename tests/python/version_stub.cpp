// Stands in for the registration in the builds that only check the
// interpreter version at import; registration is never reached there.
#include "bindings.h"

namespace pyorvane {
void init_system_bindings(py::module_&) {}
}  // namespace pyorvane
