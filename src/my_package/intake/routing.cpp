// Routing: placement (core/placement.hpp) does the file-system work and says
// what became of each file; routing reports it in batch order: the routing
// record, the printed lines, the alert, the report and the copy log. What
// became of a file, and why, is worked out once (FileOutcome) and told the
// same way everywhere.
#include "routing.hpp"

#include "common.hpp"
#include "methods.hpp"
#include "owed.hpp"
#include "settings.hpp"
#include "state.hpp"

#include "batch_record.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "placement.hpp"
#include "text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace intake {

using namespace py::literals;
using mp::is_placed;
using mp::Placed;
using mp::Placement;
using mp::Placements;

// ---- the alert -----------------------------------------------------------------

py::object tracking_id(py::handle job_run_id, py::handle fnt_id) {
  return py::reinterpret_borrow<py::object>(job_run_id) + py::str("-") + py::str(fnt_id);
}

py::str alert_remarks(py::handle file_name, const py::list &reasons) {
  py::str remarks = py::str(" ") + py::str(file_name);
  if (py::len(reasons) == 0)
    return remarks;
  return remarks + py::str(": ") + py::str("; ").attr("join")(reasons);
}

bool needs_alert(py::handle result, Placed kind, bool has_problems) {
  return py::str("Error").equal(result) || kind == Placed::renamed || has_problems;
}

void write_alert(py::handle cmnlogs, py::handle fnt_id, py::handle remarks, py::handle tracking,
                 py::handle file_id) {
  cmnlogs.attr("fn_add_alerts")(fnt_id, kAlertType, remarks, tracking, file_id);
}

