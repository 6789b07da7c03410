// IntakeRun: one intake run for one file-name template.
//
// validate() builds the run's collaborators, discovers and registers the
// landed files, and hands them batch by batch to fn_process_files (extraction,
// validation, target paths, logs) and fn_copyfiles (alerts, moves, copy log).
// Collaborator classes are bound at load time as attributes of this module and
// looked up there at each run, so a test can replace any of them.
#include "mpcore.hpp"

#include <string>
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
constexpr long long kDefaultBatchSize = 10;

py::object collaborator(const char *name) {
  return mp::bound(kModule, name);
}

void init(py::object self, py::object SourceSystem, py::object HierarchyFlag, py::object IOTFlag,
          py::object FNT_ID, py::object FileTemplate) {
  self.attr("SourceSystem") = SourceSystem;
  self.attr("HierarchyFlag") = HierarchyFlag;
  self.attr("IOTFlag") = IOTFlag;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("FileTemplate") = FileTemplate;
}

py::object spark_session() {
  py::object builder = py::module_::import("pyspark.sql").attr("SparkSession").attr("builder");
  return builder.attr("appName")(kAppName).attr("getOrCreate")();
}

// The objects a run works with, built in the documented order.
struct Run {
  py::object job_run_id, pipeline_run_id, spark1, dbutils, dbcon, dbasecon, path, rtfiles, updlogs,
      cmnlogs;
};

Run build_run(py::object self) {
  Run run;
  run.job_run_id = mp::pystr(mp::uuid4());
  mp::print(run.job_run_id);
  run.pipeline_run_id = mp::pystr(mp::uuid4());

  run.spark1 = spark_session();
  py::object utils = collaborator("workspace").attr("getworkspace")(run.spark1);
  run.dbutils = utils.attr("dbutils");
  py::object sqlserver = mp::read_secret(run.dbutils, kServerNameKey);
  py::object sqldatabase = mp::read_secret(run.dbutils, kDatabaseNameKey);

  run.dbcon = collaborator("DBconnection")(sqldatabase, sqlserver, run.spark1);
  run.dbasecon = collaborator("Dtbaseconnect")(
      "dbasecon"_a = run.dbcon, "sourceName"_a = self.attr("SourceSystem"),
      "source_dl_layer"_a = kSourceLayer, "dest_dl_layer"_a = kDestinationLayer,
      "FNT_ID"_a = self.attr("FNT_ID"), "FileTemplate"_a = self.attr("FileTemplate"),
      "job_run_id"_a = run.job_run_id, "HierarchyFlag"_a = self.attr("HierarchyFlag"),
      "spark"_a = run.spark1, "IOTFlag"_a = self.attr("IOTFlag"));

  run.path = run.dbasecon.attr("func_get_paths")();
  py::object succdestpath = run.path["Success"];
  mp::print("succdestpath---", succdestpath);
  run.path["Error"];
  run.path["Suspense"]; // the destination layer is always "Bronze" here

  run.rtfiles = collaborator("RetriveListofFiles")(
      run.dbasecon, run.dbcon, "sourceName"_a = self.attr("SourceSystem"),
      "source_dl_layer"_a = kSourceLayer, "dest_dl_layer"_a = kDestinationLayer,
      "HierarchyFlag"_a = self.attr("HierarchyFlag"), "FNT_ID"_a = self.attr("FNT_ID"),
      "FileTemplate"_a = self.attr("FileTemplate"), "job_run_id"_a = run.job_run_id,
      "spark1"_a = run.spark1);
  run.updlogs = collaborator("updatinglogs")(
      run.dbcon, "sourceName"_a = self.attr("SourceSystem"), "dest_dl_layer"_a = kDestinationLayer,
      "FNT_ID"_a = self.attr("FNT_ID"), "job_run_id"_a = run.job_run_id,
      "HierarchyFlag"_a = self.attr("HierarchyFlag"), "FileTemplate"_a = self.attr("FileTemplate"),
      "spark1"_a = run.spark1);
  run.cmnlogs = collaborator("commonlogs")(
      run.dbcon, "sourceName"_a = self.attr("SourceSystem"), "dest_dl_layer"_a = kDestinationLayer,
      "key"_a = kLogKey, "FNT_ID"_a = self.attr("FNT_ID"), "job_run_id"_a = run.job_run_id,
      "HierarchyFlag"_a = self.attr("HierarchyFlag"), "FileTemplate"_a = self.attr("FileTemplate"),
      "spark1"_a = run.spark1);
  return run;
}

