#include "pyclass.hpp"

#include <string>

namespace mp {

py::object new_class(py::module_ &m, const char *name, const char *doc) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__doc__"] = doc == nullptr ? py::object(py::none()) : py::object(py::str(doc));
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  py::object cls = type(name,
                        py::make_tuple(py::reinterpret_borrow<py::object>(
                            reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                        ns);
  m.attr(name) = cls;
  return cls;
}

void bind_class(py::module_ &m, const char *module, const char *name) {
  m.attr(name) = py::module_::import(module).attr(name);
}

void bind_module(py::module_ &m, const char *module, const char *as) {
  m.attr(as) = py::module_::import(module);
}

std::vector<py::object> unpack(py::handle values, size_t count) {
  std::vector<py::object> items;
  for (py::handle item : values) {
    if (items.size() == count)
      throw py::value_error("too many values to unpack (expected " + std::to_string(count) + ")");
    items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (items.size() < count)
    throw py::value_error("not enough values to unpack (expected " + std::to_string(count) +
                          ", got " + std::to_string(items.size()) + ")");
  return items;
}

py::object bound(const char *module, const char *name) {
  return py::module_::import(module).attr(name);
}

} // namespace mp
