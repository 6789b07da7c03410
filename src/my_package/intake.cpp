// IntakeRun: one intake run for one file-name template.
//
// validate() checks its arguments, its settings and the template's
// configuration, builds the run's collaborators, discovers and registers the
// landed files, and hands them batch by batch to fn_process_files (file
// checks, extraction, validation, target paths, logs) and fn_copyfiles
// (placement, alerts, copy log). What a run guarantees, and its class
// settings (move_workers, progress, the reuse settings,
// min_file_age_seconds), are described once, in the class docstring
// (kClassDoc); the code below enforces them. Collaborator classes are bound
// at load time as attributes of this module and looked up there at each run,
// so a test can replace any of them.
#include "applock.hpp"
#include "binding.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "jdbc.hpp"
#include "json.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "placement.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "repr.hpp"
#include "reuse.hpp"
#include "side_by_side.hpp"
#include "text.hpp"
#include "unpacking.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace py = pybind11;
using namespace py::literals;

namespace {

constexpr const char *kModule = "my_package.intake";
constexpr const char *kAppName = "integrity-tests";
constexpr const char *kServerNameKey = "ZUMA-SQLDB-ServerName";
constexpr const char *kDatabaseNameKey = "ZUMA-SQLDB-DBName";
constexpr const char *kSourceLayer = "Landing";
constexpr const char *kDestinationLayer = "Bronze";
constexpr const char *kLogKey = "IntakeRun";
constexpr const char *kAlertType = "Intake_Error";
constexpr long long kDefaultBatchSize = 10;

// The folders of the layer-path mapping that routing sends files to.
constexpr const char *kRoutingFolders[] = {"Success", "Error", "Suspense"};

// Key of a routing record that lists what went wrong with its file (failure
// records); absent for a file without trouble.
constexpr const char *kProblemsKey = "problems";

// Steps named in failure records.
constexpr const char *kFileCheckStep = "file check";
constexpr const char *kAttributesStep = "attributes";
constexpr const char *kMoveStep = "move"; // the file could not be moved: it is still in landing
constexpr const char *kLandingStep = "landing";  // the file was gone from landing
constexpr const char *kAlertStep = "alert";      // its alert could not be written
constexpr const char *kCopyLogStep = "copy log"; // its copy-log row could not be written

py::object collaborator(const char *name) {
  return mp::bound(kModule, name);
}

// mp::readable as Python text, for the lines this module builds from Python text.
py::str readable(py::handle text) {
  return mp::pystr(mp::readable(text));
}

// ---- failures of a run -----------------------------------------------------

// A failure's message as one line of the run's error: a Py4J error by its
// Java exception line, any other line break a blank.
py::str one_line(py::handle message) {
  return mp::pystr(mp::replace_all(mp::one_line_error(mp::text_of(message)), "\n", " "));
}

// A failure record: what step failed, on which file or template, and why.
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

// A list of failure records a collaborator keeps under `name`; empty when it
// keeps none (or something that is not such a list).
py::list reported_failures(py::handle owner, const char *name) {
  py::object value = py::getattr(owner, name, py::none());
  if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value))
    return py::list();
  return py::list(value);
}

// Everything that failed during a run, in the order it was found.
class RunFailures {
public:
  explicit RunFailures(py::str fnt_id) : fnt_id_(std::move(fnt_id)) {}

  void add(py::handle record) {
    if (py::isinstance<py::dict>(record))
      records_.append(record.attr("copy")());
    else
      records_.append(failure_record("unknown", template_item(fnt_id_), py::str(record)));
  }

  // Caught failures a collaborator kept in a list attribute.
  void add_reported(py::handle owner, const char *name) {
    for (py::handle record : reported_failures(owner, name))
      add(record);
  }

  // What discovery could not do: entries it skipped and a listing that failed.
  void add_discovery(py::handle rtfiles) {
    py::list problems = reported_failures(rtfiles, "discovery_problems");
    for (py::handle record : problems)
      add(record);
    py::object error = py::getattr(rtfiles, "discovery_error", py::none());
    if (!error.is_none() && !mentions(problems, error))
      records_.append(failure_record("discovery", template_item(fnt_id_), py::str(error)));
  }

  // The failures of the files of a routed batch; true when one of them is
  // still in landing.
  bool add_routed(py::handle routing_records) {
    bool left_in_landing = false;
    for (py::handle record : routing_records) {
      if (!py::isinstance<py::dict>(record) || !record.contains(kProblemsKey))
        continue;
      for (py::handle problem : record[kProblemsKey]) {
        add(problem);
        left_in_landing |= py::str(kMoveStep).equal(py::getattr(problem, "get")("step"));
      }
    }
    return left_in_landing;
  }

  void raise_if_any() const {
    if (py::len(records_) > 0)
      raise();
  }

  [[noreturn]] void raise() const {
    py::str message = py::str("the intake run of template {} did all it could, but {} failed:")
                          .format(fnt_id_, count_text());
    for (py::handle record : records_)
      message =
          message + py::str("\n- {}, {}: {}")
                        .format(readable(field(record, "step")), readable(field(record, "item")),
                                readable(one_line(field(record, "message"))));
    py::object error_class = collaborator("IntakeRunError");
    py::object error = error_class(message);
    error.attr("failures") = records_;
    if (report_) {
      report_.attr("failures") = records_;
      error.attr("report") = report_;
    }
    mp::raise_error(error_class.ptr(), error);
  }

  // The run's report, which gets the failures and goes with the error.
  void attach(py::object report) { report_ = std::move(report); }
  const py::list &records() const { return records_; }

private:
  static bool mentions(py::handle records, py::handle message) {
    for (py::handle record : records)
      if (py::isinstance<py::dict>(record) && py::str(message).equal(field(record, "message")))
        return true;
    return false;
  }

  static py::str field(py::handle record, const char *key) {
    return py::str(record.attr("get")(key, ""));
  }

  std::string count_text() const {
    size_t count = py::len(records_);
    return std::to_string(count) + (count == 1 ? " thing" : " things");
  }

  py::str fnt_id_;
  py::list records_;
  py::object report_;
};

// ---- arguments -------------------------------------------------------------

std::string shown(py::handle value) {
  return std::string(Py_TYPE(value.ptr())->tp_name) + " " + mp::utf8(readable(py::repr(value)));
}

bool is_digit_text(const std::string &text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The template id as the run hands it on: text of digits. An int is taken as
// its text, so FNT_ID=7 and FNT_ID="7" make the same run.
py::str template_id_of(py::handle FNT_ID) {
  const std::string expected =
      "FNT_ID must be a template number, given as an int or as text of digits (such as 7 or "
      "\"7\"), not ";
  if (py::isinstance<py::str>(FNT_ID)) {
    if (!is_digit_text(mp::utf8(FNT_ID)))
      throw py::value_error(expected + shown(FNT_ID));
    return py::reinterpret_borrow<py::str>(FNT_ID);
  }
  if (!py::isinstance<py::int_>(FNT_ID) || py::isinstance<py::bool_>(FNT_ID))
    throw py::type_error(expected + shown(FNT_ID));
  // Its plain int value: an int subclass (an enum member) may print otherwise.
  py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Long(FNT_ID.ptr()));
  if (!number)
    throw py::error_already_set();
  if (number < py::int_(0))
    throw py::value_error(expected + shown(FNT_ID));
  return py::str(number);
}

void require_text(py::handle value, const char *name, const char *why_not_empty) {
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(name) + " must be a non-empty text, not " + shown(value));
  if (py::len(value) == 0)
    throw py::value_error(std::string(name) + " must be a non-empty text: " + why_not_empty);
}

// A run flag is the text "True" or "False". Anything else (a bool True,
// "true", "Yes") would count as not set and silently make another run: an
// hour-partitioned template listed flat finds nothing.
constexpr const char *kFlagTexts[] = {"True", "False"};

bool is_flag_text(py::handle value) {
  return py::isinstance<py::str>(value) &&
         (py::str(kFlagTexts[0]).equal(value) || py::str(kFlagTexts[1]).equal(value));
}

void require_flag(py::handle value, const char *name) {
  if (is_flag_text(value))
    return;
  std::string expected = std::string(name) + " must be the text \"True\" or \"False\", not ";
  if (!py::isinstance<py::str>(value))
    throw py::type_error(expected + shown(value));
  throw py::value_error(expected + shown(value));
}

// The arguments checked before anything is touched; returns the template id
// as the run uses it.
py::str checked_arguments(py::handle self) {
  require_text(self.attr("SourceSystem"), "SourceSystem",
               "it names the source system's folders of every layer");
  require_flag(self.attr("HierarchyFlag"), "HierarchyFlag");
  require_flag(self.attr("IOTFlag"), "IOTFlag");
  py::str fnt_id = template_id_of(self.attr("FNT_ID"));
  require_text(self.attr("FileTemplate"), "FileTemplate",
               "it is the prefix of the template's file names, and an empty prefix would take "
               "the files of every other template in the landing folder");
  return fnt_id;
}

void init(py::object self, py::object SourceSystem, py::object HierarchyFlag, py::object IOTFlag,
          py::object FNT_ID, py::object FileTemplate) {
  self.attr("SourceSystem") = SourceSystem;
  self.attr("HierarchyFlag") = HierarchyFlag;
  self.attr("IOTFlag") = IOTFlag;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("FileTemplate") = FileTemplate;
  checked_arguments(self);
}

// ---- class settings (their contract: kClassDoc) ----------------------------

constexpr long long kDefaultMoveWorkers = 1;
constexpr const char *kFullProgress = "full";
constexpr const char *kBriefProgress = "brief";

