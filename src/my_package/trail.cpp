// commonlogs: the per-file delta log and the alerts of a run.
//
// Each operation builds one stored-procedure call as text, sends it over the
// object's own connection, prints the execute flag and closes the statement.
// Every quoted value is one complete literal (mp::sql_literal): quotes
// doubled, so a file name with an apostrophe is logged like any other and can
// never change the call, and N'...' for text outside ASCII, so a name such as
// 注文_1.csv reaches the log unchanged.
#include "json.hpp"
#include "log_context.hpp"
#include "output.hpp"
#include "pyclass.hpp"
#include "sql.hpp"
#include "statements.hpp"

#include <string>

namespace py = pybind11;

namespace {

void init(py::object self, py::object provider, py::object sourceName, py::object dest_dl_layer,
          py::object key, py::object FNT_ID, py::object job_run_id, py::object HierarchyFlag,
          py::object FileTemplate, py::object /*spark1*/) {
  self.attr("key") = key;
  mp::store_log_context(self, provider, sourceName, dest_dl_layer, FNT_ID, job_run_id,
                        HierarchyFlag, FileTemplate);
}

// job id, "-" and the template id. The job id is joined with Python's own
// str concatenation, so a job id that is not text fails as it would there.
std::string tracking_id_literal(py::handle self, py::handle job_id) {
  py::object joined =
      py::reinterpret_borrow<py::object>(job_id) + py::str("-") + py::str(self.attr("FNT_ID"));
  return mp::sql_literal(joined);
}

std::string file_json_literal(py::handle file) {
  return mp::sql_literal(mp::json_dumps(file));
}

std::string key_literal(py::handle self) {
  return mp::sql_literal(self.attr("key"));
}

py::object fn_insert_delta_logs(py::object self, py::object file, py::object job_id,
                                py::object pipeline_run_id, py::object from_dl_layer,
                                py::object ref_tracking_ids) {
  mp::print("inset logs functions");
  mp::print("in func", file);
  mp::print(self.attr("key"));
  std::string statement = mp::statement_text({
      "EXEC dbo.[sp_insert_T_file_deltas_new] @json = ",
      file_json_literal(file),
      " ,@job_run_id =",
      mp::sql_literal(job_id),
      ",@pipeline_run_id =",
      mp::sql_literal(pipeline_run_id),
      ",@from_dl_layer =",
      mp::sql_literal(from_dl_layer),
      ",@key=",
      key_literal(self),
      ",@ref_tracking_ids=",
      mp::sql_literal(ref_tracking_ids),
  });
  mp::execute_and_report(self.attr("con"), statement);
  return py::none();
}

py::object fn_update_delta_logs_new(py::object self, py::object file, py::object job_id,
                                    py::object to_dl_layer, py::object to_dl_layer_path,
                                    py::object validation_status, py::object copy_activity_status,
                                    py::object validation_result, py::object ref_tracking_ids) {
  std::string tracking = tracking_id_literal(self, job_id);
  std::string statement = mp::statement_text({
      "EXEC dbo.[sp_update_log_T_file_deltas_dqf_validation] @tracking_id =",
      tracking,
      ",@json = ",
      file_json_literal(file),
      ",@to_dl_layer =",
      mp::sql_literal(to_dl_layer),
      ",@to_dl_layer_path =",
      mp::sql_literal(to_dl_layer_path),
      ",@validation_status =",
      mp::sql_literal(validation_status),
      ",@copy_Activity_status =",
      mp::sql_literal(copy_activity_status),
      ",@validation_result=",
      mp::sql_bare(validation_result),
      ",@key=",
      key_literal(self),
      ",@ref_tracking_ids=",
      mp::sql_literal(ref_tracking_ids),
  });
  mp::execute_and_report(self.attr("con"), statement, "error-----");
  return py::none();
}

// The copy update ends in the bare @ref_tracking_ids value, without a closing
// quote; the stored procedure takes it that way.
py::object fn_update_delta_logs_newcopy(py::object self, py::object file, py::object job_id,
                                        py::object to_dl_layer, py::object validation_status,
                                        py::object copy_activity_status,
                                        py::object ref_tracking_ids) {
  std::string tracking = tracking_id_literal(self, job_id);
  std::string statement = mp::statement_text({
      "EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id =",
      tracking,
      ",@json=",
      file_json_literal(file),
      ",@to_dl_layer =",
      mp::sql_literal(to_dl_layer),
      ",@validation_status =",
      mp::sql_literal(validation_status),
      ",@copy_Activity_status =",
      mp::sql_literal(copy_activity_status),
      ",@key=",
      key_literal(self),
      ",@ref_tracking_ids=",
      mp::sql_bare(ref_tracking_ids),
  });
  mp::execute_and_report(self.attr("con"), statement);
  return py::none();
}

// The tracking id and template id are the caller's, sent unchanged.
py::object fn_add_alerts(py::object self, py::object fnt_id, py::object alert_type,
                         py::object remarks, py::object tracking_id, py::object file_id) {
  mp::print("trying to insert  to alerts");
  mp::print("alert type", alert_type);
  mp::print("fnt_id", fnt_id);
  mp::print("remarks", remarks);
  std::string statement = mp::statement_text({
      "EXEC dbo.[sp_alert_Handler] @Alert_validation_Type =",
      mp::sql_literal(alert_type),
      ",@FilenameTemplate_id =",
      mp::sql_literal(fnt_id),
      ",@remarks=",
      mp::sql_literal(remarks),
      ",@tracking_id=",
      mp::sql_literal(tracking_id),
      ",@FK_File_id=",
      mp::sql_literal(file_id),
  });
  mp::print("Statement is ", statement);
  mp::execute_and_report(self.attr("con"), statement);
  return py::none();
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The per-file delta log and the alerts of a run.

Each operation sends one stored-procedure call over the object's own
connection (opened when the object is made), prints the execute flag and
closes the statement. Values between the call's quotes are escaped
literals, so a file name with an apostrophe is logged like any other and can
never change the call; None is sent as the text None. The files go as one
JSON text. The tracking id of an update is job_id, "-" and FNT_ID.

Attributes:
    a: the connection provider.
    con: the JDBC connection the object's statements use.
    key: the log key sent with every delta-log call ("IntakeRun").
    fnt_attributes_master: an empty dict (part of the log context; unused).
    sourceName, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
    FileTemplate: as given to the constructor.)doc";

constexpr const char *kInitDoc =
    R"doc(Keeps the run's log context and opens the object's connection.

Args:
    dbcon: the connection provider (DBconnection); kept as `a`.
    sourceName: the source system's name.
    dest_dl_layer: the destination layer ("Bronze").
    key: the log key sent with every delta-log call.
    FNT_ID: the template's number.
    job_run_id: the run's job identifier.
    HierarchyFlag: the run's hierarchy flag.
    FileTemplate: the template's file-name prefix.
    spark1: the Spark session (not used).

Raises:
    Exception: the connection could not be opened, with its own error.)doc";

