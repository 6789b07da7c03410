// updatinglogs: registration of discovered files, attribute values,
// validation results and the pickup time of a template.
//
// Every quoted value is one complete literal (mp::sql_literal), the JSON
// texts included: a file called it's.csv is registered, and its row read
// back, like any other, and text outside ASCII goes as N'...'.
#include "errors.hpp"
#include "jdbc.hpp"
#include "json.hpp"
#include "log_context.hpp"
#include "output.hpp"
#include "pyclass.hpp"
#include "sql.hpp"
#include "statements.hpp"
#include "text.hpp"

#include <string>

namespace py = pybind11;

namespace {

void init(py::object self, py::object provider, py::object sourceName, py::object dest_dl_layer,
          py::object FNT_ID, py::object job_run_id, py::object HierarchyFlag,
          py::object FileTemplate, py::object /*spark1*/) {
  mp::store_log_context(self, provider, sourceName, dest_dl_layer, FNT_ID, job_run_id,
                        HierarchyFlag, FileTemplate);
  // Each object starts with its own empty list after the log context is stored, so failures kept
  // by keep_caught_error never mix between objects.
  self.attr("caught_errors") = py::list();
}

// The two writes after whose failure the run goes on. A failure is printed,
// as it always was, and also kept in `caught_errors` (failure records with
// "step", "item" and "message"), so the run can tell at its end that a write
// it went on without has failed, and why.
struct CaughtWrite {
  // Becomes the record's "step"; both constants below use the name of the Python method whose
  // failure is caught.
  const char *step;
  // Put before the one-line error text in the record's "message".
  const char *what;
};
constexpr CaughtWrite kRegistration{"fn_log_List_of_Files",
                                    "the files could not be registered by sp_insert_T_file_info"};
constexpr CaughtWrite kValidationLog{
    "fn_update_attribute_validation",
    "the validation results could not be logged by sp_update_file_attribute_validation_new"};

// Builds one failure record and appends it to the object's `caught_errors`. For FNT_ID 7 and a
// failed registration, the record is: "step" fn_log_List_of_Files, "item" "template 7", and
// "message" "the files could not be registered by sp_insert_T_file_info: " followed by the
// one-line error.
void keep_caught_error(py::handle self, const CaughtWrite &write, py::handle error) {
  py::object kept = py::getattr(self, "caught_errors", py::none());
  // If the attribute is missing or has been replaced by something that is not a list, a fresh list
  // is attached, so the record is still kept rather than appended to the wrong object.
  if (!py::isinstance<py::list>(kept)) {
    kept = py::list();
    self.attr("caught_errors") = kept;
  }
  py::dict record;
  record[mp::name<"step">()] = write.step;
  record[mp::name<"item">()] = py::str("template ") + py::str(self.attr("FNT_ID"));
  record[mp::name<"message">()] =
      py::str(write.what) + py::str(": ") + mp::one_line_error_of(error);
  kept.attr("append")(record);
}

// Runs `body` and returns its result. If it fails with an ordinary error, that error is printed
// and recorded, and None is returned instead, so the caller goes on.
template <typename Body>
py::object print_and_keep(py::handle self, const CaughtWrite &write, Body &&body) {
  try {
    return body();
  } catch (py::error_already_set &e) {
    // Only subclasses of Exception are swallowed; KeyboardInterrupt and SystemExit escape. A throw
    // from this handler leaves the whole try, so the std::exception handler below does not catch
    // it.
    if (!e.matches(PyExc_Exception))
      throw;
    mp::print(mp::one_line_error_of(e.value()));
    keep_caught_error(self, write, e.value());
  } catch (std::exception &e) { // pybind11's error types and C++ failures alike
    mp::print(mp::one_line_error(e.what()));
    // A C++ failure carries no Python object, so its what() text is wrapped as a Python string for
    // the record.
    keep_caught_error(self, write, mp::pystr(e.what()));
  }
  // Reached only after one of the handlers above has printed and kept a failure.
  return py::none();
}

// One row of sp_insert_T_file_info as the rest of the run reads it; note the
// key "PK_file_id" for the column "PK_File_Id".
py::dict file_list_entry(py::handle rows) {
  py::dict entry;
  entry[mp::name<"FileName">()] = mp::get_string(rows, "File_Name");
  entry[mp::name<"FK_FNT_Id">()] = mp::get_int(rows, "FK_FNT_Id");
  entry[mp::name<"PK_file_id">()] = mp::get_int(rows, "PK_File_Id");
  entry[mp::name<"FilePath">()] = mp::get_string(rows, "File_path");
  return entry;
}

// Sends the whole list as one JSON literal, together with the object's FNT_ID and job_run_id. Each
// row the procedure returns becomes one entry, in the order the rows arrive.
py::list register_files(py::handle self, py::handle Json_file_list) {
  mp::print("json file is", Json_file_list);
  std::string json = mp::json_dumps(Json_file_list);
  mp::print("-------json", json);
  std::string statement = mp::statement_text({
      "EXEC dbo.sp_insert_T_file_info @json = ",
      mp::sql_literal(json),
      ", @fntid=",
      mp::sql_literal(self.attr("FNT_ID")),
      " , @jobid=",
      mp::sql_literal(self.attr("job_run_id")),
  });
  mp::Query query = mp::run_query(self.attr("con"), statement);
  py::list entries;
  // No rows gives an empty list, not None. None comes only from a failure caught in
  // fn_log_List_of_Files.
  while (mp::next_row(query.rows))
    entries.append(file_list_entry(query.rows));
  // Closed only after every row has been read, because the entries are taken from the open result
  // set.
  mp::close(query.statement);
  mp::print("Result_dict is", entries);
  return entries;
}

// A failure is printed, kept and gives None: the run then has no file ids
// for the template.
py::object fn_log_List_of_Files(py::object self, py::object Json_file_list) {
  // The lambda captures by reference, which works because print_and_keep calls it before this
  // function returns.
  return print_and_keep(self, kRegistration,
                        [&]() -> py::object { return register_files(self, Json_file_list); });
}

// Unlike the registration and the validation log, this write is not wrapped in print_and_keep. A
// failure here propagates to the caller and is not added to `caught_errors`.
py::object fn_log_attribute_values(py::object self, py::object jsonip) {
  mp::print("trying to log into table", jsonip);
  std::string statement = mp::statement_text({
      "EXEC dbo.sp_insert_T_file_attribute_details_new @json = ",
      mp::sql_literal(jsonip),
  });
  mp::print("fn_log_attribute_values - statement", statement);
  mp::execute_and_report(self.attr("con"), statement);
  return py::none();
}

py::object fn_update_attribute_validation(py::object self, py::object jsonip) {
  mp::print("jsonis", jsonip);
  // The result of print_and_keep is dropped, so the caller gets None whether the call succeeded or
  // failed. Only `caught_errors` shows the difference.
  print_and_keep(self, kValidationLog, [&]() -> py::object {
    std::string statement = mp::statement_text({
        "EXEC dbo.sp_update_file_attribute_validation_new @json = ",
        mp::sql_literal(jsonip),
    });
    mp::execute_and_report(self.attr("con"), statement);
    return py::none();
  });
  return py::none();
}

// The template id is the caller's argument, not the object's FNT_ID.
py::object fn_update_filepickup_ts(py::object self, py::object end_date, py::object FNT_ID) {
  // Three literals are sent: the object's job_run_id, plus end_date and FNT_ID as passed by the
  // caller.
  std::string statement = mp::statement_text({
      "EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id =",
      mp::sql_literal(self.attr("job_run_id")),
      ",@end_date =",
      mp::sql_literal(end_date),
      ", @FNT_ID=",
      mp::sql_literal(FNT_ID),
  });
  // Not wrapped in print_and_keep, so a failure here reaches the caller.
  mp::execute_and_report(self.attr("con"), statement);
  return py::none();
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = "This is a class for updating logs in database";

constexpr const char *kInitDoc =
    R"doc(Makes the writer of the registration, attribute, validation and pickup logs.

Each operation sends one stored-procedure call over the object's own
connection, opened here. Values between the call's quotes are escaped
literals, the JSON texts included, so a file called it's.csv is
registered, and read back, like any other. Two writes let the run go on
when they fail (registration and the validation log): the failure is
printed and kept in `caught_errors`, so the run can say at its end what
failed.

Attributes:
    a: the connection provider.
    con: the JDBC connection the object's statements use.
    caught_errors: failure records ("step", "item", "message") of the
        writes that failed and were gone on without.
    fnt_attributes_master: an empty dict (part of the log context; unused).
    sourceName, dest_dl_layer, FNT_ID, job_run_id, HierarchyFlag,
    FileTemplate: as given to the constructor.

Args:
    dbcon: the connection provider (DBconnection); kept as `a`.
    sourceName: the source system's name.
    dest_dl_layer: the destination layer ("Bronze").
    FNT_ID: the template's number.
    job_run_id: the run's job identifier.
    HierarchyFlag: the run's hierarchy flag.
    FileTemplate: the template's file-name prefix.
    spark1: the Spark session (not used).

Raises:
    Exception: the connection could not be opened, with its own error.)doc";

constexpr const char *kLogListOfFilesDoc =
    R"doc(Registers the discovered files and returns them with their identifiers.

Calls sp_insert_T_file_info with the files' JSON, FNT_ID and job_run_id. A
failure is printed and kept in `caught_errors`.

Args:
    Json_file_list: the file records of discovery ("CreatedTime",
        "FileName", "FilePath"), sent as JSON.

Returns:
    One file-list entry per registered file: "FileName", "FK_FNT_Id"
    (int), "PK_file_id" (int, the file's log identifier) and "FilePath";
    or None when the registration failed.)doc";

constexpr const char *kLogAttributeValuesDoc = R"doc(Logs the attribute values of a batch.

Calls sp_insert_T_file_attribute_details_new with the JSON text.

Args:
    jsonip: the JSON text of the batch's attribute rows (one inner list per
        file).