long long move_workers_of(py::handle self) {
  py::object workers = self.attr("move_workers");
  const std::string expected =
      "IntakeRun.move_workers must be a whole number of 1 or more (1 moves "
      "the files of a batch one after another), not ";
  if (!py::isinstance<py::int_>(workers) || py::isinstance<py::bool_>(workers))
    throw py::type_error(expected + shown(workers));
  if (workers < py::int_(1))
    throw py::value_error(expected + shown(workers));
  // More workers than a batch has files add nothing; a bound keeps the cast safe.
  constexpr long long kMostUseful = 1 << 20;
  return workers > py::int_(kMostUseful) ? kMostUseful : workers.cast<long long>();
}

constexpr long long kDefaultMinFileAge = 0;

double min_file_age_of(py::handle self) {
  py::object age = self.attr("min_file_age_seconds");
  const std::string expected =
      "IntakeRun.min_file_age_seconds must be a number of seconds, 0 or more, not ";
  if ((!py::isinstance<py::int_>(age) && !py::isinstance<py::float_>(age)) ||
      py::isinstance<py::bool_>(age))
    throw py::type_error(expected + shown(age));
  double seconds = age.cast<double>();
  if (!(seconds >= 0))
    throw py::value_error(expected + shown(age));
  return seconds;
}

bool brief_progress(py::handle self) {
  py::object progress = self.attr("progress");
  const std::string expected = std::string("IntakeRun.progress must be \"") + kFullProgress +
                               "\" or \"" + kBriefProgress + "\", not ";
  if (!py::isinstance<py::str>(progress))
    throw py::type_error(expected + shown(progress));
  if (py::str(kBriefProgress).equal(progress))
    return true;
  if (!py::str(kFullProgress).equal(progress))
    throw py::value_error(expected + shown(progress));
  return false;
}

// The reuse settings, each in force through core/reuse while a run lasts.
constexpr const char *kReuseFileParams = "reuse_file_params";
constexpr const char *kReuseConnection = "reuse_connection";
constexpr const char *kReuseFileStatus = "reuse_file_status";

bool reuse_setting(py::handle self, const char *name) {
  py::object value = self.attr(name);
  if (!py::isinstance<py::bool_>(value))
    throw py::type_error(std::string("IntakeRun.") + name + " must be True or False, not " +
                         shown(value));
  return value.cast<bool>();
}

// The reuse a run's settings ask for, in force while the run lasts.
class RunReuse {
public:
  explicit RunReuse(py::handle self)
      : params_(mp::Reuse::file_params, reuse_setting(self, kReuseFileParams)),
        connection_(mp::Reuse::connection, reuse_setting(self, kReuseConnection)),
        status_(mp::Reuse::file_status, reuse_setting(self, kReuseFileStatus)) {}

private:
  // Held by value: ending the connection scope may raise an interrupt.
  mp::ReuseScope params_, connection_, status_;
};

// The progress mode of one call: in brief mode the detail lines of every
// module are off until the call returns.
class ProgressScope {
public:
  explicit ProgressScope(py::handle self) : brief_(brief_progress(self)) {
    if (brief_)
      quiet_.emplace();
  }
  bool brief() const { return brief_; }

private:
  bool brief_;
  std::optional<mp::DetailLinesOff> quiet_;
};

// What routing did in the run going on on this thread, for the brief lines.
struct RoutingTally {
  long long success = 0, error = 0, suspense = 0, not_moved = 0, alerts = 0;
  long long left_for_next_run = 0; // not moved, and no failure: changed or too young

  RoutingTally since(const RoutingTally &earlier) const {
    return {success - earlier.success,   error - earlier.error,
            suspense - earlier.suspense, not_moved - earlier.not_moved,
            alerts - earlier.alerts,     left_for_next_run - earlier.left_for_next_run};
  }
  void count_moved(py::handle result) {
    if (py::str("Success").equal(result))
      ++success;
    else if (py::str("Error").equal(result))
      ++error;
    else if (py::str("Suspense").equal(result))
      ++suspense;
  }
};

thread_local RoutingTally *current_tally = nullptr;

// What each landed entry of the run going on on this thread was when it was
// checked (by local path), so that its move can tell whether it changed since.
using CheckedEntries = std::unordered_map<std::string, mp::EntryFacts>;

// The key of a local path in CheckedEntries: the stored form reads
// "/Volumes/..." as "//Volumes/..." (the same file), the moved form not.
std::string check_key(std::string local) {
  while (local.starts_with("//"))
    local.erase(0, 1);
  return local;
}
thread_local CheckedEntries *current_checks = nullptr;

// The folder of the records of batch moves of the run going on on this
// thread (empty outside a run: a batch routed on its own keeps no record).
thread_local std::string current_record_folder;

class ChecksScope {
public:
  explicit ChecksScope(CheckedEntries &checks) : previous_(current_checks) {
    current_checks = &checks;
  }
  ~ChecksScope() { current_checks = previous_; }
  ChecksScope(const ChecksScope &) = delete;
  ChecksScope &operator=(const ChecksScope &) = delete;

private:
  CheckedEntries *previous_;
};

// Why each file of a validated batch failed its checks, by the text of its
// file id ("File_Size failed (0, expected gt_0: more than 0)"): batch
// processing notes them, routing puts them in the file's alert remarks, its
// brief line and the run's report. Plain text, so nothing of Python outlives
// the interpreter here.
thread_local std::unordered_map<std::string, std::vector<std::string>> failed_checks_by_file;

// The report of the run going on on this thread (None outside a run): each
// routed file's outcome and every alert raised are added as routing goes.
thread_local py::object *current_report = nullptr;

class ReportScope {
public:
  explicit ReportScope(py::object &report) : previous_(current_report) {
    current_report = &report;
    failed_checks_by_file.clear();
  }
  ~ReportScope() {
    current_report = previous_;
    failed_checks_by_file.clear();
  }
  ReportScope(const ReportScope &) = delete;
  ReportScope &operator=(const ReportScope &) = delete;

private:
  py::object *previous_;
};

void report_alert(py::handle file_name, py::handle file_id, py::handle remarks) {
  if (current_report == nullptr)
    return;
  py::dict alert;
  alert[mp::name<"file">()] = file_name;
  alert[mp::name<"file_id">()] = file_id;
  alert[mp::name<"remarks">()] = remarks;
  current_report->attr("alerts").attr("append")(alert);
}

// Makes a tally the one fn_copyfiles counts into while a run lasts.
class TallyScope {
public:
  explicit TallyScope(RoutingTally &tally) : previous_(current_tally) { current_tally = &tally; }
  ~TallyScope() { current_tally = previous_; }
  TallyScope(const TallyScope &) = delete;
  TallyScope &operator=(const TallyScope &) = delete;

private:
  RoutingTally *previous_;
};

py::str tally_text(const RoutingTally &tally) {
  py::str text = py::str("moved to Success {}, Error {}, Suspense {}, alerts {}")
                     .format(tally.success, tally.error, tally.suspense, tally.alerts);
  if (tally.not_moved > 0)
    text = text + py::str(", not moved {}").format(tally.not_moved);
  return text;
}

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

// ---- the template's configuration -------------------------------------------

// The mapping is only read here, so a folder missing from it must be refused
// here, before any file is registered, rather than half-way through a batch.
void require_routing_folders(py::handle path, py::handle fnt_id) {
  std::string which = "template " + mp::text_of(fnt_id);
  if (path.is_none())
    mp::raise_lookup_error("the layer folders of " + which +
                           " could not be read (the error is printed above), so its files "
                           "cannot be routed");
  if (!py::hasattr(path, "__contains__") || !py::hasattr(path, "__getitem__"))
    throw py::type_error("the layer folders of " + which + " must be a mapping, not " +
                         shown(path));
  for (const char *folder : kRoutingFolders) {
    if (!path.contains(folder))
      mp::raise_lookup_error(which + " has no " + folder + " folder: its layer-path mapping " +
                             mp::utf8(readable(py::repr(path))) + " lacks \"" + folder +
                             "\" (a run routes files to Success, Error and Suspense)");
    if (std::string(folder) == "Success")
      mp::print("succdestpath---", path[folder]);
  }
}

// The run's arguments against the template's own row: each argument and the
// column that must agree with it. A contradiction is refused, naming both
// values: a wrong prefix would move other files into a new folder, a wrong
// flag would list landing the wrong way.
constexpr const char *kRowTexts[][2] = {{"SourceSystem", "Source_System"},
                                        {"FileTemplate", "File_Template"}};
constexpr const char *kRowFlags[][2] = {{"HierarchyFlag", "Is_Hierarchy"}, {"IOTFlag", "IS_IOT"}};

std::string quoted_text(py::handle value) {
  return value.is_none() ? "NULL" : mp::utf8(readable(py::repr(py::str(value))));
}

[[noreturn]] void refuse_contradiction(py::handle self, const char *argument, const char *column,
                                       py::handle row, py::handle fnt_id) {
  throw py::value_error(std::string("the run's ") + argument + " " +
                        quoted_text(self.attr(argument)) + " contradicts the row of template " +
                        mp::text_of(fnt_id) + " in T_META_File_Standard_Schema, where " + column +
                        " is " + quoted_text(row[column]) + "; nothing was registered or moved");
}

// A flag column as the run's flag text; the column compares without case,
// as SQL Server's default collation does.
py::object row_flag(py::handle row, const char *column, py::handle fnt_id) {
  py::object value = row[column];
  if (!value.is_none())
    for (const char *flag : kFlagTexts)
      if (py::str(value).attr("lower")().equal(py::str(flag).attr("lower")()))
        return py::str(flag);
  throw py::value_error("the row of template " + mp::text_of(fnt_id) +
                        " in T_META_File_Standard_Schema has " + column + " " + quoted_text(value) +
                        "; it must be \"True\" or \"False\"");
}