constexpr const char *kInsertDeltaLogsDoc = R"doc(Inserts the files of a batch into the delta log.

Calls sp_insert_T_file_deltas_new with the files' JSON, the run ids, the
source layer, the key and the reference tracking ids.

Args:
    file: the files (file-list entries), sent as JSON.
    job_id: the run's job identifier.
    pipeline_run_id: the run's pipeline identifier.
    from_dl_layer: the layer the files come from.
    ref_tracking_ids: reference tracking ids, or None.

Returns:
    None.

Raises:
    Exception: the call fails, with the database's error.)doc";

constexpr const char *kUpdateDeltaLogsDoc =
    R"doc(Records the validation of a batch in the delta log.

Calls sp_update_log_T_file_deltas_dqf_validation with the tracking id, the
files' JSON and the given values; prints "error-----" and the execute flag.

Args:
    file: the files, sent as JSON.
    job_id: the run's job identifier (text).
    to_dl_layer: the destination layer, or None.
    to_dl_layer_path: the destination folder, or None.
    validation_status: the validation status, such as "completed".
    copy_activity_status: the copy status, or None.
    validation_result: sent without quotes when None, a bool or a number,
        as a quoted literal otherwise.
    ref_tracking_ids: reference tracking ids, or None.

Returns:
    None.

Raises:
    TypeError: job_id is not text.
    Exception: the call fails, with the database's error.)doc";

constexpr const char *kUpdateDeltaLogsCopyDoc = R"doc(Records the copy of a batch in the delta log.

Calls sp_update_log_T_file_deltas_intake with the tracking id, the files'
JSON and the given values; the reference tracking ids come last, without
quotes when None, a bool or a number.

Args:
    file: the files (routing records), sent as JSON.
    job_id: the run's job identifier (text).
    to_dl_layer: the destination layer.
    validation_status: the validation status, or None.
    copy_activity_status: the copy status, such as "completed".
    ref_tracking_ids: reference tracking ids, or None.

Returns:
    None.

Raises:
    TypeError: job_id is not text.
    Exception: the call fails, with the database's error.)doc";

constexpr const char *kAddAlertsDoc = R"doc(Raises an alert for a file.

Calls sp_alert_Handler with the values unchanged; prints them and the call.

Args:
    fnt_id: the template's number.
    alert_type: the alert type, such as "Intake_Error".
    remarks: what the alert says: the file's name and why.
    tracking_id: the tracking id (job run id, "-", template number).
    file_id: the file's log identifier.

Returns:
    None.

Raises:
    Exception: the call fails, with the database's error.)doc";

PYBIND11_MODULE(trail, m) {
  m.doc() = "Delta logs and alerts of an intake run.";
  py::object cls = mp::new_class(m, "commonlogs", kClassDoc);
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("sourceName"),
                 py::arg("dest_dl_layer"), py::arg("key"), py::arg("FNT_ID"), py::arg("job_run_id"),
                 py::arg("HierarchyFlag"), py::arg("FileTemplate"), py::arg("spark1"));
  mp::def_method(cls, "fn_insert_delta_logs", &fn_insert_delta_logs, py::doc(kInsertDeltaLogsDoc),
                 py::arg("file"), py::arg("job_id"), py::arg("pipeline_run_id"),
                 py::arg("from_dl_layer"), py::arg("ref_tracking_ids") = py::none());
  mp::def_method(
      cls, "fn_update_delta_logs_new", &fn_update_delta_logs_new, py::doc(kUpdateDeltaLogsDoc),
      py::arg("file"), py::arg("job_id"), py::arg("to_dl_layer"), py::arg("to_dl_layer_path"),
      py::arg("validation_status") = py::none(), py::arg("copy_activity_status") = py::none(),
      py::arg("validation_result") = py::none(), py::arg("ref_tracking_ids") = py::none());
  mp::def_method(cls, "fn_update_delta_logs_newcopy", &fn_update_delta_logs_newcopy,
                 py::doc(kUpdateDeltaLogsCopyDoc), py::arg("file"), py::arg("job_id"),
                 py::arg("to_dl_layer"), py::arg("validation_status") = py::none(),
                 py::arg("copy_activity_status") = py::none(),
                 py::arg("ref_tracking_ids") = py::none());
  mp::def_method(cls, "fn_add_alerts", &fn_add_alerts, py::doc(kAddAlertsDoc), py::arg("fnt_id"),
                 py::arg("alert_type"), py::arg("remarks"), py::arg("tracking_id"),
                 py::arg("file_id"));
}
