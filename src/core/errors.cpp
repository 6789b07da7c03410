#include "errors.hpp"

namespace mp {

bool print_if_exception(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception))
    return false;
  print_always(e.value());
  return true;
}

void raise_lookup_error(const std::string &message) {
  PyErr_SetObject(PyExc_LookupError, pystr(message).ptr());
  throw py::error_already_set();
}

} // namespace mp