namespace {

// The fields of a routing record that routing reads, in the documented order.
struct Routed {
  py::object record, file_name, sourcepath, destinationpath, file_id, result;
};

std::vector<Routed> routed_records(py::handle batchfiles) {
  std::vector<Routed> routed;
  for (py::handle record : batchfiles)
    routed.push_back({py::reinterpret_borrow<py::object>(record), record[mp::name<"File_Name">()],
                      record[mp::name<"sourcepath">()], record[mp::name<"destinationpath">()],
                      record[mp::name<"File_id">()], record[mp::name<"result">()]});
  return routed;
}

// The files of a batch as placement takes them, each with what it was when
// the run checked it (when this run did).
std::vector<mp::FileToPlace> files_to_place(const std::vector<Routed> &routed,
                                            const std::string &batch, const RunState &state) {
  std::vector<mp::FileToPlace> files;
  for (const Routed &file : routed) {
    mp::FileToPlace place{mp::local_source_path(mp::text_of(file.sourcepath)),
                          mp::text_of(file.destinationpath), file.file_id, std::nullopt, ""};
    auto known = state.checks.find(check_key(mp::local_path(place.source)));
    if (known != state.checks.end())
      place.checked = known->second;
    place.temporary = mp::temporary_name(place.destination, batch, files.size());
    files.push_back(std::move(place));
  }
  return files;
}

py::list problems_of(py::handle record) {
  if (!record.contains(kProblemsKey))
    return py::list();
  return py::list(record[kProblemsKey]);
}

void add_problem(const Routed &file, const char *step, py::handle message) {
  py::list problems = problems_of(file.record);
  problems.append(failure_record(step, file.file_name, message));
  file.record[py::str(kProblemsKey)] = problems;
}

// The record now tells where the file really is, and what went wrong with it.
void record_placement(const Routed &file, const Placement &p) {
  if (p.kind == Placed::vanished)
    file.record[py::str("destinationpath")] = py::none();
  else
    file.record[py::str("destinationpath")] = mp::pystr(p.path);
  if (is_placed(p.kind) || p.kind == Placed::deferred)
    return;
  add_problem(file, p.kind == Placed::vanished ? kLandingStep : kMoveStep, mp::pystr(p.note));
}

void print_placement(const Placement &p) {
  if (p.kind == Placed::deferred)
    mp::print_always(p.source + ":", p.note);
  else if (p.kind != Placed::moved)
    mp::print(p.source + ":", p.note);
}

// ---- what became of a file ---------------------------------------------------------

// What became of a file, worked out once, after its placement is recorded:
// its outcome, where it is now, why (in the words of its alert) and whether
// it gets an alert.
struct FileOutcome {
  py::object outcome; // its routing result when placed, else "gone", "not moved" or "failed"
  std::string where;  // where the file is now ("" when it is gone)
  py::list reasons;   // its failed checks, its trouble, its new name
  bool alert = false;
};

py::object outcome_name(const Routed &file, const Placement &p) {
  if (p.kind == Placed::vanished)
    return py::str("gone");
  if (p.kind == Placed::stays_in_landing || p.kind == Placed::unusable ||
      p.kind == Placed::deferred)
    return py::str("not moved");
  if (p.kind == Placed::run_failure)
    return py::str("failed");
  return file.result;
}

FileOutcome outcome_of(const Routed &file, const Placement &p, const RunState &state) {
  FileOutcome o;
  o.outcome = outcome_name(file, p);
  o.where = p.kind == Placed::run_failure ? p.source : p.path;
  if (const std::vector<std::string> *checks = state.failed_checks_of(file.file_id))
    for (const std::string &text : *checks)
      o.reasons.append(mp::pystr(text));
  py::list problems = problems_of(file.record);
  for (py::handle problem : problems)
    o.reasons.append(problem.attr(mp::name<"get">())("message", ""));
  if (p.kind == Placed::renamed)
    o.reasons.append(mp::pystr(p.note));
  // A file left in landing for the next run (too young, or changed since
  // its checks) is checked again then: an alert now could be a false one.
  o.alert = p.kind != Placed::run_failure && p.kind != Placed::deferred &&
            needs_alert(file.result, p.kind, py::len(problems) > 0);
  return o;
}

// A brief run's line for one file: its name, what became of it, where it is
// now, and, when there is one, why.
void print_brief_line(const Routed &file, const FileOutcome &o) {
  py::str line = mp::readable_str(file.file_name) + py::str(" ") + mp::readable_str(o.outcome);
  if (!o.where.empty())
    line = line + py::str(" ") + mp::readable_str(mp::pystr(o.where));
  py::list reasons;
  for (py::handle reason : o.reasons)
    reasons.append(mp::readable_str(reason));
  if (py::len(reasons) > 0)
    line = line + py::str(" - ") + py::str("; ").attr("join")(reasons);
  mp::print_always(line);
}

// The file's entry in the run's report.
void report_file(const RunState &state, const Routed &file, const FileOutcome &o) {
  if (!state.in_run())
    return;
  py::dict entry;
  entry[mp::name<"file">()] = file.file_name;
  entry[mp::name<"file_id">()] = file.file_id;
  entry[mp::name<"outcome">()] = o.outcome;
  entry[mp::name<"destination">()] =
      o.where.empty() ? py::object(py::none()) : py::object(mp::pystr(o.where));
  entry[mp::name<"reason">()] = py::len(o.reasons) == 0
                                    ? py::object(py::none())
                                    : py::object(py::str("; ").attr("join")(o.reasons));
  state.report_file(entry);
}

void count_routed(RoutingTally &tally, const Routed &file, const Placement &p, bool alerted) {
  if (is_placed(p.kind))
    tally.count_moved(file.result);
  else
    ++tally.not_moved;
  if (p.kind == Placed::deferred)
    ++tally.left_for_next_run;
  tally.alerts += alerted ? 1 : 0;
}

// ---- writes to the database --------------------------------------------------------

// The copy status the copy log gets for a file: "completed" only for a file
// that is at its destination.
constexpr const char *kNotCopiedInLanding = "not copied: still in landing";
constexpr const char *kNotCopiedGone = "not copied: gone from landing";

const char *copy_status(const std::optional<Placement> &p) {
  if (p && is_placed(p->kind))
    return kCopied;
  if (p && p->kind == Placed::vanished)
    return kNotCopiedGone;
  return kNotCopiedInLanding;
}

// A failed write to the database, noted for the files it concerns.
struct WriteFailure {
  const Routed *file;
  const char *step;
  py::str message;
};

// The notes join the records' problems after the copy log is written, so an
// error's text never travels in a statement.
void add_write_failures(const std::vector<WriteFailure> &notes) {
  for (const WriteFailure &note : notes)
    add_problem(*note.file, note.step, note.message);
}

// The writes a batch owes after its placement, in the order they are sent
// (each file's alert in batch order, then the copy log, one write per copy
// status), each with the files a failure of it is noted for.
struct OwedAfterPlacement {
  py::list writes;
  std::vector<std::vector<const Routed *>> files;
  std::vector<const char *> steps;
  // For the report: the alert of each file, by its index in `writes`.
  std::vector<std::pair<size_t, py::str>> alerts;

