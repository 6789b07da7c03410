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

#include <string_view>
#include <utility>
#include <vector>

namespace mp {
namespace py = pybind11;

// Creates the class `name` in module `m` (module attribute of the same name).
// It also makes the module's C++ errors keep their message when it holds
// bytes that are not UTF-8 (a file name read from the file system): they are
// shown escaped (\xNN), where Python would otherwise give an empty message.
py::object new_class(py::module_ &m, const char *name, const char *doc = nullptr);

// Adds a method implemented in C++. The function's first parameter receives
// the instance (declare it as py::object); name the others with py::arg so
// callers may pass them by keyword.
//
// pybind11 treats a function named "__init__" as a constructor of its own
// instance layout; a plain class needs an ordinary method, so the function
// record carries the name "initialize" while the class attribute is __init__.
template <typename Func, typename... Extra>
void def_method(py::object &cls, const char *name, Func &&f, const Extra &...extra) {
  const bool is_init = std::string_view(name) == "__init__";
  py::cpp_function method(std::forward<Func>(f), py::name(is_init ? "initialize" : name),
                          py::is_method(cls), extra...);
  py::setattr(cls, name, method);
}

// Binds a class (or module) of another module of the package at load time, as
// an attribute of `m`, so that later calls look it up through `m` and a test
// can substitute it there.
void bind_class(py::module_ &m, const char *module, const char *name);
void bind_module(py::module_ &m, const char *module, const char *as);

// The current binding of `name` in module `module` (e.g. "my_package.intake").
py::object bound(const char *module, const char *name);

// A dispatch table: each configured name mapped to the object's own method
// of the given name (a bound method), in table order.
template <size_t N> py::dict method_table(py::handle self, const char *const (&table)[N][2]) {
  py::dict mapper;
  for (const auto &[name, method] : table)
    mapper[name] = self.attr(method);
  return mapper;
}

// The items of an iterable that must hold exactly `count` values, as Python's
// tuple unpacking demands (ValueError otherwise).
std::vector<py::object> unpack(py::handle values, size_t count);

} // namespace mp
