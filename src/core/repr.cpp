#include "repr.hpp"

#include "text.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace mp {

namespace {

// Deeper than this, the whole value goes to Python's repr. The reprs made
// here (str, int, float) run no Python code, and are valid Unicode (repr
// escapes lone surrogates).
constexpr int kMostNesting = 100;

void append_python_text(std::string &out, PyObject *text) {
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr)
    throw py::error_already_set();
  out.append(utf8, static_cast<size_t>(size));
}

void append_python_repr(std::string &out, PyObject *value) {
  PyObject *text = PyObject_Repr(value);
  if (text == nullptr)
    throw py::error_already_set();
  try {
    append_python_text(out, text);
  } catch (...) {
    Py_DECREF(text);
    throw;
  }
  Py_DECREF(text);
}

// An ASCII str as repr writes it: single quotes unless it holds a single
// quote and no double quote; backslash escapes for the quote, the backslash,
// tab, line feed and carriage return; \xNN for other control characters.
void append_ascii_repr(std::string &out, const char *text, Py_ssize_t size) {
  const std::string_view whole(text, static_cast<size_t>(size));
  const bool single = whole.find('\'') != std::string_view::npos;
  const char quote = single && whole.find('"') == std::string_view::npos ? '"' : '\'';
  out += quote;
  size_t plain_from = 0; // the characters since the last escape, appended at once
  for (size_t i = 0; i < whole.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(whole[i]);
    const bool plain = c >= ' ' && c != 0x7F && c != '\\' && c != static_cast<unsigned char>(quote);
    if (plain)
      continue;
    out.append(whole.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < ' ' || c == 0x7F) {
      const char escaped[] = {'\\', 'x', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
      out.append(escaped, sizeof escaped);
    } else { // the quote or a backslash
      const char escaped[] = {'\\', static_cast<char>(c)};
      out.append(escaped, sizeof escaped);
    }
  }
  out.append(whole.substr(plain_from));
  out += quote;
}

void append_str_repr(std::string &out, PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(text) < 0)
    throw py::error_already_set();
#endif
  if (!PyUnicode_IS_ASCII(text)) { // printable or not is Unicode's own table
    append_python_repr(out, text);
    return;
  }
  append_ascii_repr(out, static_cast<const char *>(PyUnicode_DATA(text)),
                    PyUnicode_GET_LENGTH(text));
}

void append_int_repr(std::string &out, PyObject *value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow != 0 || (number == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    append_python_repr(out, value);
    return;
  }
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

bool append_repr(std::string &out, PyObject *value, int depth);

bool append_items(std::string &out, PyObject *sequence, Py_ssize_t size, bool is_list, int depth) {
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (i > 0)
      out += ", ";
    PyObject *item = is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i);
    if (!append_repr(out, item, depth + 1))
      return false;
  }
  return true;
}

// Appends repr(value); false when it must be left to Python (see the header).
bool append_repr(std::string &out, PyObject *value, int depth) {
  if (depth > kMostNesting)
    return false;
  if (PyUnicode_CheckExact(value)) {
    append_str_repr(out, value);
  } else if (value == Py_None) {
    out += "None";
  } else if (value == Py_True || value == Py_False) {
    out += value == Py_True ? "True" : "False";
  } else if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) {
    append_number_repr(out, value);
  } else if (PyList_CheckExact(value)) {
    out += '[';
    // No Python code runs while the value is read (see below): the list stays as it is.
    if (!append_items(out, value, PyList_GET_SIZE(value), true, depth))
      return false;
    out += ']';
  } else if (PyTuple_CheckExact(value)) {
    const Py_ssize_t size = PyTuple_GET_SIZE(value);
    out += '(';
    if (!append_items(out, value, size, false, depth))
      return false;
    out += size == 1 ? ",)" : ")";
  } else if (PyDict_CheckExact(value)) {
    out += '{';
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t position = 0;
    for (bool first = true; PyDict_Next(value, &position, &key, &item); first = false) {
      if (!first)
        out += ", ";
      if (!append_repr(out, key, depth + 1))
        return false;
      out += ": ";
      if (!append_repr(out, item, depth + 1))
        return false;
    }
    out += '}';
  } else {
    // Any other type's repr may run Python code, which could change the
    // container being read here: the whole value goes to Python instead.
    return false;
  }
  return true;
}

bool is_container(PyObject *value) {
  return PyList_CheckExact(value) || PyDict_CheckExact(value) || PyTuple_CheckExact(value);
}

} // namespace

void append_number_repr(std::string &out, PyObject *number) {
  if (PyLong_CheckExact(number))
    append_int_repr(out, number);
  else
    append_python_repr(out, number);
}

py::str repr_text(py::handle obj) {
  if (is_container(obj.ptr())) {
    std::string out;
    if (append_repr(out, obj.ptr(), 0))
      return pystr(out);
  }
  return py::repr(obj);
}

py::str printed_text(py::handle obj) {
  if (is_container(obj.ptr()))
    return repr_text(obj); // a container prints as its repr
  PyObject *text = PyObject_Str(obj.ptr());
  if (text == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

} // namespace mp