// Discovery reports a failure it caught (and turned into an empty list) in
// its attribute `discovery_error`. A run whose discovery failed must not
// advance the template's pickup time, or the files of the window that could
// not be listed would never be looked at again.
bool discovery_failed(py::handle rtfiles) {
  return !py::getattr(rtfiles, "discovery_error", py::none()).is_none();
}

long long batch_size_of(py::handle self, const Run &run) {
  py::object params = run.dbasecon.attr("fn_get_file_params")(self.attr("FNT_ID"));
  py::object batchsize = params["Batch_Size"];
  mp::print("bs--", batchsize);
  long long size = batchsize.cast<long long>();
  return size == 0 ? kDefaultBatchSize : size;
}

void validate(py::object self) {
  Run run = build_run(self);

  py::object end_date = mp::pystr(mp::now_local(mp::kHourFormat));
  mp::print("end_date", end_date);
  py::object lst = run.rtfiles.attr("fn_Retrieve_list_of_files")(end_date);
  mp::print("Final list is ", lst);

  py::object landingtimelogs =
      collaborator("databasereaders")(run.dbcon, self.attr("FNT_ID"), run.job_run_id);
  py::object list_of_fnts = run.updlogs.attr("fn_log_List_of_Files")(lst);
  mp::print("list of fnts", list_of_fnts);
  size_t file_count = py::len(list_of_fnts);
  mp::print("Length of list_fnts", file_count);

  py::object fv_flag = py::none();
  if (file_count > 0) {
    py::object pk_file_id = list_of_fnts[py::int_(0)]["PK_file_id"];
    mp::print(pk_file_id);
    py::object landing_time = landingtimelogs.attr("fn_get_landing_time")(pk_file_id);
    py::object schema_details = landingtimelogs.attr("fn_get_file_schema_details")();
    fv_flag = schema_details[py::int_(0)]["FV_Needed"];
    mp::print(landing_time);
    mp::print(schema_details);
  }

  long long batchsize = batch_size_of(self, run);
  for (long long index1 = 0; batchsize > 0 && index1 < static_cast<long long>(file_count);
       index1 += batchsize) {
    mp::print("index1", index1);
    py::object batch =
        list_of_fnts[py::slice(py::int_(index1), py::int_(index1 + batchsize), py::none())];
    py::object value = self.attr("fn_process_files")(
        batch, run.cmnlogs, run.job_run_id, run.pipeline_run_id, "source_dl_layer"_a = kSourceLayer,
        "dbcon"_a = run.dbcon, "fv_flag"_a = fv_flag, "dbasecon"_a = run.dbasecon,
        "updlogs"_a = run.updlogs, "path"_a = run.path);
    self.attr("fn_copyfiles")(value, "cmnlogs"_a = run.cmnlogs, "job_run_id"_a = run.job_run_id,
                              "dest_dl_layer"_a = kDestinationLayer, "dbutils"_a = run.dbutils);
  }

  if (mp::flag_is_set(self.attr("HierarchyFlag"))) {
    if (discovery_failed(run.rtfiles)) {
      mp::print("Discovery failed for template", self.attr("FNT_ID"),
                "- the last pickup time is kept so the next run lists the same window again");
      return;
    }
    run.updlogs.attr("fn_update_filepickup_ts")(end_date, self.attr("FNT_ID"));
    mp::print("Timestamp updated for lastpickup field");
  }
}

// ---- batch processing ------------------------------------------------------

// The routing record of one file; its six keys always come in this order.
py::dict routing_record(py::handle file_val_res, py::handle entry,
                        const std::vector<py::object> &paths) {
  py::dict record;
  record["File_val_res"] = file_val_res;
  record["File_Name"] = entry["FileName"];
  record["sourcepath"] = paths[0];
  record["destinationpath"] = paths[1];
  record["File_id"] = entry["PK_file_id"];
  record["result"] = paths[2];
  return record;
}

