// The state of one intake run: what failed, what routing did, what each
// file was when it was checked, why files failed their checks, and the
// report. validate() owns it and hands it on by hand; fn_process_files and
// fn_copyfiles are reached through the object (so a subclass or a test can
// replace them), and find the run they belong to with current_run().
#pragma once

#include "files.hpp"
#include "settings.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace intake {
namespace py = pybind11;

// ---- failures of a run -------------------------------------------------------

// A failure record: what step failed, on which file or template, and why.
py::dict failure_record(const char *step, py::handle item, py::handle message);

py::str template_item(py::handle fnt_id);

// A list of failure records a collaborator keeps under `name`; empty when it
// keeps none (or something that is not such a list).
py::list reported_failures(py::handle owner, const char *name);

// Everything that failed during a run, in the order it was found.
class RunFailures {
public:
  explicit RunFailures(py::str fnt_id) : fnt_id_(std::move(fnt_id)) {}

  void add(py::handle record);

  // Caught failures a collaborator kept in a list attribute.
  void add_reported(py::handle owner, const char *name);

  // What discovery could not do: entries it skipped and a listing that failed.
  void add_discovery(py::handle rtfiles);

  // The failures of the files of a routed batch; true when one of them is
  // still in landing.
  bool add_routed(py::handle routing_records);

  void raise_if_any() const;
  [[noreturn]] void raise() const;

  // The run's report, which gets the failures and goes with the error.
  void attach(py::object report) { report_ = std::move(report); }
  const py::list &records() const { return records_; }

private:
  std::string count_text() const;

  py::str fnt_id_;
  py::list records_;
  py::object report_;
};

// ---- what routing did ----------------------------------------------------------

// What routing did in a run, for the brief lines.
struct RoutingTally {
  long long success = 0, error = 0, suspense = 0, not_moved = 0, alerts = 0;
  long long left_for_next_run = 0; // not moved, and no failure: changed or too young

  RoutingTally since(const RoutingTally &earlier) const;
  void count_moved(py::handle result);
};

void print_batch_line(long long number, long long batches, size_t files, const RoutingTally &tally);
void print_run_summary(py::handle job_run_id, py::handle fnt_id, size_t found,
                       const RoutingTally &tally, double seconds);

// ---- the run's state -------------------------------------------------------------

// A file's status when the run checked it, by its local path.
using CheckedEntries = std::unordered_map<std::string, mp::FileStatus>;

// The key of a local path in CheckedEntries: the stored form reads
// "/Volumes/..." as "//Volumes/..." (the same file), the moved form not.
std::string check_key(std::string local);

struct RunState {
  RunSettings settings;
  RoutingTally tally;
  // What each landed entry was when it was checked, so that its move can
  // tell whether it changed since.
  CheckedEntries checks;
  // Why each file of a validated batch failed its checks, by the text of its
  // file id ("File_Size failed (0, expected gt_0: more than 0)"): batch
  // processing notes them, routing puts them in the file's alert remarks,
  // its brief line and the run's report. Plain text, so nothing of Python
  // outlives the interpreter here.
  std::unordered_map<std::string, std::vector<std::string>> failed_checks_by_file;
  // The folder of the records of batch moves (empty: a batch routed on its
  // own keeps no record).
  std::string record_folder;
  // The writes batch processing owes the database for the batch it
  // processed, not sent yet: routing puts them in the batch's record
  // before it sends them (owed.hpp), with the logger they go through.
  py::list owed_by_batch;
  py::object owed_updlogs = py::none();
  // Failure records of the run's writes that concern no one file (the
  // attribute and validation logs, a record that could not be written),
  // taken into the run's failures after each batch.
  py::list ledger_failures;
  // Set when a batch could not be started (its record could not be
  // written): the run stops after that batch, naming why.
  bool batch_not_started = false;
  // The run's IntakeReport (None for a batch method called on its own): each
  // routed file's outcome and every alert raised are added as routing goes.
  py::object report = py::none();

  bool in_run() const { return !report.is_none(); }

  // Whether batch processing leaves its writes for routing to record first.
  bool keeps_records() const { return in_run() && !record_folder.empty(); }

  // A file's failed checks, noted only while a run goes on: its routing
  // reads them, and a batch processed on its own leaves nothing behind.
  void note_failed_checks(py::handle file, std::vector<std::string> texts);
  const std::vector<std::string> *failed_checks_of(py::handle file_id) const;

  void report_alert(py::handle file_name, py::handle file_id, py::handle remarks) const;
  void report_file(py::handle entry) const;
};

// The run going on on this thread, or nullptr (a batch method called on its
// own). The one way in is through fn_process_files and fn_copyfiles, whose
// Python signatures are fixed.
RunState *current_run();

// Makes `state` the run going on on this thread while the scope lasts.
class CurrentRun {
public:
  explicit CurrentRun(RunState &state);
  ~CurrentRun();
  CurrentRun(const CurrentRun &) = delete;
  CurrentRun &operator=(const CurrentRun &) = delete;

private:
  RunState *previous_;
};

// IntakeReport.__init__: a new, empty report of a run of the template.
void report_init(py::object self, py::object template_id, py::object job_run_id);

// The class IntakeRunError.
py::object make_run_error_class();

} // namespace intake