  void add(py::dict write, std::vector<const Routed *> about, const char *step) {
    writes.append(std::move(write));
    files.push_back(std::move(about));
    steps.push_back(step);
  }
};

// The copy log of the batch: one write per copy status, in batch order, with
// the routing records of that status ("completed" for every file of an
// ordinary batch, in one call).
void owe_copy_log(OwedAfterPlacement &owed, py::handle job_run_id, py::handle dest_dl_layer,
                  const std::vector<Routed> &routed, const Placements &placements) {
  std::vector<const char *> statuses;
  for (const std::optional<Placement> &p : placements)
    if (std::find(statuses.begin(), statuses.end(), copy_status(p)) == statuses.end())
      statuses.push_back(copy_status(p));
  if (statuses.empty())
    statuses.push_back(kCopied); // an empty batch is still logged
  for (const char *status : statuses) {
    py::list records;
    std::vector<const Routed *> files;
    for (size_t i = 0; i < routed.size(); ++i)
      if (std::string(copy_status(placements[i])) == status) {
        records.append(routed[i].record);
        files.push_back(&routed[i]);
      }
    owed.add(copy_log_write(records, job_run_id, dest_dl_layer, status), std::move(files),
             kCopyLogStep);
  }
}

// ---- the batch record ----------------------------------------------------------------

// The record of a batch and the writes it owes (owed.hpp). The record is
// written before anything moves and names the batch processing's writes,
// rewritten once the files are placed to name the rows their placement owes,
// and removed once everything is written: two record writes for an
// ordinary batch. What failed stays in it for the next run's recovery.
class BatchLedger {
public:
  BatchLedger(std::string path, py::str fnt_id, py::object job_run_id,
              std::vector<mp::RecordedFile> files)
      : path_(std::move(path)), fnt_id_(std::move(fnt_id)), job_run_id_(std::move(job_run_id)),
        files_(std::move(files)) {}

  bool keeps_record() const { return !path_.empty(); }

  void write(const std::vector<mp::RecordedFile> &files, py::handle owed) {
    if (keeps_record())
      mp::write_batch_record(path_, fnt_id_, job_run_id_, files, owed);
  }

  // The record once the batch is reported: removed when nothing is left,
  // rewritten when what is left differs from what it names.
  void finish(const std::vector<mp::RecordedFile> &unfinished, py::handle left, bool changed) {
    if (!keeps_record())
      return;
    if (unfinished.empty() && py::len(left) == 0)
      mp::remove_batch_record(path_);
    else if (changed)
      mp::write_batch_record(path_, fnt_id_, job_run_id_, unfinished, left);
  }