void require_row_agrees(py::handle self, py::handle row, py::handle fnt_id) {
  for (const auto &[argument, column] : kRowTexts)
    if (row[column].is_none() || !py::object(self.attr(argument)).equal(row[column]))
      refuse_contradiction(self, argument, column, row, fnt_id);
  for (const auto &[argument, column] : kRowFlags)
    if (!py::object(self.attr(argument)).equal(row_flag(row, column, fnt_id)))
      refuse_contradiction(self, argument, column, row, fnt_id);
}

// Everything a run needs from the template's configuration, checked before
// discovery so that a run that cannot work registers nothing: its row agrees
// with the arguments, and a template that validates has attribute mappings
// with known validation types and the libraries that read its attributes.
void check_template(py::handle self, py::handle reader, py::handle fnt_id) {
  py::object row = reader.attr("fn_get_template_row")();
  require_row_agrees(self, row, fnt_id);
  if (!py::bool_(row[mp::name<"FV_Needed">()]))
    return;
  py::object mappings = reader.attr("fn_check_attribute_mappings")(
      collaborator("AttributeValidator").attr("VALIDATION_TYPES"));
  try {
    collaborator("AttributeRetriever").attr("fn_check_libraries")(mappings);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ImportError))
      throw;
    mp::raise_error(PyExc_ImportError, "template " + mp::text_of(fnt_id) + ": " +
                                           mp::text_of(e.value()) +
                                           "; nothing was registered or moved");
  }
}

// Read before any file is registered: an unknown template has no row here,
// and a negative size would register files that no batch ever takes.
long long batch_size_of(py::handle path_object, py::handle fnt_id) {
  std::string which = "template " + mp::text_of(fnt_id);
  py::object params = path_object.attr("fn_get_file_params")(fnt_id);
  if (params.is_none() || !params.contains("Batch_Size"))
    mp::raise_lookup_error("no batch size is configured for " + which);
  py::object batchsize = params[mp::name<"Batch_Size">()];
  mp::print("bs--", batchsize);
  long long size = batchsize.cast<long long>();
  if (size < 0)
    throw py::value_error(which + " has the batch size " + std::to_string(size) +
                          "; a batch size must be 0 (meaning " + std::to_string(kDefaultBatchSize) +
                          ") or more");
  return size == 0 ? kDefaultBatchSize : size;
}

// ---- the run ---------------------------------------------------------------

py::object spark_session() {
  py::object builder = py::module_::import("pyspark.sql").attr("SparkSession").attr("builder");
  return builder.attr("appName")(kAppName).attr("getOrCreate")();
}

// The objects a run works with, built in the documented order.
struct Run {
  py::object job_run_id, pipeline_run_id, spark1, dbutils, provider, path_object, path, rtfiles,
      updlogs, cmnlogs;
  // One run per template at a time: held from before anything is read for
  // the template until the run ends (its own session; see take_run_lock).
  // Held by value: releasing it may raise an interrupt.
  mp::SessionAppLock lock;
};

constexpr const char *kRunLockPrefix = "my_package.intake/";

// Two runs of one template at once would register every file twice and
// raise a false alert for each. The lock lives in the metadata database, in
// a session of its own: it is released when the run ends, and with the
// session if the process dies.
void take_run_lock(Run &run, py::handle fnt_id) {
  const std::string resource = kRunLockPrefix + mp::text_of(fnt_id);
  run.lock.take(run.provider, resource);
  const std::string which = "template " + mp::text_of(fnt_id);
  if (run.lock.result() == mp::kAppLockTimedOut)
    mp::raise_error(PyExc_RuntimeError, "another intake run of " + which + " holds the lock " +
                                            resource +
                                            ", so this run stopped before registering or moving "
                                            "anything; run it again when that run has ended");
  if (!run.lock.granted())
    mp::raise_error(PyExc_RuntimeError,
                    "the metadata database refused the lock " + resource + " of " + which +
                        " (sp_getapplock returned " + std::to_string(run.lock.result()) +
                        "), so this run stopped before registering or moving anything");
}

void build_run(py::object self, py::str fnt_id, Run &run) {
  run.job_run_id = mp::pystr(mp::uuid4());
  mp::print(run.job_run_id);
  run.pipeline_run_id = mp::pystr(mp::uuid4());

  run.spark1 = spark_session();
  py::object utils = collaborator("workspace").attr("getworkspace")(run.spark1);
  run.dbutils = utils.attr("dbutils");
  py::object sqlserver = mp::read_secret(run.dbutils, kServerNameKey);
  py::object sqldatabase = mp::read_secret(run.dbutils, kDatabaseNameKey);

  run.provider = collaborator("DBconnection")(sqldatabase, sqlserver, run.spark1);
  take_run_lock(run, fnt_id);
  run.path_object = collaborator("Dtbaseconnect")(
      "dbasecon"_a = run.provider, "sourceName"_a = self.attr("SourceSystem"),
      "source_dl_layer"_a = kSourceLayer, "dest_dl_layer"_a = kDestinationLayer,
      "FNT_ID"_a = fnt_id, "FileTemplate"_a = self.attr("FileTemplate"),
      "job_run_id"_a = run.job_run_id, "HierarchyFlag"_a = self.attr("HierarchyFlag"),
      "spark"_a = run.spark1, "IOTFlag"_a = self.attr("IOTFlag"));

  run.path = run.path_object.attr("func_get_paths")();
  require_routing_folders(run.path, fnt_id);
  run.path_object.attr("fn_check_layer_folders")(run.path);

  run.rtfiles = collaborator("RetriveListofFiles")(
      run.path_object, run.provider, "sourceName"_a = self.attr("SourceSystem"),
      "source_dl_layer"_a = kSourceLayer, "dest_dl_layer"_a = kDestinationLayer,
      "HierarchyFlag"_a = self.attr("HierarchyFlag"), "FNT_ID"_a = fnt_id,
      "FileTemplate"_a = self.attr("FileTemplate"), "job_run_id"_a = run.job_run_id,
      "spark1"_a = run.spark1);
  run.updlogs = collaborator("updatinglogs")(
      run.provider, "sourceName"_a = self.attr("SourceSystem"),
      "dest_dl_layer"_a = kDestinationLayer, "FNT_ID"_a = fnt_id, "job_run_id"_a = run.job_run_id,
      "HierarchyFlag"_a = self.attr("HierarchyFlag"), "FileTemplate"_a = self.attr("FileTemplate"),
      "spark1"_a = run.spark1);
  run.cmnlogs = collaborator("commonlogs")(
      run.provider, "sourceName"_a = self.attr("SourceSystem"),
      "dest_dl_layer"_a = kDestinationLayer, "key"_a = kLogKey, "FNT_ID"_a = fnt_id,
      "job_run_id"_a = run.job_run_id, "HierarchyFlag"_a = self.attr("HierarchyFlag"),
      "FileTemplate"_a = self.attr("FileTemplate"), "spark1"_a = run.spark1);
}

// Discovery reports a failure it caught (and turned into an empty list) in
// its attribute `discovery_error`. A run whose discovery failed must not
// advance the template's pickup time, or the files of the window that could
// not be listed would never be looked at again.
bool discovery_failed(py::handle rtfiles) {
  return !py::getattr(rtfiles, "discovery_error", py::none()).is_none();
}

// The discovered files, registered. Registration prints and swallows its own
// failure; without the files' ids nothing more can be done, so the run ends
// here and names what the logging object caught.
py::object registered_files(const Run &run, py::handle lst, RunFailures &failures,
                            py::handle fnt_id) {
  py::object list_of_fnts = run.updlogs.attr("fn_log_List_of_Files")(lst);
  mp::print("list of fnts", list_of_fnts);
  if (!list_of_fnts.is_none())
    return list_of_fnts;
  size_t caught = py::len(reported_failures(run.updlogs, "caught_errors"));
  failures.add_reported(run.updlogs, "caught_errors");
  if (caught == 0)
    failures.add(failure_record(
        "fn_log_List_of_Files", template_item(fnt_id),
        py::str("the discovered files could not be registered: no file list came back")));
  failures.raise();
}

// The objects of a run that opened a database connection (a session) for
// themselves. Their sessions are closed when the run ends, however it ends;
// the attribute reader of a batch is closed with its batch. A run of any
// number of batches thus holds a fixed, small number of sessions.
std::vector<py::object> run_session_owners(const Run &run, py::handle landingtimelogs) {
  return {run.path_object, run.rtfiles, run.updlogs, run.cmnlogs,
          py::reinterpret_borrow<py::object>(landingtimelogs)};
}

size_t length_or_zero(py::handle list) {
  return py::hasattr(list, "__len__") ? py::len(list) : 0;
}

// Finishes the batches that runs of the template cut off left behind.
void recover_earlier_batches(const Run &run, py::handle fnt_id, RunFailures &failures);

// A new, empty report of a run of the template.
void report_init(py::object self, py::object template_id, py::object job_run_id) {
  self.attr("template") = template_id;
  self.attr("job_run_id") = job_run_id;
  self.attr("files_found") = 0;
  self.attr("files") = py::list();
  self.attr("alerts") = py::list();
  self.attr("failures") = py::list();
}

