// The few operations that catch errors print the message of any error derived
// from Exception as one line (in every progress mode: a caught error is never
// a mere detail) and return a fixed value; everything else (such as
// KeyboardInterrupt) propagates.
#pragma once

#include "output.hpp"

#include <exception>

namespace mp {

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
    print_always(std::string(e.what()));
  }
  return fallback;
}

// Raises LookupError with the message (a missing row or folder; unlike
// KeyError, its message prints without quotes).
[[noreturn]] void raise_lookup_error(const std::string &message);

} // namespace mp
