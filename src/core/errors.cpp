#include "errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <vector>

namespace mp {

namespace {

constexpr std::string_view kPy4jCallLine = "An error occurred while calling ";

// A line of a Java stack trace after the exception line: a frame, an elided
// frame count, or the start of a cause or a suppressed exception.
bool is_trace_line(std::string_view line) {
  for (std::string_view start : {"\tat ", "\t... ", "Caused by: ", "\tSuppressed: "})
    if (line.starts_with(start))
      return true;
  return false;
}

// The error numbers the platform's SQL client libraries retry: Azure SQL
// failovers and reconfigurations, throttling, resource and session limits,
// logins lost while a database moves, and connections dropped by the network.
constexpr std::array<long, 31> kTransientErrorNumbers{
    40613, 40501, 40197, 40540, 40143, 10928, 10929, 10936, 49918, 49919, 49920,
    49977, 49983, 4060,  4221,  42108, 42109, 1204,  1205,  1222,  233,   64,
    121,   997,   10053, 10054, 10060, 41301, 41302, 41305, 41325,
};

bool is_transient(long number) {
  return std::find(kTransientErrorNumbers.begin(), kTransientErrorNumbers.end(), number) !=
         kTransientErrorNumbers.end();
}

// The error number a Java SQLException reports (getErrorCode), looked for in
// the exception and its causes; 0 means the driver itself failed and gave no
// server error number. nullopt when no Java exception tells a number.
std::optional<long> java_error_number(py::handle error) {
  py::object java = py::getattr(error, "java_exception", py::none());
  for (int depth = 0; depth < 8 && !java.is_none(); ++depth) {
    try {
      py::object code = java.attr("getErrorCode")();
      if (py::isinstance<py::int_>(code) && code.cast<long>() != 0)
        return code.cast<long>();
    } catch (py::error_already_set &) { // not an SQLException
    }
    try {
      java = java.attr("getCause")();
    } catch (py::error_already_set &) {
      break;
    }
  }
  return std::nullopt;
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool starts_with_word(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size())
    return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
      return false;
  return true;
}

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0)
    ++at;
  return at;
}

// After a keyword: blanks, an optional ':', '=' or '#', blanks, an optional '['.
size_t skip_separator(std::string_view text, size_t at) {
  at = skip_blanks(text, at);
  if (at < text.size() && (text[at] == ':' || text[at] == '=' || text[at] == '#'))
    at = skip_blanks(text, at + 1);
  if (at < text.size() && text[at] == '[')
    ++at;
  return at;
}

// A number of one to six digits at `at`, maybe negative, not followed by
// another digit.
std::optional<long> short_number_at(std::string_view text, size_t at) {
  size_t start = at;
  if (at < text.size() && text[at] == '-')
    ++at;
  size_t digits = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
    ++at;
  if (at == digits || at - digits > 6)
    return std::nullopt;
  return std::stol(std::string(text.substr(start, at - start)));
}

// Where the numbers introduced at `at` may start: after "(", or after a word
// "error", "error code", "error number", "errorcode" or "msg" and its
// separator.
std::vector<size_t> number_starts_at(std::string_view text, size_t at) {
  if (text[at] == '(')
    return {at + 1};
  if (at > 0 && is_word_char(text[at - 1]))
    return {};
  if (starts_with_word(text, at, "errorcode"))
    return {skip_separator(text, at + 9)};
  if (starts_with_word(text, at, "msg"))
    return {skip_separator(text, at + 3)};
  if (!starts_with_word(text, at, "error"))
    return {};
  std::vector<size_t> starts;
  size_t after = skip_blanks(text, at + 5);
  for (std::string_view word : {"code", "number"})
    if (starts_with_word(text, after, word))
      starts.push_back(skip_separator(text, after + word.size()));
  starts.push_back(skip_separator(text, at + 5));
  return starts;
}

// Error numbers as client libraries write them into texts: "Error: 40613",
// "error code 40613", "Msg 40613", "ErrorCode=40613", "(40613)".
std::optional<long> transient_number_in_text(const std::string &text) {
  for (size_t at = 0; at < text.size(); ++at)
    for (size_t start : number_starts_at(text, at))
      if (std::optional<long> found = short_number_at(text, start); found && is_transient(*found))
        return found;
  return std::nullopt;
}