std::vector<py::object> target_paths(py::handle dbasecon, py::handle entry, py::handle verdict,
                                     py::handle path) {
  py::object triple = dbasecon.attr("fn_calculate_file_path")(
      entry["FK_FNT_Id"], entry["FileName"], verdict, entry["PK_file_id"], path, entry["FilePath"]);
  return mp::unpack(triple, 3);
}

py::list route_without_validation(py::handle batchfiles, py::handle dbasecon, py::handle path) {
  py::list routing;
  for (py::handle entry : batchfiles) {
    std::vector<py::object> paths = target_paths(dbasecon, entry, py::bool_(true), path);
    routing.append(routing_record(py::bool_(true), entry, paths));
  }
  return routing;
}

// Attribute rows of every file of the batch, one inner list per file, each
// row stamped with the file's log identifier.
py::list extract_attributes(py::handle batchfiles, py::handle retriever) {
  py::list attribute_list;
  for (py::handle entry : batchfiles) {
    py::object rows = retriever.attr("fn_file_process_slave_get_attributes")(entry);
    mp::print("file_attributes", rows);
    for (ssize_t i = static_cast<ssize_t>(py::len(rows)) - 1; i >= 0; --i)
      rows[py::int_(i)]["PK_file_id"] = entry["PK_file_id"];
    attribute_list.append(rows);
  }
  return attribute_list;
}

// The printed form of a list that only grows, kept up to date one element at
// a time. The detail list is printed after every file of a batch; repeating
// the repr of every earlier element each time would cost the square of the
// batch size in repr work, where only the output itself has to be that long.
class GrowingListText {
public:
  void append(py::handle item) { reprs_.append(py::repr(item)); }
  py::str text() const {
    py::str inner =
        py::reinterpret_steal<py::str>(PyUnicode_Join(py::str(", ").ptr(), reprs_.ptr()));
    if (!inner)
      throw py::error_already_set();
    return py::str("[") + inner + py::str("]");
  }

private:
  py::list reprs_;
};

