// updatinglogs: placeholder until the module's operations are built.
#include "mpcore.hpp"

namespace py = pybind11;

PYBIND11_MODULE(ledger, m) { mp::new_class(m, "updatinglogs"); }