  const std::vector<mp::RecordedFile> &files() const { return files_; }
  const std::string &path() const { return path_; }

private:
  std::string path_;
  py::str fnt_id_;
  py::object job_run_id_;
  std::vector<mp::RecordedFile> files_;
};

py::list joined(py::handle a, py::handle b) {
  py::list all;
  for (py::handle item : a)
    all.append(item);
  for (py::handle item : b)
    all.append(item);
  return all;
}

// The one line of a batch that could not be started: its record could not be
// written in the volume that keeps the records.
std::string not_started_message(const std::string &folder, py::error_already_set &e) {
  return "the batch record could not be written in the volume " + mp::parent_folder(folder) + " (" +
         mp::error_text(e.value()) + "), so the batch was not started and none of its files moved";
}

// The index of a write in a list of writes (the same object), or the list's length.
size_t index_of(py::handle writes, py::handle write) {
  size_t at = 0;
  for (py::handle item : writes) {
    if (item.is(write))
      return at;
    ++at;
  }
  return at;
}

void finish_record(BatchLedger &ledger, const std::vector<mp::RecordedFile> &unfinished,
                   py::handle left, bool changed, py::handle fnt_id, RunState &state) {
  try {
    ledger.finish(unfinished, left, changed);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    state.ledger_failures.append(failure_record(
        "batch record", template_item(fnt_id),
        py::str("the batch record {} could not be brought up to date ({}); the next run finishes "
                "the batch from it")
            .format(mp::pystr(ledger.path()), mp::pystr(mp::error_text(e.value())))));
  }
}

// ---- the batch ---------------------------------------------------------------------

// The arguments of fn_copyfiles.
struct CopyCall {
  py::object batchfiles, cmnlogs, job_run_id, dest_dl_layer, dbutils;
};

// The writes batch processing left for this batch, sent once they are in
// the record; what failed is a failure of the run and stays owed.
Sent send_owed_by_processing(const Loggers &loggers, py::handle writes, py::handle fnt_id,
                             RunState &state) {
  return send_writes(loggers, writes, [&](py::handle write, py::str message) {
    state.ledger_failures.append(failure_record(
        "ledger", template_item(fnt_id),
        py::str("the {} of a batch could not be written ({}); it stays in the batch record, and "
                "the next run writes it")
            .format(write_step(write), message)));
  });
}

py::object route_batch(py::handle self, const CopyCall &call, RunState &state) {
  py::str fnt_id = template_id_of(self.attr("FNT_ID"));
  std::vector<Routed> routed = routed_records(call.batchfiles);
  const std::string batch = mp::uuid4().substr(0, 8);
  std::vector<mp::FileToPlace> files = files_to_place(routed, batch, state);
  std::vector<mp::RecordedFile> recorded;
  for (size_t i = 0; i < files.size(); ++i)
    recorded.push_back({files[i], routed[i].record});
  py::list owed_before = state.owed_by_batch;
  state.owed_by_batch = py::list();
  const Loggers loggers{call.cmnlogs, state.owed_updlogs};
  const bool keeps_record =
      !state.record_folder.empty() && (!files.empty() || py::len(owed_before) > 0);
  BatchLedger ledger(
      keeps_record ? mp::batch_record_path(state.record_folder, fnt_id, call.job_run_id, batch)
                   : std::string(),
      fnt_id, call.job_run_id, recorded);
  try {
    ledger.write(recorded, owed_before); // nothing moves, and nothing is sent, without it
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    const std::string message = not_started_message(state.record_folder, e);
    mp::print_always(message);
    state.ledger_failures.append(
        failure_record("batch record", template_item(fnt_id), mp::pystr(message)));
    state.batch_not_started = true;
    return py::dict();
  }
  Sent before = send_owed_by_processing(loggers, owed_before, fnt_id, state);

  mp::PlacementRules rules{state.settings.min_file_age_seconds};
  mp::PlacedBatch batch_placed =
      before.interrupt
          ? mp::PlacedBatch{mp::Placements(files.size()), nullptr}
          : mp::place_batch(std::move(files), call.dbutils, rules, state.settings.move_workers);
  const Placements &placements = batch_placed.placements;

  // Reported in batch order, even when something escaped placing a file (an
  // interrupt): what was placed gets its alert, routing and copy log, and
  // the failure is raised after them.
  py::dict processed;
  OwedAfterPlacement owed;
  const Placement *run_failure = nullptr;
  for (size_t i = 0; i < placements.size(); ++i) {
    const Routed &file = routed[i];
    if (!placements[i]) { // not attempted: still in landing, for the next run
      file.record[py::str("destinationpath")] = py::none(); // it reached no destination
      continue;
    }
    const Placement &p = *placements[i];
    mp::print("source and destination paths are ", p.source, file.destinationpath);
    if (p.kind == Placed::run_failure) {
      run_failure = run_failure != nullptr ? run_failure : &p;
      file.record[py::str("destinationpath")] = mp::pystr(p.source);
    } else {
      record_placement(file, p);
      print_placement(p);
    }
    const FileOutcome o = outcome_of(file, p, state);
    if (o.alert) {
      py::str remarks = alert_remarks(file.file_name, o.reasons);
      owed.alerts.emplace_back(py::len(owed.writes), remarks);
      owed.add(alert_write(fnt_id, remarks, tracking_id(call.job_run_id, fnt_id), file.file_id),
               {&file}, kAlertStep);
    }
    if (p.kind != Placed::run_failure) {
      if (is_placed(p.kind))
        processed[file.file_id] = "processed";
      count_routed(state.tally, file, p, o.alert);
    }
    if (state.settings.brief)
      print_brief_line(file, o);
    report_file(state, file, o);
  }
  owe_copy_log(owed, call.job_run_id, call.dest_dl_layer, routed, placements);

  const std::vector<mp::RecordedFile> unfinished = mp::unfinished_files(ledger.files(), placements);
  bool rewritten = true;
  try {
    ledger.write(unfinished, joined(before.left, owed.writes));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    rewritten = false; // the first record stays: the next run finds its files' rows again
    state.ledger_failures.append(failure_record(
        "batch record", template_item(fnt_id),
        py::str("the batch record {} could not be rewritten after its moves ({}); the next run "
                "finishes the batch from it")
            .format(mp::pystr(ledger.path()), mp::pystr(mp::error_text(e.value())))));
  }
  std::vector<WriteFailure> notes;
  Sent after = send_writes(
      loggers, owed.writes,
      [&](py::handle write, py::str message) {
        const size_t at = index_of(owed.writes, write);
        for (const Routed *file : owed.files[at])
          notes.push_back({file, owed.steps[at], message});
      },
      std::move(before.interrupt));
  for (const auto &[at, remarks] : owed.alerts)
    if (index_of(after.left, owed.writes[at]) == py::len(after.left)) {
      const Routed &file = *owed.files[at].front();
      state.report_alert(file.file_name, file.file_id, remarks);
    }
  add_write_failures(notes);
  if (rewritten)
    finish_record(ledger, unfinished, joined(before.left, after.left),
                  py::len(after.left) < py::len(owed.writes), fnt_id, state);
  if (after.interrupt)
    throw *after.interrupt;
  if (batch_placed.escaped)
    std::rethrow_exception(batch_placed.escaped);
  if (run_failure != nullptr)
    throw *run_failure->error;
  return processed;
}

} // namespace

py::object fn_copyfiles(py::object self, py::object batchfiles, py::object cmnlogs,
                        py::object job_run_id, py::object dest_dl_layer, py::object dbutils) {
  const CopyCall call{batchfiles, cmnlogs, job_run_id, dest_dl_layer, dbutils};
  if (RunState *run = current_run())
    return route_batch(self, call, *run);
  // Called on its own: its own settings, and a state that ends with the call.
  RunState alone;
  alone.settings.brief = brief_progress(self);
  alone.settings.move_workers = move_workers_of(self);
  alone.settings.min_file_age_seconds = min_file_age_of(self);
  SettingsInForce in_force(alone.settings, /*with_reuse=*/false);
  return route_batch(self, call, alone);
}

} // namespace intake
