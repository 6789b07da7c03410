// Classes of the extension modules.
//
// Each module exposes one plain Python class (its only base is `object`,
// instances keep their attributes in an ordinary __dict__) whose methods are
// C++ functions. Attributes are therefore readable and writable from Python
// under their documented names, and collaborators are always reached as
// Python objects: the real platform, the local workspace and test fakes are
// interchangeable.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>

namespace mp {
namespace py = pybind11;

// Creates the class `name` in module `m` (module attribute of the same name).
// It also makes the module's C++ errors keep their message when it holds
// bytes that are not UTF-8 (a file name read from the file system): they are
// shown escaped (\xNN), where Python would otherwise give an empty message.
py::object new_class(py::module_ &m, const char *name, const char *doc = nullptr);

// The pieces of a method's docstring taken from its extras: each py::arg
// adds its parameter to the signature line ("name(self, a, b=None)"), and
// py::doc gives the text. Other extras add nothing.
namespace method_doc {
inline void add_parameter(std::string &text, const py::arg &a) {
  text += ", ";
  text += a.name;
}
inline void add_parameter(std::string &text, const py::arg_v &a) {
  add_parameter(text, static_cast<const py::arg &>(a));
  text += "=";
  text += a.value ? std::string(py::repr(a.value)) : std::string("...");
}
template <typename Extra> void add_parameter(std::string &, const Extra &) {}

inline void take_doc(const char *&doc, const py::doc &d) {
  doc = d.value;
}
template <typename Extra> void take_doc(const char *&, const Extra &) {}
} // namespace method_doc

// Adds a method implemented in C++. The function's first parameter receives
// the instance (declare it as py::object); name the others with py::arg so
// callers may pass them by keyword, and give its docstring with py::doc.
//
// The docstring starts with a "name(self, a, b)" line and "--" in place of
// pybind11's typed signature: CPython takes that line as the method's text
// signature, so inspect.signature and help() show the real parameters, and
// __doc__ holds the docstring alone.
//
// pybind11 treats a function named "__init__" as a constructor of its own
// instance layout; a plain class needs an ordinary method, so the function
// record carries the name "initialize" while the class attribute is __init__.
// Only the function object's label is then set to "__init__" (pybind11 keeps
// and frees its own copy of the name), so help() shows __init__.
template <typename Func, typename... Extra>
void def_method(py::object &cls, const char *name, Func &&f, const Extra &...extra) {
  const bool is_init = std::string_view(name) == "__init__";
  std::string doc = std::string(name) + "(self";
  (method_doc::add_parameter(doc, extra), ...);
  doc += ")\n--\n\n";
  const char *own_doc = "";
  (method_doc::take_doc(own_doc, extra), ...);
  doc += own_doc;

  py::options options;
  options.disable_function_signatures();
  py::cpp_function method(std::forward<Func>(f), py::name(is_init ? "initialize" : name),
                          py::is_method(cls), extra..., py::doc(doc.c_str()));
  if (is_init) {
    PyObject *function = PyInstanceMethod_GET_FUNCTION(method.ptr());
    reinterpret_cast<PyCFunctionObject *>(function)->m_ml->ml_name = "__init__";
  }
  py::setattr(cls, name, method);
}

} // namespace mp
