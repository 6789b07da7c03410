// Dtbaseconnect: placeholder until the module's operations are built.
#include "mpcore.hpp"

namespace py = pybind11;

PYBIND11_MODULE(pathkit, m) { mp::new_class(m, "Dtbaseconnect"); }