py::object validate(py::object self) {
  py::str fnt_id = checked_arguments(self);
  // the settings too are checked before anything is touched
  mp::StatusWorkers status_calls(move_workers_of(self));
  min_file_age_of(self);
  ProgressScope progress(self);
  RunReuse reuse(self); // outlives the sessions below: a shared connection is closed last
  const auto started = std::chrono::steady_clock::now();
  RoutingTally tally;
  TallyScope counting(tally);
  CheckedEntries checks;
  ChecksScope checking(checks);
  Run run;
  py::object landingtimelogs;
  auto sessions = mp::closing_connections([&] { return run_session_owners(run, landingtimelogs); });
  build_run(self, fnt_id, run);
  check_template(self, run.rtfiles.attr("dbread"), fnt_id);
  RunFailures failures(fnt_id);
  py::object report = collaborator("IntakeReport")(fnt_id, run.job_run_id);
  ReportScope reporting(report);
  failures.attach(report);
  current_record_folder = mp::record_folder(mp::text_of(run.path[mp::name<"Success">()]));
  struct ForgetRecords {
    ~ForgetRecords() { current_record_folder.clear(); }
  } forget_records;
  recover_earlier_batches(run, fnt_id, failures);

  py::object end_date = mp::pystr(mp::now_local(mp::kHourFormat));
  mp::print("end_date", end_date);
  py::object lst = run.rtfiles.attr("fn_Retrieve_list_of_files")(end_date);
  mp::print("Final list is ", lst);
  failures.add_discovery(run.rtfiles);
  report.attr("files_found") = length_or_zero(lst);

  long long batchsize = batch_size_of(run.path_object, fnt_id);

  landingtimelogs = collaborator("databasereaders")(run.provider, fnt_id, run.job_run_id);
  py::object list_of_fnts = registered_files(run, lst, failures, fnt_id);
  size_t file_count = py::len(list_of_fnts);
  mp::print("Length of list_fnts", file_count);

  py::object fv_flag = py::none();
  if (file_count > 0) {
    py::object pk_file_id = list_of_fnts[py::int_(0)][mp::name<"PK_file_id">()];
    mp::print(pk_file_id);
    py::object landing_time = landingtimelogs.attr("fn_get_landing_time")(pk_file_id);
    py::object schema_details = landingtimelogs.attr("fn_get_file_schema_details")();
    if (py::len(schema_details) == 0)
      mp::raise_lookup_error("no schema details (FV_Needed) are configured for template " +
                             mp::text_of(fnt_id));
    fv_flag = schema_details[py::int_(0)][mp::name<"FV_Needed">()];
    mp::print(landing_time);
    mp::print(schema_details);
  }

  bool left_in_landing = false;
  const long long batches = (static_cast<long long>(file_count) + batchsize - 1) / batchsize;
  for (long long index1 = 0; index1 < static_cast<long long>(file_count); index1 += batchsize) {
    mp::print("index1", index1);
    const RoutingTally before = tally;
    py::object batch =
        list_of_fnts[py::slice(py::int_(index1), py::int_(index1 + batchsize), py::none())];
    py::object value = self.attr("fn_process_files")(
        batch, run.cmnlogs, run.job_run_id, run.pipeline_run_id, "source_dl_layer"_a = kSourceLayer,
        "dbcon"_a = run.provider, "fv_flag"_a = fv_flag, "dbasecon"_a = run.path_object,
        "updlogs"_a = run.updlogs, "path"_a = run.path);
    self.attr("fn_copyfiles")(value, "cmnlogs"_a = run.cmnlogs, "job_run_id"_a = run.job_run_id,
                              "dest_dl_layer"_a = kDestinationLayer, "dbutils"_a = run.dbutils);
    left_in_landing |= failures.add_routed(value);
    left_in_landing |= tally.since(before).left_for_next_run > 0;
    if (progress.brief())
      print_batch_line(index1 / batchsize + 1, batches, length_or_zero(value), tally.since(before));
  }
  failures.add_reported(run.updlogs, "caught_errors");

  if (mp::flag_is_set(self.attr("HierarchyFlag"))) {
    if (discovery_failed(run.rtfiles)) {
      mp::print("Discovery failed for template", fnt_id,
                "- the last pickup time is kept so the next run lists the same window again");
    } else if (left_in_landing) {
      mp::print("A file of template", fnt_id,
                "could not be moved - the last pickup time is kept so the next run takes it");
    } else {
      run.updlogs.attr("fn_update_filepickup_ts")(end_date, fnt_id);
      mp::print("Timestamp updated for lastpickup field");
    }
  }
  if (progress.brief())
    print_run_summary(
        run.job_run_id, fnt_id, length_or_zero(lst), tally,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  failures.raise_if_any();
  report.attr("failures") = failures.records();
  return report;
}

// ---- one landed file ---------------------------------------------------------

// Why a landed entry cannot be read as a file of the template (see
// mp::landed_entry_problem), and, for an entry without a problem, what it is
// at this moment, from the same one status call: its move checks that again,
// and with IntakeRun.reuse_file_status its attributes are answered from it.
// With move workers the batch's statuses were taken up front, side by side
// (`taken`); otherwise the status is taken now.
struct LandedCheck {
  std::optional<std::string> problem;
  std::optional<mp::FileStatus> status;
  std::string local_path;
};

LandedCheck check_landed_entry(py::handle entry, mp::TakenStatuses *taken) {
  mp::RegisteredEntry checked =
      taken != nullptr ? taken->check(entry[mp::name<"FileName">()], entry[mp::name<"FilePath">()])
                       : mp::check_registered_entry(entry[mp::name<"FileName">()],
                                                    entry[mp::name<"FilePath">()]);
  if (checked.problem || !checked.status) // a problem, or gone: found out when read or moved
    return {checked.problem, std::nullopt, checked.local_path};
  const struct stat &st = *checked.status;
  if (current_checks != nullptr)
    (*current_checks)[check_key(checked.local_path)] = mp::entry_facts_of(st);
  return {std::nullopt, mp::file_status_of(st), checked.local_path};
}

std::optional<std::string> landed_entry_problem(py::handle entry, mp::TakenStatuses *taken) {
  return check_landed_entry(entry, taken).problem;
}

// Whether a failure while a file's attributes were read is that file's own,
// and if so why, in plain words. It is when an attribute operation of the
// retriever raised it (the retriever notes the attribute on the error), for
// anything but a missing library, exhausted memory or a failing storage
// service, which would fail every other file as well. A failure outside the
// operations (an attribute mapping that could not be read) is the run's.
std::optional<std::string> file_failure_reason(py::error_already_set &e,
                                               const std::string &local_path) {
  if (!mp::is_files_own(e))
    return std::nullopt;
  py::object attribute = py::getattr(e.value(), "failed_attribute", py::none());
  if (attribute.is_none())
    return std::nullopt;
  if (e.matches(PyExc_FileNotFoundError) && mp::is_gone(local_path))
    return std::string("it was no longer in landing when its attributes were read");
  return "its attribute " + mp::text_of(attribute) + " could not be read (" +
         mp::error_text(e.value()) + ")";
}

// A file's attribute rows, or why they could not be had. The one place that
// decides whether trouble with a file is the file's outcome or the run's.
struct FileRows {
  py::object rows;
  std::optional<std::string> problem;
  const char *step = nullptr;
};

FileRows attribute_rows_of(py::handle retriever, py::handle entry, mp::TakenStatuses *taken) {
  LandedCheck check = check_landed_entry(entry, taken);
  if (check.problem)
    return {py::list(), check.problem, kFileCheckStep};
  // With IntakeRun.reuse_file_status the check's status answers the
  // attribute operations too: one status call for the file.
  mp::RememberedStatus remembered(check.local_path, check.status);
  try {
    return {retriever.attr(mp::name<"fn_file_process_slave_get_attributes">())(entry),
            std::nullopt};
  } catch (py::error_already_set &e) {
    std::optional<std::string> reason = file_failure_reason(e, check.local_path);
    if (!reason)
      throw;
    return {py::list(), reason, kAttributesStep};
  }
}

mp::TakenStatuses *taken_statuses(std::optional<mp::TakenStatuses> &taken) {
  return taken ? &*taken : nullptr;
}

void print_problem(py::handle entry, const std::string &problem) {
  mp::print("Cannot check", entry[mp::name<"FileName">()], "-", problem);
}

// ---- batch processing ------------------------------------------------------

// The routing record of one file; its six keys always come in this order.
// A file with trouble carries, after them, the failure records saying why.
py::dict routing_record(py::handle file_val_res, py::handle entry,
                        const std::vector<py::object> &paths, const FileRows *trouble = nullptr) {
  py::dict record;
  record[mp::name<"File_val_res">()] = file_val_res;
  record[mp::name<"File_Name">()] = entry[mp::name<"FileName">()];
  record[mp::name<"sourcepath">()] = paths[0];
  record[mp::name<"destinationpath">()] = paths[1];
  record[mp::name<"File_id">()] = entry[mp::name<"PK_file_id">()];
  record[mp::name<"result">()] = paths[2];
  if (trouble != nullptr && trouble->problem) {
    py::list problems;
    problems.append(
        failure_record(trouble->step, entry[mp::name<"FileName">()], mp::pystr(*trouble->problem)));
    record[kProblemsKey] = problems;
  }
  return record;
}

std::vector<py::object> target_paths(py::handle path_object, py::handle entry, py::handle verdict,
                                     py::handle path) {
  py::object triple = path_object.attr(mp::name<"fn_calculate_file_path">())(
      entry[mp::name<"FK_FNT_Id">()], entry[mp::name<"FileName">()], verdict,
      entry[mp::name<"PK_file_id">()], path, entry[mp::name<"FilePath">()]);
  return mp::unpack(triple, 3);
}

void note_failed_checks(py::handle file, std::vector<std::string> texts);

// Without validation every file counts as valid, except one that cannot be
// used as a file at all.
py::list route_without_validation(py::handle batchfiles, py::handle path_object, py::handle path,
                                  mp::TakenStatuses *taken) {
  py::list routing;
  for (py::handle entry : batchfiles) {
    note_failed_checks(entry, {});
    FileRows checked{py::list(), landed_entry_problem(entry, taken), kFileCheckStep};
    if (checked.problem)
      print_problem(entry, *checked.problem);
    py::bool_ verdict(!checked.problem);
    std::vector<py::object> paths = target_paths(path_object, entry, verdict, path);
    routing.append(routing_record(verdict, entry, paths, &checked));
  }
  return routing;
}

// The printed form of a list that only grows, kept up to date one element at
// a time. The detail list is printed after every file of a batch; repeating
// the repr of every earlier element each time would cost the square of the
// batch size in repr work, where only the output itself has to be that long.
// The same elements' texts also print the list whole (ElementTexts), so no
// element's repr is built twice and the list's text is made only as the
// line that prints it.
class GrowingListText {
public:
  void append(py::handle item) { reprs_.append(mp::repr_text(item)); }
  py::str item(size_t index) const { return reprs_[index]; }
  // The list's printed form, for a print line.
  mp::ElementTexts elements() const { return {reprs_}; }

private:
  py::list reprs_;
};

// Attribute rows of every file of the batch, one inner list per file, each
// row stamped with the file's log identifier; a file whose rows could not be
// had has an empty list and its reason beside it.
struct BatchAttributes {
  py::list attribute_list;
  std::vector<FileRows> files;
  // Printed form of each file's stamped rows, built once for the three
  // lines that print them (only while detail lines are on).
  GrowingListText texts;
};

BatchAttributes extract_attributes(py::handle batchfiles, py::handle retriever,
                                   mp::TakenStatuses *taken) {
  BatchAttributes extracted;
  const bool printing = mp::detail_lines_on();
  for (py::handle entry : batchfiles) {
    FileRows file = attribute_rows_of(retriever, entry, taken);
    if (file.problem)
      print_problem(entry, *file.problem);
    mp::print("file_attributes", file.rows);
    for (ssize_t i = static_cast<ssize_t>(py::len(file.rows)) - 1; i >= 0; --i)
      file.rows[py::int_(i)][mp::name<"PK_file_id">()] = entry[mp::name<"PK_file_id">()];
    extracted.attribute_list.append(file.rows);
    if (printing)
      extracted.texts.append(file.rows);
    extracted.files.push_back(file);
  }
  return extracted;
}

bool is_true(py::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0)
    throw py::error_already_set();
  return result != 0;
}

