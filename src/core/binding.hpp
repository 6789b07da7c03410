// Python objects looked up by name: classes of the package's other modules,
// bound where a test can substitute them, and an object's own methods by the
// names its configuration uses.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace mp {
namespace py = pybind11;

// Binds a class (or module) of another module of the package at load time, as
// an attribute of `m`, so that later calls look it up through `m` and a test
// can substitute it there.
void bind_class(py::module_ &m, const char *module, const char *name);
void bind_module(py::module_ &m, const char *module, const char *as);

// The current binding of `name` in module `module` (e.g. "my_package.intake").
py::object bound(const char *module, const char *name);

// The texts of a table of static storage (a constexpr array of string
// literals) as interned Python strs, made on the first call for that table
// and kept: an object made per file looks its methods up by them, which the
// interpreter's attribute cache answers by identity.
const std::vector<py::object> &interned_texts(const char *const *texts, size_t count);

// A dispatch table: each configured name mapped to the object's own method
// of the given name (a bound method), in table order. The table must be of
// static storage.
template <size_t N> py::dict method_table(py::handle self, const char *const (&table)[N][2]) {
  const std::vector<py::object> &texts = interned_texts(&table[0][0], 2 * N);
  py::dict mapper;
  for (size_t i = 0; i < N; ++i)
    mapper[texts[2 * i]] = self.attr(texts[2 * i + 1]);
  return mapper;
}

} // namespace mp
