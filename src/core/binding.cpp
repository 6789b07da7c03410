#include "binding.hpp"

#include <unordered_map>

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

const std::vector<py::object> &interned_texts(const char *const *texts, size_t count) {
  // Keyed by the table's address: tables live as long as the module. Used
  // under the interpreter's lock only. Never destroyed: its strs must not be
  // released after the interpreter has finished.
  static auto *const made = new std::unordered_map<const void *, std::vector<py::object>>();
  auto found = made->find(texts);
  if (found != made->end())
    return found->second;
  std::vector<py::object> interned;
  for (size_t i = 0; i < count; ++i) {
    PyObject *text = PyUnicode_InternFromString(texts[i]);
    if (text == nullptr)
      throw py::error_already_set();
    interned.push_back(py::reinterpret_steal<py::object>(text));
  }
  return made->emplace(texts, std::move(interned)).first->second;
}

} // namespace mp
