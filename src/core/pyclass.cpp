#include "pyclass.hpp"

#include "text.hpp"

#include <string>

namespace mp {

// pybind11 raises a C++ error (py::value_error and the like) with its
// message decoded as strict UTF-8; a message naming a file whose name is not
// UTF-8 would arrive empty. The message is decoded with the bytes escaped.
static void raise_with_readable_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const py::builtin_exception &e) {
    std::string message = e.what();
    if (is_valid_utf8(message))
      throw;
    e.set_error(); // for the Python type of the error
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_SetObject(type, py::str(readable_text(message)).ptr());
    Py_XDECREF(type);
  }
}

py::object new_class(py::module_ &m, const char *name, const char *doc) {
  py::register_local_exception_translator(&raise_with_readable_message);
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

} // namespace mp