py::list route_with_validation(py::handle self, py::handle batchfiles, py::handle attribute_list,
                               py::handle dbasecon, py::handle path, py::list &detailed_list) {
  py::list routing;
  py::object validator_class = collaborator("AttributeValidator");
  GrowingListText detailed_text;
  py::iterator files = py::iter(batchfiles);
  for (py::handle file_att : attribute_list) {
    if (files == py::iterator::sentinel())
      break;
    py::object file = py::reinterpret_borrow<py::object>(*files);
    ++files;
    mp::print("file_att---- ", file_att);
    mp::print("file----- ", file);
    py::object validator =
        validator_class(dbasecon, file_att, file["PK_file_id"], self.attr("FNT_ID"));
    mp::print("file_att-------", file_att);
    std::vector<py::object> verdict = mp::unpack(validator.attr("fn_getattributesValidation")(), 2);
    mp::print("overall_res-----------------", verdict[0]);
    mp::print("detailed_res--------------", verdict[1]);
    detailed_list.append(verdict[1]);
    detailed_text.append(verdict[1]);
    mp::print("details status resis", detailed_text.text());
    std::vector<py::object> paths = target_paths(dbasecon, file, verdict[0], path);
    mp::print("sorcepath ", paths[0]);
    mp::print("destinationpath ", paths[1]);
    routing.append(routing_record(verdict[0], file, paths));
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
                            py::object source_dl_layer, py::object dbcon, py::object fv_flag,
                            py::object dbasecon, py::object updlogs, py::object path) {
  mp::print("batchfiles are------------ ", batchfiles);
  mp::print("in step 1 inserting delta logs for", py::len(batchfiles), "files");
  cmnlogs.attr("fn_insert_delta_logs")(batchfiles, job_run_id, pipeline_run_id,
                                       "from_dl_layer"_a = source_dl_layer);
  mp::print("in step 2 get file attribute list");
  py::object retriever =
      collaborator("Retrivelistattributes")(dbcon, self.attr("FNT_ID"), job_run_id);

  if (fv_flag.equal(py::int_(0))) {
    py::list routing = route_without_validation(batchfiles, dbasecon, path);
    update_delta_logs_after_validation(cmnlogs, batchfiles, job_run_id);
    return routing;
  }

  py::list attribute_list = extract_attributes(batchfiles, retriever);
  mp::print("list of file attributes:", attribute_list);
  mp::print("in step 3 updating attribute details log");
  updlogs.attr("fn_log_attribute_values")(mp::pystr(mp::json_dumps(attribute_list)));

  py::list detailed_list;
  py::list routing =
      route_with_validation(self, batchfiles, attribute_list, dbasecon, path, detailed_list);
  mp::print("result is---------------- ", routing);
  mp::print("detailed_list-----", detailed_list);
  update_delta_logs_after_validation(cmnlogs, batchfiles, job_run_id);
  updlogs.attr("fn_update_attribute_validation")(mp::pystr(mp::json_dumps(detailed_list)));
  return routing;
}

// ---- file routing ----------------------------------------------------------

// A move must never replace a file that is already at the destination.
void refuse_existing_destination(py::handle file_name, const std::string &destination) {
  if (!mp::path_exists(destination))
    return;
  py::object error =
      py::module_::import("builtins")
          .attr("FileExistsError")(17, mp::pystr("Cannot move " + mp::text_of(file_name) +
                                                 ": the destination " + destination +
                                                 " already exists; the file stays in landing"));
  PyErr_SetObject(PyExc_FileExistsError, error.ptr());
  throw py::error_already_set();
}

py::object fn_copyfiles(py::object self, py::object batchfiles, py::object cmnlogs,
                        py::object job_run_id, py::object dest_dl_layer, py::object dbutils) {
  py::dict processed;
  for (py::handle record : batchfiles) {
    py::object file_name = record["File_Name"];
    py::object sourcepath = record["sourcepath"];
    py::object destinationpath = record["destinationpath"];
    py::object file_id = record["File_id"];
    py::object result = record["result"];

    std::string source = mp::local_source_path(mp::text_of(sourcepath));
    mp::print("source and destination paths are ", source, destinationpath);
    if (py::str("Error").equal(result)) {
      py::object tracking_id = job_run_id + py::str("-") + self.attr("FNT_ID");
      cmnlogs.attr("fn_add_alerts")(self.attr("FNT_ID"), "Intake_Error",
                                    py::str(" ") + py::str(file_name), tracking_id, file_id);
    }
    refuse_existing_destination(file_name, mp::text_of(destinationpath));
    dbutils.attr("fs").attr("mv")(mp::pystr(source), destinationpath, "recurse"_a = true);
    processed[file_id] = "processed";
  }
  cmnlogs.attr("fn_update_delta_logs_newcopy")(batchfiles, job_run_id,
                                               "to_dl_layer"_a = dest_dl_layer,
                                               "copy_activity_status"_a = "completed");
  return processed;
}

} // namespace

PYBIND11_MODULE(intake, m) {
  m.doc() = "The intake run of one file-name template.";
  mp::bind_class(m, "my_package.gauge", "AttributeValidator");
  mp::bind_class(m, "my_package.pathkit", "Dtbaseconnect");
  mp::bind_class(m, "my_package.harvest", "RetriveListofFiles");
  mp::bind_class(m, "my_package.ledger", "updatinglogs");
  mp::bind_class(m, "my_package.registry", "databasereaders");
  mp::bind_class(m, "my_package.probebatch", "Retrivelistattributes");
  mp::bind_class(m, "my_package.sqllink", "DBconnection");
  mp::bind_class(m, "my_package.trail", "commonlogs");
  mp::bind_module(m, "my_package.workspace", "workspace");

  py::object cls = mp::new_class(m, "IntakeRun");
  mp::def_method(cls, "__init__", &init, py::arg("SourceSystem"), py::arg("HierarchyFlag"),
                 py::arg("IOTFlag"), py::arg("FNT_ID"), py::arg("FileTemplate"));
  mp::def_method(cls, "validate", &validate);
  mp::def_method(cls, "fn_process_files", &fn_process_files, py::arg("batchfiles"),
                 py::arg("cmnlogs"), py::arg("job_run_id"), py::arg("pipeline_run_id"),
                 py::arg("source_dl_layer"), py::arg("dbcon"), py::arg("fv_flag"),
                 py::arg("dbasecon"), py::arg("updlogs"), py::arg("path"));
  mp::def_method(cls, "fn_copyfiles", &fn_copyfiles, py::arg("batchfiles"), py::arg("cmnlogs"),
                 py::arg("job_run_id"), py::arg("dest_dl_layer"), py::arg("dbutils"));
}
