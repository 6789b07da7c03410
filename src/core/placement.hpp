// Placement: the file-system work of routing a batch.
//
// Placing a file prints nothing and writes no log: it returns what became of
// the file, and routing reports that in batch order. A destination that
// already holds the name never blocks and is never overwritten: the same
// bytes there mean the file is already where it belongs (delivered twice, or
// a move cut off after its copy), so the landing copy goes; different bytes
// send the file to a distinct name beside it. A move that fails for a reason
// of the file's own leaves that file in landing, and the others go on: with
// moves side by side, that is the only way its failure stays its own.
// Placing may run on several threads at once (IntakeRun.move_workers):
// files whose names could meet are then placed in turn by one of them.
#pragma once

#include "text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mp {

// ---- a file's own trouble ----------------------------------------------------

// Whether an error met while handling one file can be that file's own: an
// ordinary error, not a missing library, exhausted memory or a failing
// storage service, which would fail every other file as well.
bool is_files_own(py::error_already_set &e);

// An error as a file's reason gives it: on one line (a Py4J error by its
// Java exception line), as an alert's remarks and a brief line need it.
std::string error_text(py::handle error);

// ---- placing files -----------------------------------------------------------

enum class Placed { moved, renamed, already_there, vanished, stays_in_landing, run_failure };

// Whether the file is at its destination (under its name or another).
bool is_placed(Placed kind);

// What became of one file; `path` is where it is now (empty when it is gone).
struct Placement {
  std::string source, destination;
  Placed kind = Placed::moved;
  std::string path, note;
  std::optional<py::error_already_set> error; // kind run_failure: raised when reported
};

// One file of a batch to place: its local source path, the destination path
// routing chose, and its log identifier (a distinct name carries it).
struct FileToPlace {
  std::string source, destination;
  py::object file_id;
};

// What became of each file of a batch, in batch order; none for a file not
// attempted because the run failed before its turn.
using Placements = std::vector<std::optional<Placement>>;

// Every file of the batch placed, in batch order, by up to `workers` threads;
// a failure of the run stops the batch at its file, and is raised when that
// file is reported.
Placements place_batch(const std::vector<FileToPlace> &files, py::handle dbutils,
                       long long workers);

} // namespace mp
