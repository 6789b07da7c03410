#include "run_context.hpp"

#include <string>

namespace mp {

PyObject *package_variable(const char *name, py::handle default_value) {
  py::object package = py::module_::import("my_package");
  py::object made = py::module_::import("contextvars")
                        .attr("ContextVar")(std::string("my_package.") + (name + 1),
                                            py::arg("default") = default_value);
  return package.attr("__dict__").attr("setdefault")(name, made).release().ptr();
}

py::object context_value(PyObject *variable) {
  PyObject *value = nullptr;
  if (PyContextVar_Get(variable, nullptr, &value) < 0)
    throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

ContextSetting::ContextSetting(PyObject *variable, py::handle value)
    : variable_(variable),
      token_(py::reinterpret_steal<py::object>(PyContextVar_Set(variable, value.ptr()))) {
  if (!token_)
    throw py::error_already_set();
}

ContextSetting::~ContextSetting() {
  keeping_pending_error([&] {
    if (PyContextVar_Reset(variable_, token_.ptr()) < 0)
      // cppcheck-suppress exceptThrowInDestructor ; caught by keeping_pending_error
      throw py::error_already_set();
  });
}

} // namespace mp