// What a validation type expects, in the validator's words; the type alone
// from a validator that cannot say.
std::string expected_rule(py::handle validator, py::handle validation_type) {
  if (!py::hasattr(validator, "fn_expected_rule"))
    return mp::text_of(readable(py::str(validation_type)));
  return mp::text_of(
      readable(py::str(validator.attr(mp::name<"fn_expected_rule">())(validation_type))));
}

// A file's failed checks in words, "<attribute> failed (<value>, expected
// <rule>)", from its attribute rows and the validator's detail records: one
// record per row that needed validation, in the rows' order.
std::vector<std::string> failed_check_texts(py::handle validator, py::handle rows,
                                            py::handle details) {
  std::vector<py::object> checked;
  for (py::handle row : rows)
    if (is_true(row.attr(mp::name<"get">())("Validation_Needed")))
      checked.push_back(py::reinterpret_borrow<py::object>(row));
  std::vector<std::string> texts;
  size_t index = 0;
  for (py::handle detail : details) {
    const size_t at = index++;
    if (is_true(detail.attr(mp::name<"get">())("validation_status")))
      continue;
    py::object id = detail.attr(mp::name<"get">())("FK_File_Attribute_Id");
    if (at >= checked.size() ||
        !py::object(checked[at][mp::name<"FK_File_Attribute_Id">()]).equal(id)) {
      texts.push_back("attribute " + mp::text_of(readable(py::str(id))) + " failed");
      continue;
    }
    py::handle row = checked[at];
    py::str value = py::str(row[mp::name<"File_Attribute_Value">()]);
    texts.push_back(
        mp::text_of(readable(py::str(row[mp::name<"File_Attribute_Name">()]))) + " failed (" +
        (py::len(value) == 0 ? std::string("empty") : mp::text_of(readable(value))) +
        ", expected " + expected_rule(validator, row[mp::name<"Validation_Type">()]) + ")");
  }
  return texts;
}

// Noted only while a run goes on: its routing reads them, and a batch
// processed on its own leaves nothing behind for another to find.
void note_failed_checks(py::handle file, std::vector<std::string> texts) {
  if (current_report == nullptr)
    return;
  failed_checks_by_file[mp::text_of(file[mp::name<"PK_file_id">()])] = std::move(texts);
}

// The verdict of one file: the validator's, or failed without validation
// when its attributes could not be read (no rows would validate as passed).
// The file's failed checks are noted for its alert.
std::vector<py::object> verdict_of(py::handle self, py::handle path_object, py::handle file_att,
                                   py::handle shown_att, py::handle file, const FileRows &rows) {
  note_failed_checks(file, {});
  if (rows.problem) {
    mp::print("file_att-------", shown_att);
    return {py::bool_(false), py::list()};
  }
  py::object validator =
      collaborator("AttributeValidator")(path_object, file_att, file[mp::name<"PK_file_id">()],
                                         template_id_of(self.attr(mp::name<"FNT_ID">())));
  mp::print("file_att-------", shown_att);
  std::vector<py::object> verdict =
      mp::unpack(validator.attr(mp::name<"fn_getattributesValidation">())(), 2);
  if (!is_true(verdict[0]))
    note_failed_checks(file, failed_check_texts(validator, file_att, verdict[1]));
  return verdict;
}

py::list route_with_validation(py::handle self, py::handle batchfiles,
                               const BatchAttributes &extracted, py::handle path_object,
                               py::handle path, py::list &detailed_list,
                               GrowingListText &detailed_text) {
  py::list routing;
  const bool printing = mp::detail_lines_on();
  py::iterator files = py::iter(batchfiles);
  size_t index = 0;
  for (py::handle file_att : extracted.attribute_list) {
    if (files == py::iterator::sentinel())
      break;
    py::object file = py::reinterpret_borrow<py::object>(*files);
    ++files;
    const FileRows &rows = extracted.files[index];
    const py::object shown_att = printing ? py::object(extracted.texts.item(index)) : py::none();
    ++index;
    mp::print("file_att---- ", shown_att);
    mp::print("file----- ", file);
    std::vector<py::object> verdict =
        verdict_of(self, path_object, file_att, shown_att, file, rows);
    mp::print("overall_res-----------------", verdict[0]);
    mp::print("detailed_res--------------", verdict[1]);
    detailed_list.append(verdict[1]);
    if (printing) { // the joined text is as long as the whole list so far
      detailed_text.append(verdict[1]);
      mp::print("details status resis", detailed_text.elements());
    }
    std::vector<py::object> paths = target_paths(path_object, file, verdict[0], path);
    mp::print("sorcepath ", paths[0]);
    mp::print("destinationpath ", paths[1]);
    routing.append(routing_record(verdict[0], file, paths, &rows));
  }
  return routing;
}

void update_delta_logs_after_validation(py::handle cmnlogs, py::handle batchfiles,
                                        py::handle job_run_id) {
  cmnlogs.attr("fn_update_delta_logs_new")(batchfiles, job_run_id, "to_dl_layer"_a = py::none(),
                                           "to_dl_layer_path"_a = py::none(),
                                           "validation_status"_a = "completed");
}

py::object fn_process_files(py::object self, py::object batchfiles, py::object cmnlogs,
                            py::object job_run_id, py::object pipeline_run_id,
                            py::object source_dl_layer, py::object provider, py::object fv_flag,
                            py::object path_object, py::object updlogs, py::object path) {
  ProgressScope progress(self);
  mp::StatusWorkers status_calls(move_workers_of(self));
  mp::print("batchfiles are------------ ", batchfiles);
  mp::print("in step 1 inserting delta logs for", py::len(batchfiles), "files");
  cmnlogs.attr("fn_insert_delta_logs")(batchfiles, job_run_id, pipeline_run_id,
                                       "from_dl_layer"_a = source_dl_layer);
  mp::print("in step 2 get file attribute list");
  py::object retriever = collaborator("Retrivelistattributes")(
      provider, template_id_of(self.attr("FNT_ID")), job_run_id);
  auto batch_sessions = mp::closing_connections([&] { return std::vector<py::object>{retriever}; });
  // With move workers the files' status calls go side by side, before the
  // files are looked at one after another.
  std::optional<mp::TakenStatuses> taken;
  if (mp::status_workers() > 1)
    taken.emplace(batchfiles);

  if (fv_flag.equal(py::int_(0))) {
    py::list routing =
        route_without_validation(batchfiles, path_object, path, taken_statuses(taken));
    update_delta_logs_after_validation(cmnlogs, batchfiles, job_run_id);
    return routing;
  }

  BatchAttributes extracted = extract_attributes(batchfiles, retriever, taken_statuses(taken));
  const bool printing = mp::detail_lines_on();
  if (printing)
    mp::print("list of file attributes:", extracted.texts.elements());
  mp::print("in step 3 updating attribute details log");
  updlogs.attr("fn_log_attribute_values")(mp::pystr(mp::json_dumps(extracted.attribute_list)));

  py::list detailed_list;
  GrowingListText detailed_text; // the detail list's printed form, as it grows
  py::list routing = route_with_validation(self, batchfiles, extracted, path_object, path,
                                           detailed_list, detailed_text);
  mp::print("result is---------------- ", routing);
  if (printing)
    mp::print("detailed_list-----", detailed_text.elements());
  update_delta_logs_after_validation(cmnlogs, batchfiles, job_run_id);
  updlogs.attr("fn_update_attribute_validation")(mp::pystr(mp::json_dumps(detailed_list)));
  return routing;
}

// ---- file routing ----------------------------------------------------------
//
// Placement (core/placement.hpp) does the file-system work and says what
// became of each file; routing reports it in batch order: the routing
// record, the printed lines, the alert and the copy log.

