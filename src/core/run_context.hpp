// What a run sets for every module of the package while it lasts: whether
// detail lines print, what may be reused, how many status calls go side by
// side. Each is a ContextVar kept in the package's namespace and made by
// whichever module asks first: each module links its own copy of this
// library, so a C++ variable would not be shared. A context variable
// follows the run that set it, and runs on other threads keep their own.
#pragma once

#include <pybind11/pybind11.h>

namespace mp {
namespace py = pybind11;

// The package's context variable `name` ("_detail_lines" is kept as
// my_package._detail_lines), made with `default_value` when no module has
// made it yet. A borrowed reference that lives as long as the process.
PyObject *package_variable(const char *name, py::handle default_value);

// The variable's value in the current context (its default when unset).
py::object context_value(PyObject *variable);

// Gives the variable `value` in the current context until the scope ends,
// then puts back what it was, keeping any error being raised as it is.
class ContextSetting {
public:
  ContextSetting(PyObject *variable, py::handle value);
  ~ContextSetting();
  ContextSetting(const ContextSetting &) = delete;
  ContextSetting &operator=(const ContextSetting &) = delete;

private:
  PyObject *variable_;
  py::object token_;
};

// Runs `action` keeping any Python error being raised as it is (a scope may
// end while an error unwinds); an error of its own is dropped.
template <typename Action> void keeping_pending_error(Action &&action) noexcept {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    action();
  } catch (py::error_already_set &) {
  } catch (...) {
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

} // namespace mp
