#include "output.hpp"

#include "errors.hpp"
#include "run_context.hpp"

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

// The switch of detail lines (see run_context.hpp).
PyObject *detail_switch() {
  static PyObject *variable = package_variable("_detail_lines", py::bool_(true));
  return variable;
}

} // namespace

bool detail_lines_on() {
  return !context_value(detail_switch()).is(py::bool_(false));
}

DetailLinesOff::DetailLinesOff() : setting_(detail_switch(), py::bool_(false)) {}

std::string json_dumps(py::handle value) {
  return utf8(py::module_::import("json").attr("dumps")(value));
}

} // namespace mp
