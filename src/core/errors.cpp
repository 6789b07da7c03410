#include "errors.hpp"

namespace mp {

bool print_if_exception(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception))
    return false;
  print(e.value());
  return true;
}

} // namespace mp