Returns:
    None.

Raises:
    Exception: the call fails, with the database's error.)doc";

constexpr const char *kUpdateAttributeValidationDoc = R"doc(Logs the validation results of a batch.

Calls sp_update_file_attribute_validation_new with the JSON text and prints
the execute flag. A failure is printed and kept in `caught_errors`.

Args:
    jsonip: the JSON text of the batch's detail records (one inner list per
        file).

Returns:
    None.)doc";

constexpr const char *kUpdatePickupDoc = R"doc(Sets the template's last pickup time.

Calls sp_insert_filepickupts with the object's job_run_id and the given end
date and template.

Args:
    end_date: the new last pickup time, "%Y-%m-%d %H:00:00" of the run.
    FNT_ID: the template's number (this argument, not the object's).

Returns:
    None.

Raises:
    Exception: the call fails, with the database's error.)doc";

PYBIND11_MODULE(ledger, m) {
  m.doc() = "File, attribute and pickup logs of an intake run.";
  py::object cls = mp::new_class(m, "updatinglogs", kClassDoc);
  // The py::arg names must follow init's parameter order: "dbcon" binds to `provider`, and
  // "spark1" is accepted but ignored.
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("sourceName"),
                 py::arg("dest_dl_layer"), py::arg("FNT_ID"), py::arg("job_run_id"),
                 py::arg("HierarchyFlag"), py::arg("FileTemplate"), py::arg("spark1"));
  // Each method is registered with keyword names, so Python callers may pass "Json_file_list",
  // "jsonip", "end_date" and "FNT_ID" by name.
  mp::def_method(cls, "fn_log_List_of_Files", &fn_log_List_of_Files, py::doc(kLogListOfFilesDoc),
                 py::arg("Json_file_list"));
  mp::def_method(cls, "fn_log_attribute_values", &fn_log_attribute_values,
                 py::doc(kLogAttributeValuesDoc), py::arg("jsonip"));
  mp::def_method(cls, "fn_update_attribute_validation", &fn_update_attribute_validation,
                 py::doc(kUpdateAttributeValidationDoc), py::arg("jsonip"));
  mp::def_method(cls, "fn_update_filepickup_ts", &fn_update_filepickup_ts,
                 py::doc(kUpdatePickupDoc), py::arg("end_date"), py::arg("FNT_ID"));
}
