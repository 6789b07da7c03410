// A batch: each file checked and read (its attribute rows), validated, given
// its target paths, and the batch's logs written; one routing record per
// file for routing. A file's own trouble is decided here, once: it is failed
// without validation and carries why.
#include "common.hpp"
#include "methods.hpp"
#include "owed.hpp"
#include "settings.hpp"
#include "state.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "jdbc.hpp"
#include "json.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "repr.hpp"
#include "reuse.hpp"
#include "text.hpp"
#include "unpacking.hpp"

#include <optional>
#include <string>
#include <vector>

namespace intake {

using namespace py::literals;

namespace {

// ---- one landed file ---------------------------------------------------------

// Why a landed entry cannot be read as a file of the template (see
// mp::check_registered_entry), and, for an entry without a problem, what it
// is at this moment, from the same one status call: its move checks that
// again (the run keeps it in its state), and with IntakeRun.reuse_file_status
// its attributes are answered from it. With move workers the batch's
// statuses were taken up front, side by side (`taken`); otherwise the status
// is taken now.
struct LandedCheck {
  std::optional<std::string> problem;
  std::optional<mp::FileStatus> status;
  std::string local_path;
};

LandedCheck check_landed_entry(py::handle entry, mp::TakenStatuses *taken, RunState &state) {
  mp::RegisteredEntry checked =
      taken != nullptr ? taken->check(entry[mp::name<"FileName">()], entry[mp::name<"FilePath">()])
                       : mp::check_registered_entry(entry[mp::name<"FileName">()],
                                                    entry[mp::name<"FilePath">()]);
  if (checked.problem || !checked.status) // a problem, or gone: found out when read or moved
    return {checked.problem, std::nullopt, checked.local_path};
  const mp::FileStatus status = mp::file_status_of(*checked.status);
  state.checks[check_key(checked.local_path)] = status;
  return {std::nullopt, status, checked.local_path};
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

FileRows attribute_rows_of(py::handle retriever, py::handle entry, mp::TakenStatuses *taken,
                           RunState &state) {
  LandedCheck check = check_landed_entry(entry, taken, state);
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

void print_problem(py::handle entry, const std::string &problem) {
  mp::print("Cannot check", entry[mp::name<"FileName">()], "-", problem);
}

// ---- routing records ---------------------------------------------------------

// The routing record of one file; its six keys always come in this order.
// A file with trouble carries, after them, the failure records saying why.
py::dict routing_record(py::handle file_val_res, py::handle entry,
                        const std::vector<py::object> &paths, const FileRows &checked) {
  py::dict record;
  record[mp::name<"File_val_res">()] = file_val_res;
  record[mp::name<"File_Name">()] = entry[mp::name<"FileName">()];
  record[mp::name<"sourcepath">()] = paths[0];
  record[mp::name<"destinationpath">()] = paths[1];
  record[mp::name<"File_id">()] = entry[mp::name<"PK_file_id">()];
  record[mp::name<"result">()] = paths[2];
  if (checked.problem) {
    py::list problems;
    problems.append(
        failure_record(checked.step, entry[mp::name<"FileName">()], mp::pystr(*checked.problem)));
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

// ---- without validation --------------------------------------------------------

// Without validation every file counts as valid, except one that cannot be
// used as a file at all.
py::list route_without_validation(py::handle batchfiles, py::handle path_object, py::handle path,
                                  mp::TakenStatuses *taken, RunState &state) {
  py::list routing;
  for (py::handle entry : batchfiles) {
    state.note_failed_checks(entry, {});
    FileRows checked{py::list(), check_landed_entry(entry, taken, state).problem, kFileCheckStep};
    if (checked.problem)
      print_problem(entry, *checked.problem);
    py::bool_ verdict(!checked.problem);
    std::vector<py::object> paths = target_paths(path_object, entry, verdict, path);
    routing.append(routing_record(verdict, entry, paths, checked));
  }
  return routing;
}

// ---- with validation -----------------------------------------------------------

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
                                   mp::TakenStatuses *taken, RunState &state) {
  BatchAttributes extracted;
  const bool printing = mp::detail_lines_on();
  for (py::handle entry : batchfiles) {
    FileRows file = attribute_rows_of(retriever, entry, taken, state);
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

// What a validation type expects, in the validator's words; the type alone
// from a validator that cannot say.
std::string expected_rule(py::handle validator, py::handle validation_type) {
  if (!py::hasattr(validator, "fn_expected_rule"))
    return mp::text_of(mp::readable_str(py::str(validation_type)));
  return mp::text_of(
      mp::readable_str(py::str(validator.attr(mp::name<"fn_expected_rule">())(validation_type))));
}

// A file's failed checks in words, "<attribute> failed (<value>, expected
// <rule>)", from its attribute rows and the validator's detail records: one
// record per row that needed validation, in the rows' order.
std::vector<std::string> failed_check_texts(py::handle validator, py::handle rows,
                                            py::handle details) {
  std::vector<py::object> checked;
  for (py::handle row : rows)
    if (mp::truthy(row.attr(mp::name<"get">())("Validation_Needed")))
      checked.push_back(py::reinterpret_borrow<py::object>(row));
  std::vector<std::string> texts;
  size_t index = 0;
  for (py::handle detail : details) {
    const size_t at = index++;
    if (mp::truthy(detail.attr(mp::name<"get">())("validation_status")))
      continue;
    py::object id = detail.attr(mp::name<"get">())("FK_File_Attribute_Id");
    if (at >= checked.size() ||
        !py::object(checked[at][mp::name<"FK_File_Attribute_Id">()]).equal(id)) {
      texts.push_back("attribute " + mp::text_of(mp::readable_str(py::str(id))) + " failed");
      continue;
    }
    py::handle row = checked[at];
    py::str value = py::str(row[mp::name<"File_Attribute_Value">()]);
    texts.push_back(
        mp::text_of(mp::readable_str(py::str(row[mp::name<"File_Attribute_Name">()]))) +
        " failed (" +
        (py::len(value) == 0 ? std::string("empty") : mp::text_of(mp::readable_str(value))) +
        ", expected " + expected_rule(validator, row[mp::name<"Validation_Type">()]) + ")");
  }
  return texts;
}

// What validating one batch needs besides its files.
struct Validation {
  py::handle path_object, path, fnt_id;
  RunState &state;
};

// The verdict of one file: the validator's, or failed without validation
// when its attributes could not be read (no rows would validate as passed).
// The file's failed checks are noted for its alert.
std::vector<py::object> verdict_of(const Validation &v, py::handle file_att, py::handle shown_att,
                                   py::handle file, const FileRows &rows) {
  v.state.note_failed_checks(file, {});
  if (rows.problem) {
    mp::print("file_att-------", shown_att);
    return {py::bool_(false), py::list()};
  }
  py::object validator = collaborator("AttributeValidator")(
      v.path_object, file_att, file[mp::name<"PK_file_id">()], v.fnt_id);
  mp::print("file_att-------", shown_att);
  std::vector<py::object> verdict =
      mp::unpack(validator.attr(mp::name<"fn_getattributesValidation">())(), 2);
  if (!mp::truthy(verdict[0]))
    v.state.note_failed_checks(file, failed_check_texts(validator, file_att, verdict[1]));
  return verdict;
}

py::list route_with_validation(const Validation &v, py::handle batchfiles,
                               const BatchAttributes &extracted, py::list &detailed_list,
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
    std::vector<py::object> verdict = verdict_of(v, file_att, shown_att, file, rows);
    mp::print("overall_res-----------------", verdict[0]);
    mp::print("detailed_res--------------", verdict[1]);
    detailed_list.append(verdict[1]);
    if (printing) { // the joined text is as long as the whole list so far
      detailed_text.append(verdict[1]);
      mp::print("details status resis", detailed_text.elements());
    }
    std::vector<py::object> paths = target_paths(v.path_object, file, verdict[0], v.path);
    mp::print("sorcepath ", paths[0]);
    mp::print("destinationpath ", paths[1]);
    routing.append(routing_record(verdict[0], file, paths, rows));
  }
  return routing;
}

// The batch's writes after its checks: in a run that keeps batch records
// they are owed, and routing puts them in the batch's record before it
// sends them; otherwise they are sent now.
class BatchWrites {
public:
  BatchWrites(py::handle cmnlogs, py::handle updlogs, RunState &state)
      : loggers_{cmnlogs, updlogs}, state_(state) {
    if (state_.keeps_records()) {
      state_.owed_by_batch = py::list();
      state_.owed_updlogs = py::reinterpret_borrow<py::object>(updlogs);
    }
  }

  void add(py::dict write) {
    if (state_.keeps_records())
      state_.owed_by_batch.append(write);
    else
      send_write(loggers_, write, /*raise_caught=*/false);
  }

private:
  Loggers loggers_;
  RunState &state_;
};

// ---- the batch -------------------------------------------------------------------

// The arguments of fn_process_files.
struct BatchCall {
  py::object batchfiles, cmnlogs, job_run_id, pipeline_run_id, source_dl_layer, provider, fv_flag,
      path_object, updlogs, path;
};

py::object process_batch(py::handle self, const BatchCall &call, RunState &state) {
  mp::print("batchfiles are------------ ", call.batchfiles);
  mp::print("in step 1 inserting delta logs for", py::len(call.batchfiles), "files");
  call.cmnlogs.attr("fn_insert_delta_logs")(call.batchfiles, call.job_run_id, call.pipeline_run_id,
                                            "from_dl_layer"_a = call.source_dl_layer);
  mp::print("in step 2 get file attribute list");
  py::str fnt_id = template_id_of(self.attr("FNT_ID"));
  py::object retriever =
      collaborator("Retrivelistattributes")(call.provider, fnt_id, call.job_run_id);
  auto batch_sessions = mp::closing_connections([&] { return std::vector<py::object>{retriever}; });
  // With move workers the files' status calls go side by side, before the
  // files are looked at one after another.
  std::optional<mp::TakenStatuses> taken;
  if (mp::status_workers() > 1)
    taken.emplace(call.batchfiles);
  mp::TakenStatuses *statuses = taken ? &*taken : nullptr;

  BatchWrites writes(call.cmnlogs, call.updlogs, state);
  if (call.fv_flag.equal(py::int_(0))) {
    py::list routing =
        route_without_validation(call.batchfiles, call.path_object, call.path, statuses, state);
    writes.add(validation_write(call.batchfiles, call.job_run_id));
    return routing;
  }

  BatchAttributes extracted = extract_attributes(call.batchfiles, retriever, statuses, state);
  const bool printing = mp::detail_lines_on();
  if (printing)
    mp::print("list of file attributes:", extracted.texts.elements());
  mp::print("in step 3 updating attribute details log");
  writes.add(attribute_log_write(mp::pystr(mp::json_dumps(extracted.attribute_list))));

  py::list detailed_list;
  GrowingListText detailed_text; // the detail list's printed form, as it grows
  py::list routing =
      route_with_validation({call.path_object, call.path, fnt_id, state}, call.batchfiles,
                            extracted, detailed_list, detailed_text);
  mp::print("result is---------------- ", routing);
  if (printing)
    mp::print("detailed_list-----", detailed_text.elements());
  writes.add(validation_write(call.batchfiles, call.job_run_id));
  writes.add(validation_log_write(mp::pystr(mp::json_dumps(detailed_list))));
  return routing;
}

} // namespace

py::object fn_process_files(py::object self, py::object batchfiles, py::object cmnlogs,
                            py::object job_run_id, py::object pipeline_run_id,
                            py::object source_dl_layer, py::object provider, py::object fv_flag,
                            py::object path_object, py::object updlogs, py::object path) {
  const BatchCall call{batchfiles, cmnlogs, job_run_id,  pipeline_run_id, source_dl_layer,
                       provider,   fv_flag, path_object, updlogs,         path};
  if (RunState *run = current_run())
    return process_batch(self, call, *run);
  // Called on its own: its own settings, and a state that ends with the call.
  RunState alone;
  alone.settings.brief = brief_progress(self);
  alone.settings.move_workers = move_workers_of(self);
  SettingsInForce in_force(alone.settings, /*with_reuse=*/false);
  return process_batch(self, call, alone);
}

} // namespace intake
