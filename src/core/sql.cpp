#include "sql.hpp"

#include <algorithm>

namespace mp {

// The text between a literal's quotes: the value with each ' doubled.
static std::string sql_text(const std::string &value) {
  std::string out;
  out.reserve(value.size() + 2);
  size_t from = 0;
  for (size_t quote = value.find('\''); quote != std::string::npos;
       quote = value.find('\'', from)) {
    out.append(value, from, quote + 1 - from);
    out += '\'';
    from = quote + 1;
  }
  out.append(value, from, std::string::npos);
  return out;
}

static bool is_ascii(const std::string &text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string sql_literal(const std::string &value) {
  return (is_ascii(value) ? "'" : "N'") + sql_text(value) + "'";
}

std::string sql_unicode_literal(const std::string &value) {
  return "N'" + sql_text(value) + "'";
}

std::string sql_literal(py::handle value) {
  return sql_literal(text_of(value));
}

static bool is_bare_safe(py::handle value) {
  return value.is_none() || PyBool_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
         PyFloat_Check(value.ptr());
}

std::string sql_bare(py::handle value) {
  if (is_bare_safe(value))
    return text_of(value);
  return sql_literal(value);
}

} // namespace mp
