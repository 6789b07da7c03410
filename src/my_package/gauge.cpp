// AttributeValidator: placeholder until the module's operations are built.
#include "mpcore.hpp"

namespace py = pybind11;

PYBIND11_MODULE(gauge, m) { mp::new_class(m, "AttributeValidator"); }