// A Java class name as an exception line starts with it: dotted identifiers,
// nested classes with "$".
bool is_java_class_name(std::string_view name) {
  if (name.empty() || name.find('.') == std::string_view::npos)
    return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$'))
      return false;
  return true;
}

// The class named by the Java exception line of a Py4J error's text.
std::string java_class_in_text(const std::string &text) {
  size_t call = text.find(kPy4jCallLine);
  if (call == std::string::npos)
    return "";
  std::string line = one_line_error(text.substr(call));
  std::string name = line.substr(0, line.find(':'));
  return is_java_class_name(name) ? name : "";
}

// errno values that speak of the machine or the storage service rather than
// of one file: reading every other file would fail the same way.
bool is_system_trouble(py::handle error) {
  py::object number = py::getattr(error, "errno", py::none());
  if (!py::isinstance<py::int_>(number))
    return false;
  switch (number.cast<int>()) {
  case EIO:
  case ENOTCONN:
  case ESTALE:
  case ETIMEDOUT:
  case ENOMEM:
  case EMFILE:
  case ENFILE:
    return true;
  default:
    return false;
  }
}

} // namespace

bool is_files_own(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception) || e.matches(PyExc_ImportError) || e.matches(PyExc_MemoryError))
    return false;
  return !(e.matches(PyExc_OSError) && is_system_trouble(e.value()));
}

std::string error_text(py::handle error) {
  std::string type = Py_TYPE(error.ptr())->tp_name;
  std::string text = readable_one_line(error);
  return text.empty() ? type : type + ": " + text;
}

std::string java_class_of(py::handle error) {
  py::object java = py::getattr(error, "java_exception", py::none());
  if (!java.is_none()) {
    try {
      py::object name = java.attr("getClass")().attr("getName")();
      if (py::isinstance<py::str>(name))
        return name.cast<std::string>();
    } catch (py::error_already_set &) { // not a Java object after all: read the text
    }
  }
  try {
    return java_class_in_text(text_of(error));
  } catch (py::error_already_set &) { // an error whose str() fails names no class
    return "";
  }
}

bool is_java_error(py::handle error, std::string_view java_class) {
  return java_class_of(error) == java_class;
}

bool is_missing_file_error(py::handle error) {
  std::string name = java_class_of(error);
  return name == "java.io.FileNotFoundException" || name == "java.nio.file.NoSuchFileException";
}

bool is_name_taken_error(py::handle error) {
  std::string name = java_class_of(error);
  return name == "org.apache.hadoop.fs.FileAlreadyExistsException" ||
         name == "java.nio.file.FileAlreadyExistsException";
}

std::string one_line_error(const std::string &text) {
  size_t call = text.find(kPy4jCallLine);
  if (call == std::string::npos)
    return text;
  size_t call_end = text.find('\n', call);
  if (call_end == std::string::npos)
    return text;
  size_t at = call_end + 1;
  if (text.compare(at, 2, ": ") == 0)
    at += 2;
  std::string java;
  while (at < text.size()) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (is_trace_line(line))
      break;
    if (!line.empty())
      java += (java.empty() ? "" : " ") + std::string(line);
    at = end + 1;
  }
  if (java.empty())
    return text;
  return text.substr(0, call) + java;
}

py::str one_line_error_of(py::handle error) {
  return pystr(one_line_error(text_of(error)));
}

std::string readable_one_line(const std::string &text) {
  return replace_all(one_line_error(readable_text(text)), "\n", " ");
}

std::string readable_one_line(py::handle error) {
  return readable_one_line(text_of(error));
}

bool print_if_exception(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception))
    return false;
  print_always(one_line_error_of(e.value()));
  return true;
}

void raise_error(PyObject *type, const std::string &message) {
  raise_error(type, pystr(message));
}

void raise_error(PyObject *type, py::handle value) {
  PyErr_SetObject(type, value.ptr());
  throw py::error_already_set();
}

void raise_os_error(const std::string &path, int error_number) {
  py::str name = pystr(path);
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  throw py::error_already_set();
}

void raise_lookup_error(const std::string &message) {
  raise_error(PyExc_LookupError, message);
}

std::optional<long> transient_error_number(py::handle error) {
  if (std::optional<long> number = java_error_number(error))
    return is_transient(*number) ? number : std::nullopt;
  try {
    return transient_number_in_text(text_of(error));
  } catch (py::error_already_set &) { // an error whose str() fails tells nothing
    return std::nullopt;
  }
}

} // namespace mp
