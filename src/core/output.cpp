#include "output.hpp"

#include "errors.hpp"

namespace mp {

void write_items(const py::list &items) {
  const py::str blank(" ");
  const py::str line_feed("\n");
  py::str line = py::reinterpret_steal<py::str>(PyUnicode_Join(blank.ptr(), items.ptr()));
  if (!line)
    throw py::error_already_set();
  py::object text =
      py::reinterpret_steal<py::object>(PyUnicode_Concat(line.ptr(), line_feed.ptr()));
  if (!text)
    throw py::error_already_set();
  // sys.stdout as it is now (a notebook or a test may have replaced it). A
  // process without one (sys.stdout is None: pythonw, a service that closed
  // it) gets no progress lines, as Python's print behaves there: a line must
  // never fail the work it reports on, which is often done by then.
  PyObject *stdout_stream = PySys_GetObject("stdout"); // borrowed
  if (stdout_stream == Py_None)
    return;
  if (stdout_stream == nullptr) // deleted outright: print's own error
    raise_error(PyExc_RuntimeError, "lost sys.stdout");
  py::handle(stdout_stream).attr("write")(text);
}

namespace {

// The switch of detail lines: one ContextVar kept in the package's namespace,
// made by whichever module prints first. Each module links its own copy of
// this library, so a variable of the library would not be shared.
PyObject *detail_switch() {
  static PyObject *variable = [] {
    py::object package = py::module_::import("my_package");
    py::object made = py::module_::import("contextvars")
                          .attr("ContextVar")("my_package.detail_lines", py::arg("default") = true);
    return package.attr("__dict__").attr("setdefault")("_detail_lines", made).release().ptr();
  }();
  return variable;
}

} // namespace

bool detail_lines_on() {
  PyObject *value = nullptr;
  if (PyContextVar_Get(detail_switch(), nullptr, &value) < 0)
    throw py::error_already_set();
  bool on = value != Py_False;
  Py_XDECREF(value);
  return on;
}

DetailLinesOff::DetailLinesOff()
    : token_(py::reinterpret_steal<py::object>(PyContextVar_Set(detail_switch(), Py_False))) {
  if (!token_)
    throw py::error_already_set();
}

DetailLinesOff::~DetailLinesOff() {
  // May run while an error unwinds: keep any error being raised as it is.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyContextVar_Reset(detail_switch(), token_.ptr()) < 0)
    PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

std::string json_dumps(py::handle value) {
  return utf8(py::module_::import("json").attr("dumps")(value));
}

} // namespace mp
