// databasereaders: the read side of the metadata database for one template.
//
// Schema details (arrival interval, validation setting), late-arrival data of
// a logged file, the attributes mapped to a template, and the landing files
// that arrived since the template's last pickup time.
#include "datetimes.hpp"
#include "errors.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "pyclass.hpp"
#include "sql.hpp"
#include "text.hpp"

#include <optional>
#include <string>

namespace py = pybind11;

namespace {

constexpr long long kSecondsPerMinute = 60;

// Each hierarchy listing starts this many hours before the template's last
// pickup time (the class attribute `lookback_hours`). A file can land in an
// hour folder after a run has listed that hour (a delivery that is late, or
// a copy that takes long); the next runs list the hours after the pickup
// time only, so without the look-back such a file would never be picked up.
// Files already processed have left landing, so the hours listed again give
// only the files still there. 0 lists exactly the hours from the pickup time.
constexpr long long kDefaultLookbackHours = 24;

void init(py::object self, py::object provider, py::object FNT_ID, py::object job_run_id) {
  self.attr("job_run_id") = job_run_id;
  mp::print("RetriveListOfFIles file");
  self.attr("FNT_ID") = FNT_ID;
  self.attr("a") = provider;
  self.attr("con") = mp::open_connection(provider);
  // The object that lists landing folders over a time window when `a` (a
  // connection provider) does not; see fn_get_hierarchypath.
  self.attr("path_lister") = py::none();
  // What the last listing could not take (see fn_get_hierarchypath).
  self.attr("listing_problems") = py::list();
}

// ---- schema details --------------------------------------------------------

// The arrival interval in seconds for the units "min" and "hr"; as
// configured for any other unit (matched exactly, case-sensitively).
py::object arrival_interval(py::handle rows, py::handle unit) {
  py::object value = mp::get_int(rows, "Incoming_freqvalue");
  py::int_ per_minute(kSecondsPerMinute);
  if (py::str("min").equal(unit))
    return value * per_minute;
  if (py::str("hr").equal(unit))
    return value * per_minute * per_minute;
  return value;
}

py::list fn_get_file_schema_details(py::object self) {
  std::string text = "select Incoming_freqvalue, FK_Incoming_frequnit,FV_Needed from "
                     "T_META_File_Standard_Schema where fnt_id=" +
                     mp::sql_literal(self.attr("FNT_ID"));
  mp::Query query = mp::run_query(self.attr("con"), text);
  py::list details;
  while (mp::next_row(query.rows)) {
    py::dict record;
    py::object unit = mp::get_string(query.rows, "FK_Incoming_frequnit");
    record["FK_Incoming_frequnit"] = unit;
    record["Incoming_freqvalue"] = arrival_interval(query.rows, unit);
    record["FV_Needed"] = mp::get_int(query.rows, "FV_Needed");
    details.append(record);
  }
  return details;
}

// ---- late-arrival data -----------------------------------------------------

py::list fn_get_landing_time(py::object self, py::object pk_file_id) {
  std::string text =
      "exec [dbo].[sp_get_Late_Arriving_Files] @file_id=" + mp::sql_literal(pk_file_id);
  mp::print(text);
  mp::Query query = mp::run_query(self.attr("con"), text);
  py::list landing_times;
  while (mp::next_row(query.rows)) {
    py::dict record;
    for (const char *column : {"Landing_Time", "Pk_file_id", "TimeDiffinSeconds"})
      record[column] = mp::get_string(query.rows, column);
    landing_times.append(record);
  }
  return landing_times;
}

// ---- attribute mappings ----------------------------------------------------

// The template id goes into the call without quotes, so only a plain integer
// is accepted (not a text, a float, None or a boolean).
void require_integer_fnt_id(py::handle fnt_id) {
  if (!PyLong_CheckExact(fnt_id.ptr()))
    throw py::type_error("fnt_id must be an integer, not " +
                         mp::text_of(py::type::handle_of(fnt_id).attr("__name__")) + " " +
                         mp::repr_of(fnt_id));
}

py::dict attribute_mapping(py::handle rows) {
  py::dict record;
  record["File_Attribute_Name"] = mp::get_string(rows, "File_Attribute_Name");
  // The database column is spelled "Validtion_Needed"; every consumer reads
  // the key "Validation_Needed".
  record["Validation_Needed"] = mp::get_boolean(rows, "Validtion_Needed");
  for (const char *column : {"Validation_Type", "Value_DataType", "FNT_File_Attribute_Mapping_Id",
                             "FK_File_Attribute_Id"})
    record[column] = mp::get_string(rows, column);
  return record;
}

py::object fn_get_list_of_attributes(py::object self, py::object fnt_id) {
  require_integer_fnt_id(fnt_id);
  return mp::print_errors_and_return(py::none(), [&]() -> py::object {
    std::string text = "EXEC dbo.sp_get_mapped_attributes @fnt_id = " + mp::text_of(fnt_id);
    mp::Query query = mp::run_query(self.attr("con"), text);
    py::list attributes;
    while (mp::next_row(query.rows))
      attributes.append(attribute_mapping(query.rows));
    mp::close(query.statement);
    return attributes;
  });
}

// ---- the template's row and the checks of its configuration ----------------

std::string template_label(py::handle self) {
  return "template " + mp::readable(self.attr("FNT_ID"));
}

py::dict fn_get_template_row(py::object self) {
  std::string text = "select Source_System, File_Template, Is_Hierarchy, IS_IOT, FV_Needed from "
                     "T_META_File_Standard_Schema where fnt_id=" +
                     mp::sql_literal(self.attr("FNT_ID"));
  mp::Query query = mp::run_query(self.attr("con"), text);
  std::optional<py::dict> row;
  while (mp::next_row(query.rows)) {
    py::dict record;
    for (const char *column : {"Source_System", "File_Template", "Is_Hierarchy", "IS_IOT"})
      record[column] = mp::get_string(query.rows, column);
    record["FV_Needed"] = mp::get_int(query.rows, "FV_Needed");
    row = record;
  }
  mp::close(query.statement);
  if (!row)
    mp::raise_lookup_error(template_label(self) + " has no row in T_META_File_Standard_Schema");
  return *row;
}

// One mapping row as a message names it: its id and its attribute.
std::string mapping_label(py::handle self, py::handle mapping) {
  return template_label(self) + ": attribute mapping " +
         mp::readable(mapping["FNT_File_Attribute_Mapping_Id"]) + " (attribute " +
         mp::readable(mapping["File_Attribute_Name"]) + ")";
}

std::string joined(py::handle names) {
  std::string text;
  for (py::handle name : names)
    text += (text.empty() ? "" : ", ") + mp::text_of(name);
  return text;
}

// A validation type that names no check would end a batch after its files
// were registered; a NULL one where validation is needed as well.
void require_known_validation_type(py::handle self, py::handle mapping,
                                   py::handle validation_types) {
  if (!py::bool_(mapping["Validation_Needed"]))
    return;
  py::object type = mapping["Validation_Type"];
  if (type.is_none())
    throw py::value_error(mapping_label(self, mapping) +
                          " needs validation but its Validation_Type is NULL; known types: " +
                          joined(validation_types));
  if (!validation_types.contains(type))
    throw py::value_error(
        mapping_label(self, mapping) + " has the unknown Validation_Type " +
        mp::readable_text(mp::repr_of(type)) +
        " (types are matched exactly, case included); known types: " + joined(validation_types));
}

py::list fn_check_attribute_mappings(py::object self, py::object validation_types) {
  py::object fnt_id = py::int_(py::str(self.attr("FNT_ID")));
  py::object mappings = self.attr("fn_get_list_of_attributes")(fnt_id);
  if (mappings.is_none())
    mp::raise_lookup_error("the attribute mappings of " + template_label(self) +
                           " could not be read (the error is printed above)");
  if (py::len(mappings) == 0)
    mp::raise_lookup_error(
        template_label(self) +
        " validates its files (FV_Needed is not 0) but has no attribute mappings in "
        "T_META_FNT_File_Attribute_Mapping, so every file would pass unchecked; map the "
        "attributes to check, or set FV_Needed to 0 for a template that needs no checks");
  for (py::handle mapping : mappings)
    require_known_validation_type(self, mapping, validation_types);
  return mappings;
}

// ---- files since the last pickup -------------------------------------------

// The listing operation lives with the path utilities, while the reader is
// constructed with the connection provider. `a` is used when it offers the
// listing itself (an object with both operations); otherwise the path object
// that file discovery hands over as the attribute `path_lister`.
py::object path_lister(py::handle self) {
  py::object provider = self.attr("a");
  if (py::hasattr(provider, "fn_get_list_of_paths"))
    return provider;
  py::object lister = self.attr("path_lister");
  if (lister.is_none())
    throw py::attribute_error(
        "databasereaders cannot list the landing folder of template " +
        mp::readable(self.attr("FNT_ID")) +
        ": its connection provider has no fn_get_list_of_paths and no path_lister was given");
  return lister;
}

long long lookback_hours(py::handle self) {
  py::object hours = self.attr("lookback_hours");
  if (!PyLong_CheckExact(hours.ptr()) || hours < py::int_(0))
    throw py::value_error("databasereaders.lookback_hours must be a whole number of hours, 0 or "
                          "more, not " +
                          mp::repr_of(hours));
  return hours.cast<long long>();
}

// Where the listing starts: the look-back before the last pickup time. A
// template never picked up (no time) is listed whole anyway.
py::object listing_start(py::handle self, py::handle start_date) {
  long long hours = lookback_hours(self);
  if (start_date.is_none() || hours == 0)
    return py::reinterpret_borrow<py::object>(start_date);
  py::str start =
      mp::pystr(mp::datetime_text(mp::plus_hours(mp::read_datetime(start_date), -hours)));
  mp::print("Listing from", start,
            "(" + std::to_string(hours) +
                " hours before the last pickup time, for files that landed late)");
  return start;
}

// The problems the listing reported (Dtbaseconnect.listing_problems), kept as
// this object's `listing_problems` for file discovery.
py::list problems_of(py::handle lister) {
  return py::list(py::getattr(lister, "listing_problems", py::list()));
}

py::object fn_get_hierarchypath(py::object self, py::object end_date, py::object rootpath) {
  self.attr("listing_problems") = py::list();
  std::string text =
      "exec [dbo].[sp_get_filepickuptime] @fntid=" + mp::sql_literal(self.attr("FNT_ID"));
  mp::print(text);
  mp::Query query = mp::run_query(self.attr("con"), text);
  py::list pickups;
  std::optional<py::object> listing;
  while (mp::next_row(query.rows)) {
    py::dict pickup;
    pickup["date_string"] = mp::get_string(query.rows, "LastFilePickup_Ts");
    pickups.append(pickup);
    // Every row lists from the first row's pickup time.
    py::object start_date = pickups[py::int_(0)]["date_string"];
    mp::print("Start_date is ", start_date);
    py::object lister = path_lister(self);
    listing =
        lister.attr("fn_get_list_of_paths")(rootpath, listing_start(self, start_date), end_date);
    self.attr("listing_problems") = problems_of(lister);
    mp::print("lst_json", *listing);
  }
  if (!listing)
    mp::raise_lookup_error("no last pickup time was found for template " +
                           mp::readable(self.attr("FNT_ID")) +
                           ": sp_get_filepickuptime returned no row");
  return *listing;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The metadata reads of one file-name template.

Schema details (arrival interval, validation setting), late-arrival data
of a registered file, the attributes mapped to a template, and the landing
files that arrived since the template's last pickup time. It opens its own
connection when it is made.

Settings (class attributes):
    lookback_hours: how many hours before the stored pickup time the
        hierarchy listing starts, so a file that lands in an hour folder
        after that hour was listed is still taken. A whole number, 0 or
        more. Default 24; 0 lists exactly from the pickup time.

Attributes:
    a: the connection provider.
    con: the JDBC connection the object's statements use.
    FNT_ID: the template's number.
    job_run_id: the run's job identifier.
    path_lister: the object that lists landing folders over a time window
        (a Dtbaseconnect) when `a` cannot; None until file discovery hands
        one over.
    listing_problems: the entries and folders the last hierarchy listing
        could not take, as {"step", "item", "message"} records.)doc";

constexpr const char *kInitDoc = R"doc(Keeps the template and opens the object's connection.

Prints "RetriveListOfFIles file".

Args:
    dbcon: the connection provider (DBconnection); kept as `a`.
    FNT_ID: the template's number.
    job_run_id: the run's job identifier.

Raises:
    Exception: the connection could not be opened, with its own error.)doc";

