// The rows a batch owes the metadata database. Each is one write, kept as a
// dict that the batch record holds (as JSON) from before the write is sent
// until it has succeeded, so a write that fails, or whose answer is lost,
// is sent again by the next run's recovery. The writing procedures are
// idempotent, so a write sent twice never gives a second row.
//
//   {"write": "attribute log", "json": <text>}
//   {"write": "validation log", "json": <text>}
//   {"write": "validation", "files": [<file-list entries>], "job_run_id": ...}
//   {"write": "alert", "fnt_id": ..., "remarks": ..., "tracking_id": ..., "file_id": ...}
//   {"write": "copy log", "files": [<routing records>], "job_run_id": ...,
//    "to_dl_layer": ..., "status": ...}
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>

namespace intake {
namespace py = pybind11;

py::dict attribute_log_write(py::handle json);
py::dict validation_log_write(py::handle json);
py::dict validation_write(py::handle files, py::handle job_run_id);
py::dict alert_write(py::handle fnt_id, py::handle remarks, py::handle tracking,
                     py::handle file_id);
py::dict copy_log_write(py::handle files, py::handle job_run_id, py::handle to_dl_layer,
                        const char *status);

// What a write is, for a failure line: "attribute log", "alert", ...
py::str write_step(py::handle write);

// The loggers the writes go through: commonlogs and updatinglogs.
struct Loggers {
  py::handle cmnlogs, updlogs;
};

// Sends one write; raises what its logger raised. A validation log the
// logger caught (and kept in its caught_errors) is raised here instead, so
// that it stays owed, unless `raise_caught` is false (a batch processed on
// its own: the logger's own rule holds).
void send_write(const Loggers &to, py::handle write, bool raise_caught = true);

// How long writes go on after an interrupt (Ctrl-C, a job cancelled), so
// that a batch's rows are written before the run stops.
inline constexpr double kInterruptGraceSeconds = 5.0;

// What sending a batch's writes left: the writes still owed (failed, or not
// sent because an interrupt's grace ran out), and the interrupt to raise
// once they are recorded.
struct Sent {
  py::list left;
  std::optional<py::error_already_set> interrupt;
};

// Sends the writes in order, each whatever became of the others; a failed
// one is given to `failed` with its error's text. An interrupt met while
// sending is held: the write it cut short is sent again and the rest go on
// for up to kInterruptGraceSeconds, then the interrupt is returned to be
// raised (an earlier `interrupt` given starts that grace at once).
Sent send_writes(const Loggers &to, py::handle writes,
                 const std::function<void(py::handle write, py::str message)> &failed,
                 std::optional<py::error_already_set> interrupt = std::nullopt);

} // namespace intake
