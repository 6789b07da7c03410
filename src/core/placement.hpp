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
// Placing may run on several threads at once (IntakeRun.move_workers): the
// moves to temporary names then go side by side, and the files are given
// their real names one after another in batch order, so the outcome is that
// of a run that places one file at a time.
#pragma once

#include "files.hpp"
#include "text.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace mp {

// ---- placing files -----------------------------------------------------------

// What became of a file. `unusable`: it became a link, a special file or a
// folder after it was checked, so it is not read or moved. `deferred`: its
// bytes changed after it was checked, or it is too young, so it stays in
// landing for the next run; that is no failure.
enum class Placed {
  moved,
  renamed,
  already_there,
  vanished,
  stays_in_landing,
  unusable,
  deferred,
  run_failure
};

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
// routing chose, its log identifier (a distinct name carries it), what it
// was when it was checked (when known), and the temporary name it is moved
// to first (temporary_name; the batch's record names it before the move).
struct FileToPlace {
  std::string source, destination;
  py::object file_id;
  std::optional<FileStatus> checked;
  std::string temporary;
};

// How placement treats a file that was modified a moment ago.
struct PlacementRules {
  double min_file_age_seconds = 0; // younger files stay in landing for the next run
};

// Files are moved to a temporary name beside their destination and then
// given their real name, so no reader ever sees a partial file under a real
// name. Temporary names start with this prefix (a hidden name) and lie
// beside the destination, never under landing.
constexpr const char *kTemporaryPrefix = ".intake-moving~";

// The temporary name of the index-th file of a batch.
std::string temporary_name(const std::string &destination, const std::string &batch, size_t index);

// ---- recovery ------------------------------------------------------------------
//
// A batch's files are named in its record (batch_record.hpp) before any is
// moved; a run that was cut off leaves the record for the next run, which
// finishes each of its files.

// Finishes one file of a record: nullopt when it is still only in landing
// (never moved). A file that left landing and its temporary name is looked
// for at its destination (moved or renamed: its logs may be missing). A temporary copy whose
// landing copy is still there is removed (stays_in_landing: this run places the file as usual); one
// whose landing copy is gone is given its real name.
std::optional<Placement> recover_file(const FileToPlace &file);

// What became of each file of a batch, in batch order; none for a file not
// attempted because the run failed before its turn, or whose placement was
// cut short by `escaped`.
using Placements = std::vector<std::optional<Placement>>;

// A batch placed: every file's outcome, and what escaped placing one of them
// (an interrupt, an error of the placing itself, or an error that is no
// file's own raised by a move after its copy: that file is placed all the
// same, and no later file is), to be raised once the others are reported.
struct PlacedBatch {
  Placements placements;
  std::exception_ptr escaped;
};

// Every file of the batch placed, in batch order, each by way of its
// temporary name, with moves by up to `workers` threads. A failure of the run stops the batch at
// its file (no later file is placed; one already moved beside it goes back to landing), and is
// raised when that file is reported. An interrupt stops new moves at once; the moves under way are
// finished.
PlacedBatch place_batch(std::vector<FileToPlace> files, py::handle dbutils,
                        const PlacementRules &rules, long long workers);

} // namespace mp