using mp::is_placed;
using mp::Placed;
using mp::Placement;
using mp::Placements;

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
                                            const std::string &batch) {
  std::vector<mp::FileToPlace> files;
  for (const Routed &file : routed) {
    mp::FileToPlace place{mp::local_source_path(mp::text_of(file.sourcepath)),
                          mp::text_of(file.destinationpath), file.file_id, std::nullopt, ""};
    if (current_checks != nullptr) {
      auto known = current_checks->find(check_key(mp::local_path(place.source)));
      if (known != current_checks->end())
        place.checked = known->second;
    }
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

// The record now tells where the file really is, and what went wrong with it.
void record_placement(const Routed &file, const Placement &p) {
  if (p.kind == Placed::vanished)
    file.record[py::str("destinationpath")] = py::none();
  else
    file.record[py::str("destinationpath")] = mp::pystr(p.path);
  if (is_placed(p.kind) || p.kind == Placed::deferred)
    return;
  py::list problems = problems_of(file.record);
  const char *step = p.kind == Placed::vanished ? kLandingStep : kMoveStep;
  problems.append(failure_record(step, file.file_name, mp::pystr(p.note)));
  file.record[py::str(kProblemsKey)] = problems;
}

void print_placement(const Placement &p) {
  if (p.kind == Placed::deferred)
    mp::print_always(p.source + ":", p.note);
  else if (p.kind != Placed::moved)
    mp::print(p.source + ":", p.note);
}

// The copy status the copy log gets for a file: "completed" only for a file
// that is at its destination.
constexpr const char *kCopied = "completed";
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

// A write to the database for one file or one batch that failed: the
// failure is noted, the other writes go on, and the run raises it at the
// end (the notes join the records' problems after the copy log is written,
// so an error's text never travels in a statement).
// Returns whether the write succeeded.
template <typename Write>
bool write_or_note(Write &&write, const char *step, const std::vector<const Routed *> &files,
                   std::vector<WriteFailure> &notes) {
  try {
    write();
    return true;
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    py::str message = mp::pystr(mp::error_text(e.value()));
    for (const Routed *file : files)
      notes.push_back({file, step, message});
    return false;
  }
}

void add_write_failures(const std::vector<WriteFailure> &notes) {
  for (const WriteFailure &note : notes) {
    py::list problems = problems_of(note.file->record);
    problems.append(failure_record(note.step, note.file->file_name, note.message));
    note.file->record[py::str(kProblemsKey)] = problems;
  }
}

// Why a file went where it did, in words: its failed checks, its trouble,
// its new name; empty for a file that passed and kept its name.
py::list reasons_of(const Routed &file, const Placement &p) {
  py::list reasons;
  auto checks = failed_checks_by_file.find(mp::text_of(file.file_id));
  if (checks != failed_checks_by_file.end())
    for (const std::string &text : checks->second)
      reasons.append(mp::pystr(text));
  for (py::handle problem : problems_of(file.record))
    reasons.append(problem.attr(mp::name<"get">())("message", ""));
  if (p.kind == Placed::renamed)
    reasons.append(mp::pystr(p.note));
  return reasons;
}

py::str joined_reasons(const py::list &reasons) {
  return py::str("; ").attr("join")(reasons);
}

// The alert's remarks: a blank and the file name, then, when there is one,
// why ("File_Size failed (0, expected gt_0: more than 0)").
py::str alert_remarks(const Routed &file, const Placement &p) {
  py::list reasons = reasons_of(file, p);
  py::str remarks = py::str(" ") + py::str(file.file_name);
  if (py::len(reasons) == 0)
    return remarks;
  return remarks + py::str(": ") + joined_reasons(reasons);
}

bool needs_alert(const Routed &file, const Placement &p) {
  return py::str("Error").equal(file.result) || p.kind == Placed::renamed ||
         py::len(problems_of(file.record)) > 0;
}

// What became of a file: its routing result when it was placed, otherwise
// "gone", "not moved" or "failed" (its placement failed the run).
py::object outcome_of(const Routed &file, const Placement &p) {
  if (p.kind == Placed::vanished)
    return py::str("gone");
  if (p.kind == Placed::stays_in_landing || p.kind == Placed::unusable ||
      p.kind == Placed::deferred)
    return py::str("not moved");
  if (p.kind == Placed::run_failure)
    return py::str("failed");
  return file.result;
}

// Where the file is now ("" when it is gone).
const std::string &where_of(const Placement &p) {
  return p.kind == Placed::run_failure ? p.source : p.path;
}

// A brief run's line for one file: its name, what became of it, where it is
// now, and, when there is one, why.
void print_brief_line(const Routed &file, const Placement &p) {
  py::str line = readable(file.file_name) + py::str(" ") + readable(outcome_of(file, p));
  if (!where_of(p).empty())
    line = line + py::str(" ") + readable(mp::pystr(where_of(p)));
  py::list reasons;
  for (py::handle reason : reasons_of(file, p))
    reasons.append(readable(reason));
  if (py::len(reasons) > 0)
    line = line + py::str(" - ") + joined_reasons(reasons);
  mp::print_always(line);
}

// The file's entry in the run's report.
void report_file(const Routed &file, const Placement &p) {
  if (current_report == nullptr)
    return;
  py::dict entry;
  entry[mp::name<"file">()] = file.file_name;
  entry[mp::name<"file_id">()] = file.file_id;
  entry[mp::name<"outcome">()] = outcome_of(file, p);
  entry[mp::name<"destination">()] =
      where_of(p).empty() ? py::object(py::none()) : py::object(mp::pystr(where_of(p)));
  py::list reasons = reasons_of(file, p);
  entry[mp::name<"reason">()] =
      py::len(reasons) == 0 ? py::object(py::none()) : joined_reasons(reasons);
  current_report->attr("files").attr(mp::name<"append">())(entry);
}

void count_routed(const Routed &file, const Placement &p, bool alerted) {
  if (current_tally == nullptr)
    return;
  if (is_placed(p.kind))
    current_tally->count_moved(file.result);
  else
    ++current_tally->not_moved;
  if (p.kind == Placed::deferred)
    ++current_tally->left_for_next_run;
  current_tally->alerts += alerted ? 1 : 0;
}

// ---- the record of a batch's moves, and recovery ------------------------------

py::object json_module() {
  return py::module_::import("json");
}

// The record file of one batch of a run.
std::string record_path(py::handle fnt_id, py::handle job_run_id, const std::string &batch) {
  return current_record_folder + "/" + mp::text_of(fnt_id) + "~" + mp::text_of(job_run_id) + "~" +
         batch + ".json";
}

std::string record_text(py::handle fnt_id, py::handle job_run_id,
                        const std::vector<mp::FileToPlace> &files,
                        const std::vector<Routed> &routed) {
  py::list items;
  for (size_t i = 0; i < files.size(); ++i) {
    py::dict item;
    item[mp::name<"source">()] = mp::pystr(files[i].source);
    item[mp::name<"temporary">()] = mp::pystr(files[i].temporary);
    item[mp::name<"destination">()] = mp::pystr(files[i].destination);
    item[mp::name<"record">()] = routed[i].record;
    items.append(item);
  }
  py::dict record;
  record[mp::name<"job_run_id">()] = job_run_id;
  record[mp::name<"fnt_id">()] = fnt_id;
  record[mp::name<"files">()] = items;
  return mp::json_dumps(record);
}

// Finishes what runs of the template that were cut off left in their batch
// records: a file moved to its temporary name is given its real name (and
// the earlier job's copy-log row and alert are written with that job's
// ids); a temporary copy whose landing copy is still there is removed, so
// this run places the file as usual. One line per file finished; what could
// not be finished is a failure of this run, and its record stays for the
// next one.
void recover_earlier_batches(const Run &run, py::handle fnt_id, RunFailures &failures) {
  const std::string folder = current_record_folder;
  if (!mp::is_directory(folder))
    return;
  const std::string prefix = mp::text_of(fnt_id) + "~";
  std::vector<std::string> names = mp::directory_entries(folder);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    if (!name.starts_with(prefix) || !name.ends_with(".json"))
      continue;
    const std::string path = folder + "/" + name;
    try {
      py::object record = json_module().attr("loads")(
          py::module_::import("pathlib").attr("Path")(path).attr("read_text")("utf-8"));
      py::object old_job = record[mp::name<"job_run_id">()];
      py::list finished;
      for (py::handle item : record[mp::name<"files">()]) {
        py::object routing = item[mp::name<"record">()];
        mp::FileToPlace file{mp::text_of(item[mp::name<"source">()]),
                             mp::text_of(item[mp::name<"destination">()]),
                             routing[mp::name<"File_id">()], std::nullopt,
                             mp::text_of(item[mp::name<"temporary">()])};
        std::optional<Placement> p = mp::recover_file(file);
        if (!p)
          continue;
        mp::print_always("Recovered " + p->source + ":",
                         p->note.empty() ? "moved to " + p->path : p->note);
        if (!is_placed(p->kind))
          continue;
        routing[py::str("destinationpath")] = mp::pystr(p->path);
        finished.append(routing);
        if (py::str("Error").equal(routing[mp::name<"result">()]) || p->kind == Placed::renamed) {
          py::str remarks =
              py::str(" ") + py::str(routing[mp::name<"File_Name">()]) +
              (p->kind == Placed::renamed ? py::str(": ") + mp::pystr(p->note) : py::str(""));
          run.cmnlogs.attr("fn_add_alerts")(fnt_id, kAlertType, remarks,
                                            old_job + py::str("-") + py::str(fnt_id),
                                            routing[mp::name<"File_id">()]);
          report_alert(routing[mp::name<"File_Name">()], routing[mp::name<"File_id">()], remarks);
        }
      }
      if (py::len(finished) > 0)
        run.cmnlogs.attr("fn_update_delta_logs_newcopy")(finished, old_job,
                                                         "to_dl_layer"_a = kDestinationLayer,
                                                         "copy_activity_status"_a = kCopied);
      mp::remove_record(path);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      failures.add(failure_record("recovery", mp::pystr(path),
                                  mp::pystr("an earlier run's moves could not be finished (" +
                                            mp::error_text(e.value()) + ")")));
    }
  }
}

// The copy log of the batch: one call per copy status, in batch order, with
// the routing records of that status ("completed" for every file of an
// ordinary batch, in one call).
void log_copies(py::handle cmnlogs, py::handle job_run_id, py::handle dest_dl_layer,
                const std::vector<Routed> &routed, const Placements &placements,
                std::vector<WriteFailure> &notes) {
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
    write_or_note(
        [&] {
          cmnlogs.attr("fn_update_delta_logs_newcopy")(records, job_run_id,
                                                       "to_dl_layer"_a = dest_dl_layer,
                                                       "copy_activity_status"_a = status);
        },
        kCopyLogStep, files, notes);
  }
}

