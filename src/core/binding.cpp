#include "binding.hpp"

namespace mp {

void bind_class(py::module_ &m, const char *module, const char *name) {
  m.attr(name) = py::module_::import(module).attr(name);
}

void bind_module(py::module_ &m, const char *module, const char *as) {
  m.attr(as) = py::module_::import(module);
}

// The module as sys.modules holds it: a lookup there, not a call of the
// import machinery (whose locks and hooks cost more than the lookup of the
// class itself); a module not imported yet is imported.
py::object bound(const char *module, const char *name) {
  PyObject *loaded = PyImport_GetModule(py::str(module).ptr()); // new reference or NULL
  if (loaded == nullptr) {
    if (PyErr_Occurred())
      throw py::error_already_set();
    return py::module_::import(module).attr(name);
  }
  return py::reinterpret_steal<py::object>(loaded).attr(name);
}

} // namespace mp
