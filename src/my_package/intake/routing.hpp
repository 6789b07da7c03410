// Routing's alert and copy-log rules, shared by routing a batch
// (routing.cpp) and by finishing the batches of an earlier run that was cut
// off (recovery.cpp).
#pragma once

#include "placement.hpp"
#include "state.hpp"

#include <pybind11/pybind11.h>

namespace intake {
namespace py = pybind11;

// The copy status the copy log gets for a file at its destination.
inline constexpr const char *kCopied = "completed";

// The alert's tracking id: the job run id, "-" and the template's number.
py::object tracking_id(py::handle job_run_id, py::handle fnt_id);

// The alert's remarks: a blank and the file name, then, when there are any,
// why ("File_Size failed (0, expected gt_0: more than 0)"), joined with "; ".
py::str alert_remarks(py::handle file_name, const py::list &reasons);

// Whether a file gets an alert: its result is "Error", it was renamed, or it
// has problems.
bool needs_alert(py::handle result, mp::Placed kind, bool has_problems);

// The "Intake_Error" alert of one file.
void write_alert(py::handle cmnlogs, py::handle fnt_id, py::handle remarks, py::handle tracking,
                 py::handle file_id);

// recovery.cpp: finishes the batches that runs of the template cut off left
// behind, and sends the writes their records still owe, before this run does
// anything else.
void recover_earlier_batches(py::handle cmnlogs, py::handle updlogs, py::handle fnt_id,
                             const RunState &state, RunFailures &failures);

} // namespace intake