// Whether the next run's recovery still has to look at a file: its
// placement was cut short, or it waits at its temporary name.
bool unfinished(const mp::FileToPlace &file, const std::optional<Placement> &p) {
  if (!p)
    return !mp::is_gone(mp::local_path(file.temporary)) || mp::is_gone(mp::local_path(file.source));
  return p->path == file.temporary;
}

// The batch's record, once the batch is reported: removed, or, when files
// are unfinished, rewritten to name just those, for the next run to finish.
void keep_what_is_unfinished(const std::string &record, py::handle fnt_id, py::handle job_run_id,
                             const std::vector<mp::FileToPlace> &files,
                             const std::vector<Routed> &routed, const mp::PlacedBatch &batch) {
  std::vector<mp::FileToPlace> left;
  std::vector<Routed> left_routed;
  for (size_t i = 0; i < files.size(); ++i)
    if (unfinished(files[i], batch.placements[i])) {
      left.push_back(files[i]);
      left_routed.push_back(routed[i]);
    }
  if (left.empty())
    mp::remove_record(record);
  else
    mp::write_record(record, record_text(fnt_id, job_run_id, left, left_routed));
}

py::object fn_copyfiles(py::object self, py::object batchfiles, py::object cmnlogs,
                        py::object job_run_id, py::object dest_dl_layer, py::object dbutils) {
  ProgressScope progress(self);
  long long workers = move_workers_of(self);
  mp::PlacementRules rules{min_file_age_of(self)};
  py::str fnt_id = template_id_of(self.attr("FNT_ID"));
  std::vector<Routed> routed = routed_records(batchfiles);
  const std::string batch = mp::uuid4().substr(0, 8);
  std::vector<mp::FileToPlace> files = files_to_place(routed, batch);
  std::string record;
  if (!current_record_folder.empty() && !files.empty()) {
    record = record_path(fnt_id, job_run_id, batch);
    mp::write_record(record, record_text(fnt_id, job_run_id, files, routed));
  }
  std::vector<mp::FileToPlace> placing = files;
  mp::PlacedBatch batch_placed = mp::place_batch(std::move(placing), dbutils, rules, workers);
  const Placements &placements = batch_placed.placements;

  // Reported in batch order, even when something escaped placing a file (an
  // interrupt): what was placed gets its alert, routing and copy log, and
  // the failure is raised after them.
  py::dict processed;
  std::vector<WriteFailure> notes;
  const Placement *run_failure = nullptr;
  for (size_t i = 0; i < placements.size(); ++i) {
    if (!placements[i])
      continue; // not attempted: still in landing, for the next run
    const Routed &file = routed[i];
    const Placement &p = *placements[i];
    mp::print("source and destination paths are ", p.source, file.destinationpath);
    if (p.kind == Placed::run_failure) {
      run_failure = run_failure != nullptr ? run_failure : &p;
      file.record[py::str("destinationpath")] = mp::pystr(p.source);
      if (progress.brief())
        print_brief_line(file, p);
      report_file(file, p);
      continue;
    }
    record_placement(file, p);
    print_placement(p);
    bool alerted = needs_alert(file, p);
    if (alerted) {
      py::str remarks = alert_remarks(file, p);
      if (write_or_note(
              [&] {
                cmnlogs.attr("fn_add_alerts")(fnt_id, kAlertType, remarks,
                                              job_run_id + py::str("-") + fnt_id, file.file_id);
              },
              kAlertStep, {&file}, notes))
        report_alert(file.file_name, file.file_id, remarks);
    }
    if (is_placed(p.kind))
      processed[file.file_id] = "processed";
    count_routed(file, p, alerted);
    if (progress.brief())
      print_brief_line(file, p);
    report_file(file, p);
  }
  log_copies(cmnlogs, job_run_id, dest_dl_layer, routed, placements, notes);
  add_write_failures(notes);
  if (!record.empty())
    keep_what_is_unfinished(record, fnt_id, job_run_id, files, routed, batch_placed);
  if (batch_placed.escaped)
    std::rethrow_exception(batch_placed.escaped);
  if (run_failure != nullptr)
    throw *run_failure->error;
  return processed;
}

// ---- the run's error -------------------------------------------------------

py::object make_run_error_class() {
  PyObject *cls = PyErr_NewExceptionWithDoc(
      "my_package.intake.IntakeRunError",
      "An intake run did all it could, but something failed on the way. `failures` lists "
      "each failure as a dictionary with \"step\", \"item\" (the file or template) and "
      "\"message\"; `report` is the run's IntakeReport as far as the run went (None when "
      "the error was raised outside validate()).",
      PyExc_RuntimeError, nullptr);
  if (cls == nullptr)
    throw py::error_already_set();
  py::object error_class = py::reinterpret_steal<py::object>(cls);
  error_class.attr("failures") = py::tuple();
  error_class.attr("report") = py::none();
  return error_class;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kReportDoc = R"doc(What one intake run did, as validate() returns it.

Every routed file has one entry in `files`, in the order the files were
routed; a file that was found but never routed (the run ended before its
batch) has none.

Attributes:
    template: the template's number, as text.
    job_run_id: the run's job identifier.
    files_found: how many files discovery found.
    files: one dict per routed file: "file" (its name), "file_id" (its log
        identifier), "outcome" ("Success", "Error" or "Suspense" for a
        placed file; "not moved" for one left in landing; "gone" for one
        that vanished from landing; "failed" for one whose move failed the
        run), "destination" (where it is now; None when it is gone) and
        "reason" (why, in the words of its alert: failed checks such as
        "File_Size failed (0, expected gt_0: more than 0)", its trouble or
        its new name, joined with "; "; None when there is nothing to say).
    alerts: one dict per alert written: "file", "file_id" and "remarks" as
        sent to the database.
    failures: what failed on the way, each with "step", "item" and
        "message"; empty for a run that returned.)doc";

constexpr const char *kReportInitDoc =
    R"doc(Makes the empty report of a run; validate() fills it in.

Args:
    template: the template's number, as text.
    job_run_id: the run's job identifier.)doc";

constexpr const char *kClassDoc =
    R"doc(The intake run of one file-name template of one source system.

A notebook or job makes the run from five values and calls validate():

    IntakeRun("crm", "False", "False", "7", "orders_").validate()

validate() reads the template's configuration from the metadata database,
discovers the files that have landed for it up to the current hour,
registers them, and hands them batch by batch to fn_process_files (file
checks, attribute extraction and validation, target paths, logs) and
fn_copyfiles (moves into the Success, Error or Suspense folder under an
hourly partition, alerts, the copy log). Each call of validate() is a run of
its own, with fresh run identifiers and collaborators.

A file's own trouble (it cannot be read, it is a link or a device, its name
is not UTF-8) is that file's outcome: it goes to its Error folder with an
alert that says why, and the other files go on. A file whose name is taken
at its destination by different bytes is placed beside it as
name~<file id>.ext in its own folder, with an alert; one that cannot be
moved, or vanished, stays in (or is gone from) landing with an alert.
Trouble that is not about one file (the database, the layer folders, a
missing media library, an unreadable attribute mapping) ends the run at
once. Whatever failed on the way is raised at the end as one IntakeRunError
that names each failure, so a run that returns did everything.

The values a run uses are fixed: the Spark application "integrity-tests";
the secret scope "kelvo-prd-scope" with the keys "ZUMA-SQLDB-ServerName" and
"ZUMA-SQLDB-DBName"; the source layer "Landing" and the destination layer
"Bronze"; the log key "IntakeRun"; the alert type "Intake_Error"; a batch
size of 10 where the template's is 0.

Settings (class attributes, read at each run; an instance may set its own):
    move_workers: how many moves of a batch run at a time, and how many
        of the status calls that discover and check its files. Default 1:
        one after another. With more, the moves to temporary names run side
        by side and files get their real names in batch order, and the
        status calls of discovery and of each batch are taken side by side
        before their files are looked at in order, so each file's outcome,
        lines, alerts and log rows are what a sequential run gives; after a
        failure of the run no later file is placed, and a cancel (Ctrl-C)
        starts no new move and reports what was placed. On a cluster each
        move and status call is a round trip to cloud storage; 32 is the
        recommended setting (see docs/cluster.md).
    progress: how much a run prints. "full" (default): every progress line.
        "brief": one line per file (name, outcome, destination and, for a
        file with failed checks or trouble, why), one per batch and a
        closing summary; no list is ever printed.
    reuse_file_params: True reads the template's file parameters once per
        run; every validator reuses them instead of reading them again
        (one statement per file fewer). Default False.
    reuse_connection: True opens one database connection for the run and
        hands it to every object that would open its own (each object
        still prints the connection it gets); it is closed when the run
        ends. Default False: a connection, with its token, per object.
    reuse_file_status: True answers a file's size, times and type from the
        one status call that checks the file before its attributes are
        read. Default False: each attribute reads the file's status anew.
    Outcomes, log rows and printed lines are the same with any of these;
    only what the database and the volume are asked changes (see
    docs/cluster.md).
    min_file_age_seconds: a file modified less than this many seconds
        before its move may still be being written: it stays in landing for
        the next run, with a printed line, and the last pickup time is kept.
        Default 0: every file is taken.

