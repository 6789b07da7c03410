/*
 * Collects a run's failures, tallies what routing did, and holds the per-run state that batch
 * methods reach through a thread-local pointer. RunFailures stores each failure as a dict in the
 * order found, wrapping anything that is not a dict as an "unknown" record. raise() turns the
 * records into one IntakeRunError whose message lists every failure, and sets them on the error
 * and on any attached report. CurrentRun sets the pointer for a scope and restores the previous
 * one when the scope ends, so scopes must end in reverse order. report_init and
 * make_run_error_class build the Python report object and the error class.
 */
#include "state.hpp"

#include "common.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "text.hpp"

namespace intake {

// ---- failures of a run -----------------------------------------------------

namespace {

// A missing key gives "", while a key present with None gives "None", because the value is passed
// through str.
py::str field(py::handle record, const char *key) {
  return py::str(record.attr("get")(key, ""));
}

// Only dict records are compared, by exact message text; add_discovery uses this so a discovery
// error that is already among the problems is not recorded twice.
bool mentions(py::handle records, py::handle message) {
  for (py::handle record : records)
    if (py::isinstance<py::dict>(record) && py::str(message).equal(field(record, "message")))
      return true;
  return false;
}

} // namespace

py::dict failure_record(const char *step, py::handle item, py::handle message) {
  py::dict record;
  record[mp::name<"step">()] = step;
  record[mp::name<"item">()] = item;
  record[mp::name<"message">()] = message;
  return record;
}

py::str template_item(py::handle fnt_id) {
  return py::str("template ") + py::str(fnt_id);
}

// A missing attribute falls back to None and gives an empty list; a tuple is copied into a new
// list.
py::list reported_failures(py::handle owner, const char *name) {
  py::object value = py::getattr(owner, name, py::none());
  if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
    return py::list();
  return py::list(value);
}

// A dict is stored as a shallow copy, so the collaborator's later changes to its own record do not
// reach the run's failures. Anything else becomes {"step": "unknown", "item": "template 7",
// "message": str(record)} for FNT_ID 7.
void RunFailures::add(py::handle record) {
  if (py::isinstance<py::dict>(record))
    records_.append(record.attr("copy")());
  else
    records_.append(failure_record("unknown", template_item(fnt_id_), py::str(record)));
}

void RunFailures::add_reported(py::handle owner, const char *name) {
  for (py::handle record : reported_failures(owner, name))
    add(record);
}

void RunFailures::add_discovery(py::handle rtfiles) {
  py::list problems = reported_failures(rtfiles, "discovery_problems");
  for (py::handle record : problems)
    add(record);
  py::object error = py::getattr(rtfiles, "discovery_error", py::none());
  // The error text is added only when no problem record already carries that exact message.
  if (!error.is_none() && !mentions(problems, error))
    records_.append(failure_record("discovery", template_item(fnt_id_), py::str(error)));
}

bool RunFailures::add_routed(py::handle routing_records) {
  bool left_in_landing = false;
  for (py::handle record : routing_records) {
    if (!py::isinstance<py::dict>(record) || !record.contains(kProblemsKey))
      continue;
    for (py::handle problem : record[kProblemsKey]) {
      add(problem);
      // A problem whose step equals kMoveStep makes the whole batch report a file still in
      // landing; all problems are still added.
      left_in_landing |= py::str(kMoveStep).equal(py::getattr(problem, "get")("step"));
    }
  }
  return left_in_landing;
}

void RunFailures::raise_if_any() const {
  if (py::len(records_) > 0)
    raise();
}

void RunFailures::raise() const {
  // With two records this gives "...but 2 things failed:", followed by one "- step, item: message"
  // line per record.
  py::str message = py::str("the intake run of template {} did all it could, but {} failed:")
                        .format(fnt_id_, count_text());
  for (py::handle record : records_)
    message = message + py::str("\n- {}, {}: {}")
                            .format(mp::readable_str(field(record, "step")),
                                    mp::readable_str(field(record, "item")),
                                    mp::pystr(mp::readable_one_line(field(record, "message"))));
  py::object error_class = collaborator("IntakeRunError");
  py::object error = error_class(message);
  error.attr("failures") = records_;
  // This tests whether a report was attached at all, not its Python truthiness; before attach()
  // the error keeps the class default report None.
  if (report_) {
    report_.attr("failures") = records_;
    error.attr("report") = report_;
  }
  mp::raise_error(error_class.ptr(), error);
}

std::string RunFailures::count_text() const {
  size_t count = py::len(records_);
  return std::to_string(count) + (count == 1 ? " thing" : " things");
}

// ---- what routing did --------------------------------------------------------

RoutingTally RoutingTally::since(const RoutingTally &earlier) const {
  // Each counter is subtracted from its pair, e.g. success 5 now and 3 before gives 2 for the
  // batch line.
  return {success - earlier.success,   error - earlier.error,
          suspense - earlier.suspense, not_moved - earlier.not_moved,
          alerts - earlier.alerts,     left_for_next_run - earlier.left_for_next_run};
}

void RoutingTally::count_moved(py::handle result) {
  // Any other result counts nothing here; not_moved, alerts and left_for_next_run are counted
  // elsewhere.
  if (py::str("Success").equal(result))
    ++success;
  else if (py::str("Error").equal(result))
    ++error;
  else if (py::str("Suspense").equal(result))
    ++suspense;
}

namespace {

py::str tally_text(const RoutingTally &tally) {
  py::str text = py::str("moved to Success {}, Error {}, Suspense {}, alerts {}")
                     .format(tally.success, tally.error, tally.suspense, tally.alerts);
  // The not-moved count appears only when it is above zero, keeping the usual line short.
  if (tally.not_moved > 0)
    text = text + py::str(", not moved {}").format(tally.not_moved);
  return text;
}

} // namespace

void print_batch_line(long long number, long long batches, size_t files,
                      const RoutingTally &tally) {
  const char *noun = files == 1 ? "file" : "files";
  mp::print_always(py::str("batch {} of {}: {} {}, ").format(number, batches, files, noun) +
                   tally_text(tally));
}

void print_run_summary(py::handle job_run_id, py::handle fnt_id, size_t found,
                       const RoutingTally &tally, double seconds) {
  mp::print_always(
      py::str("intake run {} of template {}: files found {}, ").format(job_run_id, fnt_id, found) +
      tally_text(tally) + py::str(", seconds {:.1f}").format(seconds));
}

// ---- the run's state ---------------------------------------------------------

std::string check_key(std::string local) {
  // Leading slashes are removed down to one: "//Volumes/a" and "///Volumes/a" both give
  // "/Volumes/a".
  while (local.starts_with("//"))
    local.erase(0, 1);
  return local;
}

void RunState::note_failed_checks(py::handle file, std::vector<std::string> texts) {
  // Without a report this does nothing, so a batch processed on its own leaves no notes behind.
  if (!in_run())
    return;
  // The key is the text of the file's PK_file_id; a second note for the same id replaces the
  // first.
  failed_checks_by_file[mp::text_of(file[mp::name<"PK_file_id">()])] = std::move(texts);
}

const std::vector<std::string> *RunState::failed_checks_of(py::handle file_id) const {
  auto found = failed_checks_by_file.find(mp::text_of(file_id));
  return found == failed_checks_by_file.end() ? nullptr : &found->second;
}

void RunState::report_alert(py::handle file_name, py::handle file_id, py::handle remarks) const {
  if (!in_run())
    return;
  py::dict alert;
  alert[mp::name<"file">()] = file_name;
  alert[mp::name<"file_id">()] = file_id;
  alert[mp::name<"remarks">()] = remarks;
  report.attr("alerts").attr("append")(alert);
}

void RunState::report_file(py::handle entry) const {
  if (in_run())
    report.attr("files").attr(mp::name<"append">())(entry);
}

namespace {

// Each thread sees only its own run; it stays nullptr until a CurrentRun scope opens on that
// thread.
thread_local RunState *running = nullptr;

} // namespace

RunState *current_run() {
  return running;
}

// The outer run is kept so that nested scopes restore it when they end.
CurrentRun::CurrentRun(RunState &state) : previous_(running) {
  running = &state;
}

CurrentRun::~CurrentRun() {
  running = previous_;
}

// ---- the report and the error ---------------------------------------------------

void report_init(py::object self, py::object template_id, py::object job_run_id) {
  self.attr("template") = template_id;
  self.attr("job_run_id") = job_run_id;
  self.attr("files_found") = 0;
  self.attr("files") = py::list();
  self.attr("alerts") = py::list();
  self.attr("failures") = py::list();
}

py::object make_run_error_class() {
  PyObject *cls = PyErr_NewExceptionWithDoc(
      "my_package.intake.IntakeRunError",
      "An intake run did all it could, but something failed on the way. `failures` lists "
      "each failure as a dictionary with \"step\", \"item\" (the file or template) and "
      "\"message\"; `report` is the run's IntakeReport as far as the run went (None when "
      "the error was raised outside validate()).",
      PyExc_RuntimeError, nullptr);
  // A null result means Python has already set the error, which error_already_set carries on.
  if (cls == nullptr)
    throw py::error_already_set();
  py::object error_class = py::reinterpret_steal<py::object>(cls);
  // Class-level defaults let an error raised without these attributes still read failures as ()
  // and report as None.
  error_class.attr("failures") = py::tuple();
  error_class.attr("report") = py::none();
  return error_class;
}

} // namespace intake
