#include "output.hpp"

#include "errors.hpp"
#include "run_context.hpp"

#include <algorithm>

namespace mp {

namespace {

// The text of one printed line, made in one piece: each text is copied once.
class LineText {
public:
  explicit LineText(const py::list &items) : items_(items) {}

  py::str text() {
    for_each_piece([&](PyObject *text) { count(text); }, [&](char) { ++length_; });
    ++length_; // the line feed
    line_ = py::reinterpret_steal<py::str>(PyUnicode_New(length_, widest_));
    if (!line_)
      throw py::error_already_set();
    for_each_piece([&](PyObject *text) { copy(text); }, [&](char c) { put(c); });
    put('\n');
    return line_;
  }

private:
  // Every piece of the line in order: texts, and the characters between them.
  template <typename Text, typename Char> void for_each_piece(Text &&text, Char &&character) {
    const Py_ssize_t count = PyList_GET_SIZE(items_.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (i > 0)
        character(' ');
      PyObject *item = PyList_GET_ITEM(items_.ptr(), i);
      if (!PyList_CheckExact(item)) {
        text(item);
        continue;
      }
      character('[');
      for (Py_ssize_t e = 0; e < PyList_GET_SIZE(item); ++e) {
        if (e > 0) {
          character(',');
          character(' ');
        }
        text(PyList_GET_ITEM(item, e));
      }
      character(']');
    }
  }

  void count(PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0)
      throw py::error_already_set();
#endif
    length_ += PyUnicode_GET_LENGTH(text);
    widest_ = std::max(widest_, PyUnicode_MAX_CHAR_VALUE(text));
  }
  void copy(PyObject *text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length > 0 && PyUnicode_CopyCharacters(line_.ptr(), at_, text, 0, length) < 0)
      throw py::error_already_set();
    at_ += length;
  }
  void put(char c) {
    PyUnicode_WRITE(PyUnicode_KIND(line_.ptr()), PyUnicode_DATA(line_.ptr()), at_++,
                    static_cast<Py_UCS4>(c));
  }

  const py::list &items_;
  Py_ssize_t length_ = 0, at_ = 0;
  Py_UCS4 widest_ = 127;
  py::str line_;
};

} // namespace

void write_items(const py::list &items) {
  // sys.stdout as it is now (a notebook or a test may have replaced it). A
  // process without one (sys.stdout is None: pythonw, a service that closed
  // it) gets no progress lines, as Python's print behaves there: a line must
  // never fail the work it reports on, which is often done by then.
  // Looked up by interned names: a line is written for nearly every step.
  static PyObject *const sys = PyImport_ImportModule("sys");
  if (sys == nullptr)
    throw py::error_already_set();
  py::object stdout_stream =
      py::reinterpret_steal<py::object>(PyObject_GetAttr(sys, name<"stdout">().ptr()));
  if (!stdout_stream) { // deleted outright: print's own error
    PyErr_Clear();
    raise_error(PyExc_RuntimeError, "lost sys.stdout");
  }
  if (stdout_stream.is_none())
    return;
  py::str line = LineText(items).text();
  stdout_stream.attr(name<"write">())(line);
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

} // namespace mp
