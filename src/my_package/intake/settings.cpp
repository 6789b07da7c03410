#include "settings.hpp"

#include "common.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "text.hpp"

#include <string>

namespace intake {

using namespace py::literals;

std::string shown(py::handle value) {
  return std::string(Py_TYPE(value.ptr())->tp_name) + " " +
         mp::utf8(mp::readable_str(py::repr(value)));
}

// ---- arguments -------------------------------------------------------------

py::str template_id_of(py::handle FNT_ID) {
  const std::string expected =
      "FNT_ID must be a template number, given as an int or as text of digits (such as 7 or "
      "\"7\"), not ";
  if (py::isinstance<py::str>(FNT_ID)) {
    if (!mp::all_digits(mp::utf8(FNT_ID)))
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

namespace {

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

} // namespace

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

// ---- class settings (their contract: the class docstring) -------------------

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

namespace {

bool reuse_setting(py::handle self, const char *name) {
  py::object value = self.attr(name);
  if (!py::isinstance<py::bool_>(value))
    throw py::type_error(std::string("IntakeRun.") + name + " must be True or False, not " +
                         shown(value));
  return value.cast<bool>();
}

} // namespace

RunSettings run_settings(py::handle self) {
  RunSettings settings;
  settings.move_workers = move_workers_of(self);
  settings.min_file_age_seconds = min_file_age_of(self);
  settings.brief = brief_progress(self);
  settings.reuse_file_params = reuse_setting(self, kReuseFileParams);
  settings.reuse_connection = reuse_setting(self, kReuseConnection);
  settings.reuse_file_status = reuse_setting(self, kReuseFileStatus);
  return settings;
}

SettingsInForce::SettingsInForce(const RunSettings &settings, bool with_reuse)
    : status_calls_(settings.move_workers),
      params_(mp::Reuse::file_params, with_reuse && settings.reuse_file_params),
      connection_(mp::Reuse::connection, with_reuse && settings.reuse_connection),
      status_(mp::Reuse::file_status, with_reuse && settings.reuse_file_status) {
  if (settings.brief)
    quiet_.emplace();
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
  for (const char *folder : mp::kRoutingFolders) {
    if (!path.contains(folder))
      mp::raise_lookup_error(which + " has no " + folder + " folder: its layer-path mapping " +
                             mp::utf8(mp::readable_str(py::repr(path))) + " lacks \"" + folder +
                             "\" (a run routes files to Success, Error and Suspense)");
    if (std::string(folder) == "Success")
      mp::print("succdestpath---", path[folder]);
  }
}

namespace {

// The run's arguments against the template's own row: each argument and the
// column that must agree with it. A contradiction is refused, naming both
// values: a wrong prefix would move other files into a new folder, a wrong
// flag would list landing the wrong way.
constexpr const char *kRowTexts[][2] = {{"SourceSystem", "Source_System"},
                                        {"FileTemplate", "File_Template"}};
constexpr const char *kRowFlags[][2] = {{"HierarchyFlag", "Is_Hierarchy"}, {"IOTFlag", "IS_IOT"}};

std::string quoted_text(py::handle value) {
  return value.is_none() ? "NULL" : mp::utf8(mp::readable_str(py::repr(py::str(value))));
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

} // namespace

// Everything a run needs from the template's configuration, checked before
// discovery so that a run that cannot work registers nothing.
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

} // namespace intake