constexpr const char *kSchemaDetailsDoc = R"doc(The schema details of the template.

Reads T_META_File_Standard_Schema for FNT_ID.

Returns:
    One dict per row: "FK_Incoming_frequnit" (the unit text),
    "Incoming_freqvalue" (the arrival interval, in seconds for the units
    "min" and "hr", as configured for any other unit) and "FV_Needed" (the
    validation setting, 0 meaning off).)doc";

constexpr const char *kLandingTimeDoc = R"doc(The late-arrival data of a registered file.

Calls sp_get_Late_Arriving_Files and prints the call.

Args:
    pk_file_id: the file's log identifier.

Returns:
    One dict per row with the texts "Landing_Time", "Pk_file_id" and
    "TimeDiffinSeconds" (None for NULL).)doc";

constexpr const char *kTemplateRowDoc = R"doc(The template's own row.

Sends "select Source_System, File_Template, Is_Hierarchy, IS_IOT, FV_Needed
from T_META_File_Standard_Schema where fnt_id='<FNT_ID>'" (the template id
as a quoted literal) and returns the last row as a dictionary with those five
keys (FV_Needed as an int, the others as text or None). The run compares its
arguments with it before it touches anything.

Returns:
    {"Source_System", "File_Template", "Is_Hierarchy", "IS_IOT", "FV_Needed"}.

