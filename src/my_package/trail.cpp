// commonlogs: the per-file delta log and the alerts of a run.
//
// Each operation builds one stored-procedure call as text, sends it over the
// object's own connection, prints the execute flag and closes the statement.
// Every quoted value is one complete literal (mp::sql_literal): quotes
// doubled, so a file name with an apostrophe is logged like any other and can
// never change the call, and N'...' for text outside ASCII, so a name such as
// 注文_1.csv reaches the log unchanged.
#include "mpcore.hpp"

#include <string>

namespace py = pybind11;

namespace {

void init(py::object self, py::object dbcon, py::object sourceName, py::object dest_dl_layer,
          py::object key, py::object FNT_ID, py::object job_run_id, py::object HierarchyFlag,
          py::object FileTemplate, py::object /*spark1*/) {
  self.attr("key") = key;
  mp::store_log_context(self, dbcon, sourceName, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
                        FileTemplate);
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

PYBIND11_MODULE(trail, m) {
  m.doc() = "Delta logs and alerts of an intake run.";
  py::object cls = mp::new_class(m, "commonlogs");
  mp::def_method(cls, "__init__", &init, py::arg("dbcon"), py::arg("sourceName"),
                 py::arg("dest_dl_layer"), py::arg("key"), py::arg("FNT_ID"), py::arg("job_run_id"),
                 py::arg("HierarchyFlag"), py::arg("FileTemplate"), py::arg("spark1"));
  mp::def_method(cls, "fn_insert_delta_logs", &fn_insert_delta_logs, py::arg("file"),
                 py::arg("job_id"), py::arg("pipeline_run_id"), py::arg("from_dl_layer"),
                 py::arg("ref_tracking_ids") = py::none());
  mp::def_method(
      cls, "fn_update_delta_logs_new", &fn_update_delta_logs_new, py::arg("file"),
      py::arg("job_id"), py::arg("to_dl_layer"), py::arg("to_dl_layer_path"),
      py::arg("validation_status") = py::none(), py::arg("copy_activity_status") = py::none(),
      py::arg("validation_result") = py::none(), py::arg("ref_tracking_ids") = py::none());
  mp::def_method(
      cls, "fn_update_delta_logs_newcopy", &fn_update_delta_logs_newcopy, py::arg("file"),
      py::arg("job_id"), py::arg("to_dl_layer"), py::arg("validation_status") = py::none(),
      py::arg("copy_activity_status") = py::none(), py::arg("ref_tracking_ids") = py::none());
  mp::def_method(cls, "fn_add_alerts", &fn_add_alerts, py::arg("fnt_id"), py::arg("alert_type"),
                 py::arg("remarks"), py::arg("tracking_id"), py::arg("file_id"));
}
