/*
 * Writes the JSON text that json.dumps gives at its defaults for plain Python values, reading
 * their C structures directly rather than calling into Python. put_value walks lists, tuples and
 * dicts recursively and uses put_string, put_float or append_number_repr for scalars. When it
 * returns false, json_dumps throws away the half-written text and gives the whole value to
 * json.dumps.
 */
#include "json.hpp"

#include "repr.hpp"
#include "text.hpp"

#include <cmath>

namespace mp {

namespace {

// Deeper than this, a value is handed to json.dumps (which reports a cycle).
constexpr int kMostNesting = 200;

void put_escaped_unit(std::string &out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kLowerHexDigits[(unit >> shift) & 0xF];
}

// A code point as json's ASCII encoder writes it.
void put_code_point(std::string &out, Py_UCS4 c) {
  if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
  case '\\':
    out += "\\\\";
    return;
  case '"':
    out += "\\\"";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    break;
  }
  // For example, U+1F600 gives v = 0xF600, so the high unit is 0xD800|0x3D = 0xD83D and the low
  // unit is 0xDC00|0x200 = 0xDE00.
  if (c >= 0x10000) { // a surrogate pair
    const Py_UCS4 v = c - 0x10000;
    put_escaped_unit(out, 0xD800 | ((v >> 10) & 0x3FF));
    put_escaped_unit(out, 0xDC00 | (v & 0x3FF));
    return;
  }
  put_escaped_unit(out, c);
}

void put_string(std::string &out, PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(text) < 0)
    throw py::error_already_set();
#endif
  out += '"';
  const int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  // Runs of characters written as they are go in at once.
  const char *ascii = PyUnicode_IS_ASCII(text) ? static_cast<const char *>(data) : nullptr;
  Py_ssize_t plain_from = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (ascii != nullptr && c >= ' ' && c <= '~' && c != '\\' && c != '"')
      continue;
    // The plain run before this character is copied first, so the output keeps its order; the next
    // run then starts just after it.
    if (ascii != nullptr)
      out.append(ascii + plain_from, static_cast<size_t>(i - plain_from));
    plain_from = i + 1;
    put_code_point(out, c);
  }
  if (ascii != nullptr)
    out.append(ascii + plain_from, static_cast<size_t>(length - plain_from));
  out += '"';
}

void put_float(std::string &out, PyObject *value) {
  const double number = PyFloat_AS_DOUBLE(value);
  // These are the spellings json.dumps uses when allow_nan is left at its default.
  if (std::isnan(number))
    out += "NaN";
  else if (std::isinf(number))
    out += number > 0 ? "Infinity" : "-Infinity";
  else
    append_number_repr(out, value);
}

// Writes the value; false (with `out` left partly written) when it holds
// something only json.dumps should judge.
bool put_value(std::string &out, PyObject *value, int depth) {
  // A self-containing list or dict would recurse without end, so it stops here and json.dumps
  // reports the cycle.
  if (depth > kMostNesting)
    return false;
  if (value == Py_None) {
    out += "null";
    return true;
  }
  if (value == Py_True || value == Py_False) {
    out += value == Py_True ? "true" : "false";
    return true;
  }
  if (PyUnicode_CheckExact(value)) {
    put_string(out, value);
    return true;
  }
  if (PyLong_CheckExact(value)) {
    append_number_repr(out, value);
    return true;
  }
  if (PyFloat_CheckExact(value)) {
    put_float(out, value);
    return true;
  }
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    const bool is_list = PyList_CheckExact(value);
    out += '[';
    // A list is read item by item, as it may not change while it is written.
    const Py_ssize_t size = is_list ? PyList_GET_SIZE(value) : PyTuple_GET_SIZE(value);
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (i > 0)
        out += ", ";
      PyObject *item = is_list ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i);
      if (!put_value(out, item, depth + 1))
        return false;
    }
    out += ']';
    return true;
  }
  if (PyDict_CheckExact(value)) {
    out += '{';
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t position = 0;
    bool first = true;
    while (PyDict_Next(value, &position, &key, &item)) {
      // A key that is not exactly str (int, None, a subclass) falls back, because json.dumps
      // converts or rejects such keys by its own rules.
      if (!PyUnicode_CheckExact(key))
        return false;
      if (!first)
        out += ", ";
      first = false;
      put_string(out, key);
      out += ": ";
      if (!put_value(out, item, depth + 1))
        return false;
    }
    out += '}';
    return true;
  }
  return false;
}

} // namespace

std::string json_dumps(py::handle value) {
  std::string out;
  if (put_value(out, value.ptr(), 0))
    return out;
  // The text built so far is discarded, and json.dumps is called on the original value, so it
  // either returns the complete text or raises its own error.
  return utf8(py::module_::import("json").attr("dumps")(value));
}

} // namespace mp