Raises:
    LookupError: the template has no row.
)doc";

constexpr const char *kCheckMappingsDoc = R"doc(The template's attribute mappings, checked.

Reads the mappings with fn_get_list_of_attributes(int(FNT_ID)) and returns
them after checking that validation can work: for a template that validates
its files (FV_Needed not 0), which is the only caller.

Args:
    validation_types: the names of the validator's checks
        (AttributeValidator.VALIDATION_TYPES).

Returns:
    The attribute mapping records, as fn_get_list_of_attributes gives them.

Raises:
    LookupError: the mappings could not be read, or there are none (a
        template that needs no checks says so with FV_Needed 0).
    ValueError: a mapping that needs validation has a NULL Validation_Type
        or one that names no check; the message names the template, the
        mapping id and the attribute.
)doc";

constexpr const char *kListOfAttributesDoc = R"doc(The attribute mappings of a template.

Calls sp_get_mapped_attributes; the number goes into the call without
quotes, so only an int is taken.

Args:
    fnt_id: the template's number (an int; not a text, float or bool).

Returns:
    One attribute mapping record per row: "File_Attribute_Name",
    "Validation_Needed" (bool, from the column "Validtion_Needed"),
    "Validation_Type", "Value_DataType", "FNT_File_Attribute_Mapping_Id"
    and "FK_File_Attribute_Id"; or None when the read failed (the error
    is printed).

