/*
 * Converts between Python str and UTF-8 std::string, taking ownership of each new CPython object
 * and turning a nullptr result into py::error_already_set. utf8_sequence_length is the one UTF-8
 * rule, shared by is_valid_utf8 and readable_text, so a text that passes the first comes through
 * the second unchanged. readable and readable_str chain text_of, readable_text and pystr to make
 * message text from any value.
 */
#include "text.hpp"

#include <algorithm>
#include <cstdio>

namespace mp {

std::string utf8(py::handle str) {
  PyObject *bytes = PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr)
    throw py::error_already_set();
  // Owning the new bytes object releases it on return, after the std::string has copied its
  // buffer; copying by size keeps embedded NUL characters.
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

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool flag_is_set(py::handle flag) {
  return py::str("True").equal(flag);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  // An empty `from` would match at every position without advancing, so the text is returned as it
  // is.
  if (from.empty())
    return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skipping past the inserted text stops a `to` that contains `from` from being replaced again:
    // replacing "a" with "aa" in "aa" gives "aaaa" and ends.
    at += to.size();
  }
  return text;
}

// ---- names in messages -----------------------------------------------------

// Length of the valid UTF-8 sequence that starts at `at`, or 0.
static size_t utf8_sequence_length(const std::string &text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80)
    return 1;
  // Continuation bytes 0x80 to 0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 and above all give
  // 0.
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  // A sequence cut off by the end of the text gives 0, so its lead byte is escaped on its own.
  if (length == 0 || at + length > text.size())
    return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80)
      return 0;
  // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
  unsigned char second = byte(at + 1);
  // E0 80 80 would spell U+0000 in three bytes, so after E0 the second byte must be at least A0;
  // ED A0 and above are surrogates.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

bool is_valid_utf8(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8_sequence_length(text, at);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::string readable_text(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      // Five bytes hold the four characters of \xNN plus the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string readable(py::handle value) {
  return readable_text(text_of(value));
}

py::str readable_str(py::handle value) {
  return pystr(readable(value));
}

} // namespace mp
