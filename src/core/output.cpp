#include "output.hpp"

namespace mp {

std::string utf8(py::handle str) {
  PyObject *bytes = PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr)
    throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

py::str pystr(const std::string &text) {
  PyObject *str =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (str == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

py::str str_of(py::handle obj) {
  PyObject *text = PyObject_Str(obj.ptr());
  if (text == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::string text_of(py::handle obj) {
  return utf8(py::str(obj));
}

std::string repr_of(py::handle obj) {
  return utf8(py::repr(obj));
}

bool flag_is_set(py::handle flag) {
  return py::str("True").equal(flag);
}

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
  if (stdout_stream == nullptr) { // deleted outright: print's own error
    PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
    throw py::error_already_set();
  }
  py::handle(stdout_stream).attr("write")(text);
}

std::string json_dumps(py::handle value) {
  return utf8(py::module_::import("json").attr("dumps")(value));
}

} // namespace mp
