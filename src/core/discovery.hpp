// What discovery says about an entry or folder it leaves out: a printed line,
// and a problem the run reports when it ends.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace mp {
namespace py = pybind11;

// Prints "Skipping <item>: <reason>" for an entry or folder that discovery
// leaves out, with the item as readable text.
void print_skipped(const std::string &item, const std::string &reason);

// An entry or folder that discovery could not take, reported to the run:
// printed as print_skipped does, and appended to `problems` as the
// dictionary {"step": "discovery", "item": item, "message": message}, with
// both texts readable (see readable_text).
void report_discovery_problem(py::list problems, const std::string &item,
                              const std::string &message);

} // namespace mp
