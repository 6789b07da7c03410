#include "binding.hpp"

namespace mp {

void bind_class(py::module_ &m, const char *module, const char *name) {
  m.attr(name) = py::module_::import(module).attr(name);
}

void bind_module(py::module_ &m, const char *module, const char *as) {
  m.attr(as) = py::module_::import(module);
}

py::object bound(const char *module, const char *name) {
  return py::module_::import(module).attr(name);
}

} // namespace mp