Raises:
    TypeError: fnt_id is not an int.)doc";

constexpr const char *kHierarchyPathDoc =
    R"doc(The landing files that arrived since the template's last pickup time.

Calls sp_get_filepickuptime and lists, through the path lister's
fn_get_list_of_paths, the hour folders below rootpath from lookback_hours
before the last pickup time (of the first row) to end_date. The path lister is `a` when it offers
the listing, otherwise `path_lister`.

Args:
    end_date: the end of the window: a text "%Y-%m-%d %H:%M:%S" or a
        datetime, in local wall-clock time.
    rootpath: the template's landing folder.

Returns:
    The file records of the window (see Dtbaseconnect.fn_get_list_of_paths).

Raises:
    LookupError: the template has no last pickup time, or the landing
        folder does not exist.
    ValueError: lookback_hours is not a whole number of 0 or more.
    AttributeError: there is no object to list the folders with.
    Exception: what the listing raises.)doc";

PYBIND11_MODULE(registry, m) {
  m.doc() = "Metadata reads of a file-name template.";
  py::object cls = mp::new_class(m, "databasereaders", kClassDoc);
  cls.attr("lookback_hours") = kDefaultLookbackHours;
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("FNT_ID"),
                 py::arg("job_run_id"));
  mp::def_method(cls, "fn_get_file_schema_details", &fn_get_file_schema_details,
                 py::doc(kSchemaDetailsDoc));
  mp::def_method(cls, "fn_get_landing_time", &fn_get_landing_time, py::doc(kLandingTimeDoc),
                 py::arg("pk_file_id"));
  mp::def_method(cls, "fn_get_list_of_attributes", &fn_get_list_of_attributes,
                 py::doc(kListOfAttributesDoc), py::arg("fnt_id"));
  mp::def_method(cls, "fn_get_hierarchypath", &fn_get_hierarchypath, py::doc(kHierarchyPathDoc),
                 py::arg("end_date"), py::arg("rootpath"));
  mp::def_method(cls, "fn_get_template_row", &fn_get_template_row, py::doc(kTemplateRowDoc));
  mp::def_method(cls, "fn_check_attribute_mappings", &fn_check_attribute_mappings,
                 py::doc(kCheckMappingsDoc), py::arg("validation_types"));
}
