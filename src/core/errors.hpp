// The few operations that catch errors print the message of any error derived
// from Exception as one line (in every progress mode: a caught error is never
// a mere detail) and return a fixed value; everything else (such as
// KeyboardInterrupt) propagates.
//
// On a cluster, an error of the JDBC driver or of dbutils reaches Python as a
// Py4J error whose text is the call line, the Java exception line and the
// Java stack trace. Printed, such a text is one line: its Java exception line.
#pragma once

#include "output.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace mp {

// The readable one-line form of an error text. A Py4J error
// ("An error occurred while calling o123.execute.\n: <Java exception>\n\tat ...")
// gives its Java exception line, without the call line and the trace (a
// message spread over lines joined with blanks); any other text is returned
// unchanged.
std::string one_line_error(const std::string &text);

// The one-line form of str(error).
py::str one_line_error_of(py::handle error);

// The first interrupt (KeyboardInterrupt, SystemExit: an error that is not an
// Exception) met while closing, for the caller to raise once all is closed.
using Interrupt = std::optional<py::error_already_set>;

// Runs one step of closing so that nothing escapes it, and the next step
// still runs: an interrupt is kept in `interrupt` (the first one met), never
// printed away; any other error is handed to `report` as one line (a
// py::str), to print.
template <typename Step, typename Report>
void closing_step(Interrupt &interrupt, Step &&step, Report &&report) noexcept {
  try {
    step();
  } catch (py::error_already_set &e) {
    try {
      if (!e.matches(PyExc_Exception)) {
        if (!interrupt)
          interrupt = e;
        return;
      }
      report(one_line_error_of(e.value()));
    } catch (...) { // nowhere to report it
    }
  } catch (const std::exception &e) {
    try {
      report(pystr(e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
}

// An error's message as one readable line, as the package keeps and raises
// it: a Py4J error by its Java exception line, any other line break a
// blank, and bytes that are not UTF-8 written as \xNN (readable_text).
std::string readable_one_line(const std::string &text);
std::string readable_one_line(py::handle error);

// Whether an error met while handling one file can be that file's own: an
// ordinary error, not a missing library, exhausted memory or a failing
// storage service, which would fail every other file as well.
bool is_files_own(py::error_already_set &e);

// An error as a file's reason gives it: its type, then its message on one
// line (a Py4J error by its Java exception line), as an alert's remarks and
// a brief line need it.
std::string error_text(py::handle error);

// Prints the message of the Python error being handled as one line, when it
// derives from Exception, and returns true; returns false otherwise.
bool print_if_exception(py::error_already_set &e);

template <typename Body> py::object print_errors_and_return(py::object fallback, Body &&body) {
  try {
    return body();
  } catch (py::error_already_set &e) {
    if (!print_if_exception(e))
      throw;
  } catch (std::exception &e) { // pybind11's error types and C++ failures alike
    print_always(one_line_error(e.what()));
  }
  return fallback;
}

// The Java class of the exception a Py4J error carries
// ("java.io.FileNotFoundException"), or "" for any other error. Read from the
// Java object (getClass().getName()) when the error holds one, else from the
// Java exception line of its text: the line after the Py4J call line, or a
// first line that starts with the class ("java.io.FileNotFoundException: ...").
// The rules below that name a platform's error by its class go through it,
// so each such error is known in any of these shapes.
std::string java_class_of(py::handle error);

// Whether `error` is a Py4J error whose Java exception is of `java_class`.
bool is_java_error(py::handle error, std::string_view java_class);

// Whether the platform said that a file or folder is not there:
// java.io.FileNotFoundException or java.nio.file.NoSuchFileException.
bool is_missing_file_error(py::handle error);

// Whether the platform refused a move or write because the destination's
// name is taken: Hadoop's or java.nio's FileAlreadyExistsException.
bool is_name_taken_error(py::handle error);

// Raises the Python error `type` with the message (surrogateescape, so a
// file name that is not UTF-8 stays as it was read).
[[noreturn]] void raise_error(PyObject *type, const std::string &message);

// Raises the Python error `type` with `value`: an instance of it, or the
// tuple of arguments it is made from.
[[noreturn]] void raise_error(PyObject *type, py::handle value);

// Raises the OSError of a failed system call on `path`: the subclass that
// matches the error number (FileNotFoundError for ENOENT...), with the
// system's text and the path as its filename.
[[noreturn]] void raise_os_error(const std::string &path, int error_number);

// Raises LookupError with the message (a missing row or folder; unlike
// KeyError, its message prints without quotes).
[[noreturn]] void raise_lookup_error(const std::string &message);

// The SQL Server error number of a database error when it is one of the
// transient ones (failovers, throttling, resource limits, dropped logins),
// after which the same request can succeed when sent again a little later.
// The number is the Java exception's getErrorCode() (of the error or of one of
// its causes) when the error carries a Java exception; otherwise it is read
// from the error's text.
std::optional<long> transient_error_number(py::handle error);

} // namespace mp
