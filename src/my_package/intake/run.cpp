// The run's story: validate() in named steps. Each step is a function below
// or in the files beside this one: settings.cpp (arguments, settings and the
// template's configuration), batch.cpp (fn_process_files), routing.cpp
// (fn_copyfiles), recovery.cpp (batches an earlier run left unfinished) and
// state.cpp (what the run keeps while it goes).
#include "common.hpp"
#include "methods.hpp"
#include "owed.hpp"
#include "routing.hpp"
#include "settings.hpp"
#include "state.hpp"

#include "applock.hpp"
#include "batch_record.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "platform.hpp"
#include "text.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace intake {

using namespace py::literals;

namespace {

// ---- the collaborators -------------------------------------------------------

py::object spark_session() {
  py::object builder = py::module_::import("pyspark.sql").attr("SparkSession").attr("builder");
  return builder.attr("appName")(kAppName).attr("getOrCreate")();
}

// The objects a run works with, built in the documented order.
struct Run {
  py::object job_run_id, pipeline_run_id, spark1, dbutils, provider, path_object, path, rtfiles,
      updlogs, cmnlogs, landingtimelogs;
  // One run per template at a time: held from before anything is read for
  // the template until the run ends (its own session; see take_run_lock).
  // Held by value: releasing it may raise an interrupt.
  mp::SessionAppLock lock;
};

constexpr const char *kRunLockPrefix = "my_package.intake/";
constexpr const char *kHeldMode = "Exclusive"; // APPLOCK_MODE of the lock while the run holds it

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

// The objects of a run that opened a database connection (a session) for
// themselves. Their sessions are closed when the run ends, however it ends;
// the attribute reader of a batch is closed with its batch. A run of any
// number of batches thus holds a fixed, small number of sessions.
std::vector<py::object> run_session_owners(const Run &run) {
  return {run.path_object, run.rtfiles, run.updlogs, run.cmnlogs, run.landingtimelogs};
}

size_t length_or_zero(py::handle list) {
  return py::hasattr(list, "__len__") ? py::len(list) : 0;
}

// ---- the steps ---------------------------------------------------------------

// The run's report, which its failures go with, and the folder of its batch
// records (in the volume of its Success folder).
void start_report(RunState &state, RunFailures &failures, const Run &run, py::handle fnt_id) {
  state.report = collaborator("IntakeReport")(fnt_id, run.job_run_id);
  failures.attach(state.report);
  state.record_folder = mp::record_folder(mp::text_of(run.path[mp::name<"Success">()]));
}

// The landed files up to the current hour. Discovery reports a failure it
// caught (and turned into an empty list) in `discovery_error`; it is the
// run's failure.
py::object discovered_files(const Run &run, py::handle end_date, RunState &state,
                            RunFailures &failures) {
  mp::print("end_date", end_date);
  py::object lst = run.rtfiles.attr("fn_Retrieve_list_of_files")(end_date);
  mp::print("Final list is ", lst);
  failures.add_discovery(run.rtfiles);
  state.report.attr("files_found") = length_or_zero(lst);
  return lst;
}

// The discovered files, registered. Registration prints and swallows its own
// failure; without the files' ids nothing more can be done, so the run ends
// here and names what the logging object caught.
py::object registered_files(const Run &run, py::handle lst, RunFailures &failures,
                            py::handle fnt_id) {
  py::object list_of_fnts = run.updlogs.attr("fn_log_List_of_Files")(lst);
  mp::print("list of fnts", list_of_fnts);
  if (!list_of_fnts.is_none()) {
    mp::print("Length of list_fnts", py::len(list_of_fnts));
    return list_of_fnts;
  }
  size_t caught = py::len(reported_failures(run.updlogs, "caught_errors"));
  failures.add_reported(run.updlogs, "caught_errors");
  if (caught == 0)
    failures.add(failure_record(
        "fn_log_List_of_Files", template_item(fnt_id),
        py::str("the discovered files could not be registered: no file list came back")));
  failures.raise();
}

// The late-arrival data and the template's validation setting (FV_Needed),
// read for a non-empty list; None for an empty one.
py::object validation_setting(const Run &run, py::handle list_of_fnts, py::handle fnt_id) {
  if (py::len(list_of_fnts) == 0)
    return py::none();
  py::object pk_file_id = list_of_fnts[py::int_(0)][mp::name<"PK_file_id">()];
  mp::print(pk_file_id);
  py::object landing_time = run.landingtimelogs.attr("fn_get_landing_time")(pk_file_id);
  py::object schema_details = run.landingtimelogs.attr("fn_get_file_schema_details")();
  if (py::len(schema_details) == 0)
    mp::raise_lookup_error("no schema details (FV_Needed) are configured for template " +
                           mp::text_of(fnt_id));
  py::object fv_flag = schema_details[py::int_(0)][mp::name<"FV_Needed">()];
  mp::print(landing_time);
  mp::print(schema_details);
  return fv_flag;
}

// The writes batch processing left for routing to record and send, when
// routing did not take them (an fn_copyfiles of a subclass): sent now.
void send_left_owed(const Run &run, RunState &state) {
  if (py::len(state.owed_by_batch) == 0)
    return;
  py::list owed = state.owed_by_batch;
  state.owed_by_batch = py::list();
  Sent sent =
      send_writes(Loggers{run.cmnlogs, run.updlogs}, owed, [&](py::handle write, py::str message) {
        state.ledger_failures.append(
            failure_record("ledger", template_item(run.cmnlogs.attr("FNT_ID")),
                           py::str("the {} of a batch could not be written ({})")
                               .format(write_step(write), message)));
      });
  if (sent.interrupt)
    throw *sent.interrupt;
}

void take_ledger_failures(RunState &state, RunFailures &failures) {
  for (py::handle record : state.ledger_failures)
    failures.add(record);
  state.ledger_failures = py::list();
}

// The run's lock, checked before each batch on its own session: a session
// that ended (a dropped connection, a failover) lost the lock, and another
// run of the template may have started. The run stops there, cleanly: the
// batches routed so far are logged, the rest stay in landing for the next run.
void require_run_lock(const Run &run, long long batch, py::handle fnt_id, RunFailures &failures) {
  std::string mode, why;
  try {
    mode = run.lock.mode();
    why = "APPLOCK_MODE gives " + mode;
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    why = "its session ended: " + mp::one_line_error(mp::error_text(e.value()));
    mode.clear();
  }
  if (mode == kHeldMode)
    return;
  failures.add(
      failure_record("run lock", template_item(fnt_id),
                     mp::pystr("the run lost its lock " + run.lock.resource() + " (" + why +
                               "), so it stopped before batch " + std::to_string(batch) +
                               "; the files not yet routed stay in landing for the next run")));
  failures.raise();
}

// Each batch through fn_process_files and fn_copyfiles, one after the other;
// true when a file had to stay in landing (a failure, or left for the next run).
bool route_batches(py::handle self, const Run &run, py::handle list_of_fnts, py::handle fv_flag,
                   long long batchsize, RunState &state, RunFailures &failures) {
  py::object fnt_id = self.attr("FNT_ID");
  bool left_in_landing = false;
  const long long file_count = static_cast<long long>(py::len(list_of_fnts));
  const long long batches = (file_count + batchsize - 1) / batchsize;
  for (long long index1 = 0; index1 < file_count; index1 += batchsize) {
    mp::print("index1", index1);
    require_run_lock(run, index1 / batchsize + 1, fnt_id, failures);
    const RoutingTally before = state.tally;
    py::object batch =
        list_of_fnts[py::slice(py::int_(index1), py::int_(index1 + batchsize), py::none())];
    py::object value;
    try {
      value = self.attr("fn_process_files")(
          batch, run.cmnlogs, run.job_run_id, run.pipeline_run_id,
          "source_dl_layer"_a = kSourceLayer, "dbcon"_a = run.provider, "fv_flag"_a = fv_flag,
          "dbasecon"_a = run.path_object, "updlogs"_a = run.updlogs, "path"_a = run.path);
    } catch (py::error_already_set &) {
      // The batch failed before anything moved: what it owes so far (its
      // attribute log) is still written, as a batch that fails there always did.
      try {
        send_left_owed(run, state);
      } catch (...) { // the batch's own failure is the one raised
      }
      throw;
    }
    self.attr("fn_copyfiles")(value, "cmnlogs"_a = run.cmnlogs, "job_run_id"_a = run.job_run_id,
                              "dest_dl_layer"_a = kDestinationLayer, "dbutils"_a = run.dbutils);
    send_left_owed(run, state);
    take_ledger_failures(state, failures);
    if (state.batch_not_started)
      failures.raise();
    left_in_landing |= failures.add_routed(value);
    left_in_landing |= state.tally.since(before).left_for_next_run > 0;
    if (state.settings.brief)
      print_batch_line(index1 / batchsize + 1, batches, length_or_zero(value),
                       state.tally.since(before));
  }
  return left_in_landing;
}

// For a hierarchy template, the last pickup time advances to the end date,
// but only when discovery succeeded and no file had to stay in landing, or
// the files of the window that were not taken would never be looked at again.
void advance_pickup_time(py::handle self, const Run &run, py::handle fnt_id, py::handle end_date,
                         bool left_in_landing) {
  if (!mp::flag_is_set(self.attr("HierarchyFlag")))
    return;
  if (!py::getattr(run.rtfiles, "discovery_error", py::none()).is_none()) {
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

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

py::object validate(py::object self) {
  py::str fnt_id = checked_arguments(self);
  RunState state;
  state.settings = run_settings(self); // the settings too are checked before anything is touched
  SettingsInForce in_force(state.settings); // reuse outlives the sessions: a shared one closes last
  CurrentRun current(state);
  const auto started = std::chrono::steady_clock::now();
  Run run;
  auto sessions = mp::closing_connections([&] { return run_session_owners(run); });
  build_run(self, fnt_id, run);
  check_template(self, run.rtfiles.attr("dbread"), fnt_id);
  RunFailures failures(fnt_id);
  start_report(state, failures, run, fnt_id);
  recover_earlier_batches(run.cmnlogs, run.updlogs, fnt_id, state, failures);

  py::object end_date = mp::pystr(mp::now_local(mp::kHourFormat));
  py::object lst = discovered_files(run, end_date, state, failures);
  long long batchsize = batch_size_of(run.path_object, fnt_id);
  run.landingtimelogs = collaborator("databasereaders")(run.provider, fnt_id, run.job_run_id);
  py::object list_of_fnts = registered_files(run, lst, failures, fnt_id);
  py::object fv_flag = validation_setting(run, list_of_fnts, fnt_id);

  bool left_in_landing =
      route_batches(self, run, list_of_fnts, fv_flag, batchsize, state, failures);
  failures.add_reported(run.updlogs, "caught_errors");
  advance_pickup_time(self, run, fnt_id, end_date, left_in_landing);
  if (state.settings.brief)
    print_run_summary(run.job_run_id, fnt_id, length_or_zero(lst), state.tally,
                      seconds_since(started));
  failures.raise_if_any();
  state.report.attr("failures") = failures.records();
  return state.report;
}

} // namespace intake
