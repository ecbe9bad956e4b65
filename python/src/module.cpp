#include <pybind11/pybind11.h>

PYBIND11_MODULE(liborvane, m) { m.doc() = "Orvane compute runtime"; }
