// Python objects looked up by name: classes of the package's other modules,
// bound where a test can substitute them, and an object's own methods by the
// names its configuration uses.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace mp {
namespace py = pybind11;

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

} // namespace mp