The run's collaborator classes (DBconnection, Dtbaseconnect,
RetriveListofFiles, updatinglogs, commonlogs, databasereaders,
Retrivelistattributes, AttributeValidator) and the module workspace are
attributes of this module, looked up there at each run, so a test can
replace any of them.

Attributes:
    SourceSystem: the source system's name; it names the source system's
        folders of every layer.
    HierarchyFlag: "True" (exactly) for a template whose landing folder is
        partitioned by hour: discovery lists the window since the last
        pickup time, and a run that finished its files advances that time.
    IOTFlag: "True" (exactly) for a template whose landing folder has an
        IoT folder and partition below it.
    FNT_ID: the template's number, as given.
    FileTemplate: the prefix of the template's file names.)doc";

constexpr const char *kInitDoc = R"doc(Makes the run of one template; touches nothing yet.

The arguments are kept under their own names and checked at once, so bad
input fails here, before any file or row is touched.

Args:
    SourceSystem: the source system's name (non-empty text).
    HierarchyFlag: "True" for an hour-partitioned template; any other value
        (also "true") means flat.
    IOTFlag: "True" for a template with an IoT folder below landing.
    FNT_ID: the template's number: an int or a text of digits (7 and "7"
        make the same run).
    FileTemplate: the prefix of the template's file names (non-empty text;
        an empty prefix would take every other template's files).

Raises:
    TypeError: SourceSystem or FileTemplate is not text, or FNT_ID is
        neither an int nor text (a bool is refused).
    ValueError: SourceSystem or FileTemplate is empty, or FNT_ID is
        negative or a text that is not all digits.)doc";

constexpr const char *kValidateDoc =
    R"doc(Runs the intake of the template: discovery, registration, batches, routing.

In order: two fresh run identifiers (job_run_id printed first); the Spark
session and its dbutils; the database and server names from the secret
scope; the connection provider, the path object, and the layer folders,
which must name Success, Error and Suspense; discovery of the landed files
up to the current hour (end date "%Y-%m-%d %H:00:00"); the batch size;
registration of the discovered files; for a non-empty list, the late-arrival
data and the template's validation setting (FV_Needed); then each batch
through fn_process_files and fn_copyfiles, one after the other. For a
hierarchy template the last pickup time is advanced to the end date, but
only when discovery succeeded and no file had to stay in landing, so the
next run lists the same window again.

Returns:
    The run's IntakeReport (files found, each routed file's outcome,
    destination and reason, the alerts raised, no failures), when every
    file was handled and every log was written; also when no file was found.

Raises:
    IntakeRunError: at the end of a run in which something failed (a file's
        own trouble, a failed discovery, a log write that failed and was
        gone on without, files that could not be registered); its
        `failures` lists each one with "step", "item" and "message";
        `report` is the run's IntakeReport, with the same failures.
    TypeError, ValueError: the run's arguments are invalid (as for the
        constructor), the template's batch size is negative, or a setting
        has a bad value: ValueError for move_workers, progress and
        min_file_age_seconds, TypeError for reuse_file_params,
        reuse_connection and reuse_file_status; the message names the
        setting, and nothing was touched.
    RuntimeError: another run of the template holds its lock in the
        metadata database; nothing was registered or moved.
    LookupError: the layer folders could not be read or lack Success, Error
        or Suspense, or the template has no batch size or no schema details.
    Exception: trouble that is not about one file (a secret, the token, the
        database, the storage, a missing media library) ends the run with
        its own error; what was written and moved before stays.)doc";

constexpr const char *kProcessFilesDoc =
    R"doc(Checks, extracts, validates and logs one batch; returns its routing records.

Inserts the batch into the delta log, then, with validation off (fv_flag
0), counts every file as valid except one that cannot be used as a file at
all. With validation on, it extracts the attributes of every file (each row
stamped with the file's "PK_file_id"), logs them as one JSON text, validates
each file with an AttributeValidator, and logs the detail records. A file
whose attributes cannot be had (a link, a pipe or device, a name that is not
UTF-8, a file that vanished, an attribute that cannot be read) is failed
without validation and carries why. Target paths come from
dbasecon.fn_calculate_file_path; the delta log is updated with
validation_status "completed".

Args:
    batchfiles: the batch: file-list entries as registration returned them
        ("FileName", "FK_FNT_Id", "PK_file_id", "FilePath").
    cmnlogs: the run's delta-log and alert writer (commonlogs).
    job_run_id: the run's job identifier.
    pipeline_run_id: the run's pipeline identifier.
    source_dl_layer: the layer the files come from ("Landing").
    dbcon: the run's connection provider (DBconnection).
    fv_flag: the template's validation setting; 0 means off, any other
        value on.
    dbasecon: the run's path object (Dtbaseconnect).
    updlogs: the run's attribute and validation logger (updatinglogs).
    path: the layer-path mapping ("Landing", "Success", "Error",
        "Suspense").

Returns:
    One routing record per file, in batch order: a dict with
    "File_val_res", "File_Name", "sourcepath", "destinationpath",
    "File_id" and "result" ("Success", "Error" or "Suspense"), and, for a
    file with trouble, "problems": its failure records.

Raises:
    LookupError: the attribute mappings of the template could not be read.
    Exception: trouble that is not about one file (the database, a missing
        library, a failing storage service) with its own error.)doc";

constexpr const char *kCopyFilesDoc =
    R"doc(Places the files of a routed batch, raises their alerts and logs the copy.

Each file is moved from its source path to its destination path, in batch
order, and a destination is never overwritten: the same bytes already
there mean the file has arrived before, so the landing copy is removed; a
different file of that name sends it to a distinct name beside it
("orders_001~42.csv", the file id after "~"); when every such name is
taken, or the file is gone from landing, that is the file's problem. A
symbolic link is moved as a link, never followed. Each routing record is
updated to where its file really is ("destinationpath" None for a vanished
file) and gains "problems" when something went wrong. An "Intake_Error"
alert is raised for every file whose result is "Error", that was renamed or
that has problems; its remarks name the file and say why (within
validate(), an Error file's failed checks, such as " orders_2.csv: size
failed (0, expected gt_0: more than 0)"). Finally the copy is logged with
copy_activity_status "completed".

Args:
    batchfiles: the routing records of the batch, as fn_process_files
        returned them; updated in place.
    cmnlogs: the run's delta-log and alert writer (commonlogs).
    job_run_id: the run's job identifier; the alerts' tracking id is it,
        "-" and the template's number.
    dest_dl_layer: the layer the files go to ("Bronze").
    dbutils: the workspace services whose fs.mv moves the files.

Returns:
    A dict from the "File_id" of every placed file (moved, renamed or
    already there) to "processed".

Raises:
    TypeError, ValueError: the run's FNT_ID is not a template number.
    Exception: a failure that is not about one file (such as a storage
        error) ends the batch at that file, after the files before it were
        reported; no later file is placed.
    KeyboardInterrupt: the run was cancelled; no move was started after
        it, and the files already placed were reported first.)doc";

PYBIND11_MODULE(intake, m) {
  m.doc() = "The intake run of one file-name template.";
  mp::bind_class(m, "my_package.gauge", "AttributeValidator");
  mp::bind_class(m, "my_package.probe", "AttributeRetriever");
  mp::bind_class(m, "my_package.pathkit", "Dtbaseconnect");
  mp::bind_class(m, "my_package.harvest", "RetriveListofFiles");
  mp::bind_class(m, "my_package.ledger", "updatinglogs");
  mp::bind_class(m, "my_package.registry", "databasereaders");
  mp::bind_class(m, "my_package.probebatch", "Retrivelistattributes");
  mp::bind_class(m, "my_package.sqllink", "DBconnection");
  mp::bind_class(m, "my_package.trail", "commonlogs");
  mp::bind_module(m, "my_package.workspace", "workspace");
  m.attr("IntakeRunError") = make_run_error_class();
  py::object report_cls = mp::new_class(m, "IntakeReport", kReportDoc);
  mp::def_method(report_cls, "__init__", &report_init, py::doc(kReportInitDoc), py::arg("template"),
                 py::arg("job_run_id"));

  py::object cls = mp::new_class(m, "IntakeRun", kClassDoc);
  // Class settings, read at each run (an instance may set its own): how many
  // moves of a batch run at a time (1: one after another), and how much a
  // run prints ("full": every progress line; "brief": a line per file, one
  // per batch and a closing summary).
  cls.attr("move_workers") = kDefaultMoveWorkers;
  cls.attr("progress") = kFullProgress;
  // What a run may reuse instead of asking again; all off by default.
  cls.attr(kReuseFileParams) = false;
  cls.attr(kReuseConnection) = false;
  cls.attr(kReuseFileStatus) = false;
  cls.attr("min_file_age_seconds") = kDefaultMinFileAge;
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("SourceSystem"),
                 py::arg("HierarchyFlag"), py::arg("IOTFlag"), py::arg("FNT_ID"),
                 py::arg("FileTemplate"));
  mp::def_method(cls, "validate", &validate, py::doc(kValidateDoc));
  mp::def_method(cls, "fn_process_files", &fn_process_files, py::doc(kProcessFilesDoc),
                 py::arg("batchfiles"), py::arg("cmnlogs"), py::arg("job_run_id"),
                 py::arg("pipeline_run_id"), py::arg("source_dl_layer"), py::arg("dbcon"),
                 py::arg("fv_flag"), py::arg("dbasecon"), py::arg("updlogs"), py::arg("path"));
  mp::def_method(cls, "fn_copyfiles", &fn_copyfiles, py::doc(kCopyFilesDoc), py::arg("batchfiles"),
                 py::arg("cmnlogs"), py::arg("job_run_id"), py::arg("dest_dl_layer"),
                 py::arg("dbutils"));
}
