// AttributeValidator: checks the attribute rows of one file against their
// validation types and gives the file's overall verdict.
//
// Values arrive in the forms AttributeRetriever makes them: integers, texts,
// "(640, 480)" / "[1920, 1080]" size pairs and "%Y-%m-%d %H:%M:%S" local
// times. A value a check cannot read is an error, not a failed check.
#include "binding.hpp"
#include "clock.hpp"
#include "datetimes.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "pyclass.hpp"
#include "text.hpp"
#include "unpacking.hpp"

#include <string>
#include <string_view>

namespace py = pybind11;

namespace {

// Validation type -> check of the object, in the configured order.
constexpr const char *kChecks[][2] = {
    {"gt_0", "fn_check_gt_0"},
    {"Within_domain", "fn_check_within_domain"},
    {"within_5_days", "fn_check_within_5_days"},
    {"(300,300)", "fn_check_img_resolution"},
    {"modes", "fn_check_imgclr_mode"},
    {"within_dim", "fn_check_vd_dimension"},
    {"duration_gt_0", "fn_check_vd_duration"},
    {"bit_gt_0", "fn_check_vd_bitrate"},
};

constexpr const char *kKnownFormats[] = {".csv",  ".txt", ".json", ".xml", ".parquet", ".jpg",
                                         ".jpeg", ".png", ".tif",  "mp4",  "mp3",      "avi"};

// Matched exactly and case-sensitively by fn_check_imgclr_mode, so "rgb" or "Greyscale" fails;
// fn_expected_rule lists them in this order.
constexpr const char *kColourModes[] = {"L", "RGBA", "HSB", "RGB", "CMYK", "Grey scale", "Bitmap"};

// These thresholds are read by the checks and by fn_expected_rule; the docstrings below write 300,
// 1000 and 5 as literal text, so a change here must be copied into them.
constexpr int kMinResolution = 300;
constexpr int kMinDimension = 1000;
constexpr int kRecentDays = 5;

// Python's int(value): an int stays, a float is cut toward zero, a text must
// hold a whole number. On failure the ValueError or TypeError names the value
// and what it was read for.
py::object whole_number(py::handle value, const std::string &what) {
  // PyNumber_Long gives int(value): 7 stays 7, 12.9 becomes 12, " 42 " becomes 42, while "12.5"
  // and "abc" raise ValueError and None raises TypeError.
  PyObject *number = PyNumber_Long(value.ptr());
  if (number != nullptr)
    return py::reinterpret_steal<py::object>(number);
  // Constructing error_already_set takes the pending Python error, which must happen before
  // repr_of and text_of call into Python again.
  py::error_already_set error;
  // Only reading failures are reworded; anything else, such as a MemoryError or KeyboardInterrupt,
  // is thrown on unchanged.
  if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError))
    throw error;
  // The original type is passed on with a message such as: cannot read the size 'abc' as a whole
  // number: invalid literal for int() with base 10: 'abc'.
  std::string message = "cannot read the " + what + " " + mp::repr_of(value) +
                        " as a whole number: " + mp::text_of(error.value());
  mp::raise_error(error.type().ptr(), message);
}

bool positive(py::handle value, const std::string &what) {
  // Compared as Python ints, so values of any size work; "0" and "-3" give False, "5" gives True.
  return whole_number(value, what) > py::int_(0);
}

// "(640, 480)" or "[640, 480]": the text between the enclosing brackets, cut
// at every "," and read as whole numbers; the pieces form a tuple, compared
// in tuple order (first the width, the height only on equal widths).
py::tuple size_pair(py::handle value, const std::string &what) {
  // A non-str value is refused here with a TypeError naming it, since only text is sliced and
  // split below.
  if (!py::isinstance<py::str>(value))
    throw py::type_error("the " + what + " must be text such as (640, 480) or [1920, 1080], got " +
                         mp::repr_of(value));
  // value[1:-1] drops the first and last characters whatever they are, so "(640, 480)" becomes
  // "640, 480"; "()" becomes "", which splits to [""] and fails as a whole number.
  py::object inner = value[py::slice(1, -1, 1)];
  py::list pieces = inner.attr(mp::name<"split">())(",");
  // The tuple has as many items as there are pieces: "(1, 2, 3)" gives a 3-tuple, compared against
  // the pair in tuple order.
  py::tuple pair(py::len(pieces));
  // int() strips surrounding spaces, so " 480" reads as 480; a failure names the whole value and
  // the piece, as in the image resolution '(a, 480)', piece 'a'.
  for (size_t i = 0; i < pieces.size(); ++i)
    pair[i] = whole_number(pieces[i], what + " " + mp::repr_of(value) + ", piece");
  return pair;
}

void init(py::object self, py::object path_object, py::object attributes, py::object file_id,
          py::object FNT_ID) {
  // FNT_ID is stored first; format is then read by calling the path object's fn_get_file_params
  // with it and taking the "File_Type" entry.
  self.attr(mp::name<"FNT_ID">()) = FNT_ID;
  self.attr(mp::name<"attributes">()) = attributes;
  self.attr(mp::name<"file_id">()) = file_id;
  self.attr(mp::name<"a">()) = path_object;
  self.attr(mp::name<"format">()) =
      path_object.attr(mp::name<"fn_get_file_params">())(FNT_ID)[mp::name<"File_Type">()];
  // function_mapper pairs each validation type of kChecks with a check of this object and is what
  // fn_getattributesValidation dispatches through.
  self.attr(mp::name<"function_mapper">()) = mp::method_table(self, kChecks);
}

// One record per checked row: the row's attribute id, this object's file_id and the check's
// result.
py::dict detail_record(py::handle self, py::handle row, py::handle result) {
  py::dict detail;
  detail[mp::name<"FK_File_Attribute_Id">()] = row[mp::name<"FK_File_Attribute_Id">()];
  detail[mp::name<"File_id">()] = self.attr(mp::name<"file_id">());
  detail[mp::name<"validation_status">()] = result;
  return detail;
}

// The overall verdict counts one result per attribute id: a later row with
// the same id replaces the earlier result.
bool all_passed(const py::dict &verdicts) {
  // Any falsy result fails the file; with no entries, as when no row needed checking, the file
  // passes.
  for (auto item : verdicts)
    if (!mp::truthy(item.second))
      return false;
  return true;
}

py::tuple fn_getattributesValidation(py::object self) {
  py::dict verdicts;
  py::list details;
  for (py::handle row : self.attr(mp::name<"attributes">())) {
    // Validation_Needed is judged by Python truth, so 0, "", None or False skip the row and leave
    // no detail record.
    if (!mp::truthy(row[mp::name<"Validation_Needed">()]))
      continue;
    py::object type = row[mp::name<"Validation_Type">()];
    py::object value = row[mp::name<"File_Attribute_Value">()];
    mp::print(type);
    mp::print(value);
    // The check is looked up in function_mapper by the row's Validation_Type and called with the
    // value; an error from the lookup or the check propagates and ends the whole validation.
    py::object result = self.attr(mp::name<"function_mapper">())[type](value);
    // Two rows with attribute id 7 and results True then False leave verdicts {7: False} but two
    // detail records.
    verdicts[row[mp::name<"FK_File_Attribute_Id">()]] = result;
    details.append(detail_record(self, row, result));
  }
  // passed first, then the details in row order.
  return py::make_tuple(py::bool_(all_passed(verdicts)), details);
}

bool fn_check_gt_0(py::object, py::object value) {
  mp::print("size is", value);
  // positive raises, rather than returning False, for a value that is not a whole number.
  return positive(value, "size");
}

bool fn_check_vd_duration(py::object, py::object value) {
  mp::print("video duration is", value);
  return positive(value, "video duration");
}

bool fn_check_vd_bitrate(py::object, py::object value) {
  mp::print("bitrate", value);
  return positive(value, "bit rate");
}

bool fn_check_within_domain(py::object self, py::object value) {
  py::object format = self.attr(mp::name<"format">());
  mp::print("selfformat", format);
  mp::print("other is", value);
  py::list known;
  for (const char *name : kKnownFormats)
    known.append(name);
  mp::print(known);
  // Checked before "." + format is built, so the error names the template and the suffix.
  if (format.is_none())
    throw py::type_error("the file type of template " +
                         mp::text_of(self.attr(mp::name<"FNT_ID">())) + " is None, so the suffix " +
                         mp::repr_of(value) + " cannot be checked");
  // Exact comparison: with format "csv" only ".csv" passes; ".CSV", "csv" or a non-str value give
  // False.
  return value.equal(py::str(".") + format);
}

bool fn_check_imgclr_mode(py::object, py::object value) {
  mp::print(value);
  // A linear scan of the seven modes with Python equality, so a non-str value simply gives False.
  for (const char *mode : kColourModes)
    if (value.equal(py::str(mode)))
      return true;
  return false;
}

bool fn_check_img_resolution(py::object, py::object value) {
  mp::print(value);
  mp::print(py::type::of(value));
  // (width, height) >= (300, 300) in tuple order: "(640, 100)" passes because 640 > 300 decides,
  // while "(300, 299)" fails on the height.
  return size_pair(value, "image resolution") >= py::make_tuple(kMinResolution, kMinResolution);
}

bool fn_check_vd_dimension(py::object, py::object value) {
  mp::print("Frame dimension", value);
  // Strictly greater in tuple order: "[1000, 1000]" fails, while "[1000, 1001]" and "[1001, 1]"
  // pass.
  return size_pair(value, "frame dimension") > py::make_tuple(kMinDimension, kMinDimension);
}

// The value as Python's strptime reads it with "%Y-%m-%d %H:%M:%S": the form
// the attribute retriever writes is read here; any other text goes to
// strptime itself, which reads its looser forms and raises its own errors.
mp::DateTime time_value(py::handle value) {
  // Only str takes the fast path; any other value goes straight to strptime, which raises
  // TypeError for it.
  if (py::isinstance<py::str>(value)) {
    Py_ssize_t size = 0;
    // The UTF-8 buffer is cached inside the str object and stays valid while value lives, so the
    // string_view needs no copy.
    const char *text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr)
      PyErr_Clear(); // lone surrogates: strptime gives the error
    else if (auto when = mp::read_canonical_timestamp(std::string_view(text, size)))
      return *when;
  }
  py::object datetime = py::module_::import("datetime").attr(mp::name<"datetime">());
  // The datetime result is turned back into mp::DateTime, so both paths compare against the
  // cut-off in the same form.
  py::object when = datetime.attr(mp::name<"strptime">())(value, mp::kTimestampFormat);
  return mp::read_datetime(when);
}

// A time passes when it is not earlier than the cut-off, now minus 5 days,
// both naive local date-times (the days taken off on the calendar, as
// datetime.now() - timedelta(days=5) does).
bool fn_check_within_5_days(py::object, py::object value) {
  mp::print(value);
  // -24 × 5 = -120 hours from the current local time: at 10:00 the cut-off is 10:00 five days
  // earlier, so a value at 09:59:59 that day fails and 10:00:00 passes.
  mp::DateTime cutoff = mp::plus_hours(mp::local_now(), -24LL * kRecentDays);
  mp::print(mp::pystr(mp::python_datetime_text(cutoff)));
  return time_value(value) >= cutoff;
}

// What a validation type expects, in words: the type, then its rule with
// the values the check uses. Unknown types are named as they are.
py::str fn_expected_rule(py::object self, py::object validation_type) {
  // The type is read through str(), so a non-str type is matched by its text form.
  const std::string type = mp::text_of(validation_type);
  // pair(300) gives "(300, 300)", the pair the resolution check compares with.
  auto pair = [](int least) {
    return "(" + std::to_string(least) + ", " + std::to_string(least) + ")";
  };
  std::string rule;
  if (type == "gt_0" || type == "duration_gt_0" || type == "bit_gt_0")
    rule = "more than 0";
  else if (type == "Within_domain")
    rule = "." + mp::text_of(self.attr(mp::name<"format">()));
  else if (type == "within_5_days")
    rule = "at most " + std::to_string(kRecentDays) + " days old";
  else if (type == "(300,300)")
    rule = "at least " + pair(kMinResolution) + ", width first";
  else if (type == "modes") {
    // The first mode gets "one of " and each later one ", ", giving "one of L, RGBA, HSB, RGB,
    // CMYK, Grey scale, Bitmap".
    for (const char *mode : kColourModes)
      rule += (rule.empty() ? "one of " : ", ") + std::string(mode);
  } else if (type == "within_dim")
    rule = "more than " + pair(kMinDimension) + ", width first";
  else
    return mp::pystr(type);
  // For example "within_dim: more than (1000, 1000), width first"; an unknown type, returned
  // earlier, carries no colon.
  return mp::pystr(type + ": " + rule);
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = "This is a class for validating file attributes.";

// The list of checks in this text repeats kChecks by hand and must follow any change to it.
constexpr const char *kInitDoc = R"doc(Makes the validator of the attribute rows of one file.

It checks the rows and gives the file's verdict, after reading the
template's file type here.

Each validation type selects one check of the object (function_mapper):
"gt_0" fn_check_gt_0, "Within_domain" fn_check_within_domain,
"within_5_days" fn_check_within_5_days, "(300,300)"
fn_check_img_resolution, "modes" fn_check_imgclr_mode, "within_dim"
fn_check_vd_dimension, "duration_gt_0" fn_check_vd_duration, "bit_gt_0"
fn_check_vd_bitrate. Values arrive as AttributeRetriever makes them:
integers, texts, "(640, 480)" or "[1920, 1080]" size pairs and
"%Y-%m-%d %H:%M:%S" local times. A value a check cannot read is an error,
not a failed check.

Attributes:
    a: the path object.
    format: the template's file type (such as "csv").
    function_mapper: validation type -> the object's check.
    attributes, file_id, FNT_ID: as given to the constructor.
    VALIDATION_TYPES: (class) the validation types function_mapper knows,
        in its order; a run checks a template's mappings against them.

Args:
    dbcon: the path object (Dtbaseconnect), whose fn_get_file_params gives
        the file type; kept as `a`.
    attributes: the file's attribute rows.
    file_id: the file's log identifier.
    FNT_ID: the template's number.

Raises:
    LookupError: the template has no file type.)doc";

// The promise that a file without checked rows passes holds because all_passed returns true on an
// empty dict.
constexpr const char *kValidationDoc =
    R"doc(The file's verdict and the result of each checked attribute.

Every row whose "Validation_Needed" is true is checked by the check of its
"Validation_Type" on its "File_Attribute_Value" (type and value printed).

Returns:
    (passed, details): passed is True when every checked attribute passed,
    counting one result per "FK_File_Attribute_Id" (a later row replaces an
    earlier one; a file without checked rows passes); details holds one
    detail record per checked row: "FK_File_Attribute_Id", "File_id" and
    "validation_status".

Raises:
    KeyError: a row lacks a key, or its validation type has no check.
    ValueError, TypeError: a check cannot read its value.)doc";

constexpr const char *kGtZeroDoc = R"doc(Whether a size is more than 0.

Args:
    value: the size, read as a whole number as int() reads it.

Returns:
    True when it is more than 0.

Raises:
    ValueError, TypeError: the value is not a whole number; the message
        names it.)doc";

constexpr const char *kWithinDomainDoc = R"doc(Whether a file suffix is the template's file type.

Prints the file type, the value and the known formats.

Args:
    value: the file's suffix with its dot, such as ".csv".

Returns:
    True when value equals "." + the template's file type.

Raises:
    TypeError: the template's file type is None.)doc";

constexpr const char *kWithin5DaysDoc = R"doc(Whether a time is at most 5 days old.

Args:
    value: a local time "%Y-%m-%d %H:%M:%S".

Returns:
    True when it is not earlier than the current local time minus 5 days.

Raises:
    ValueError: the text is not such a time.
    TypeError: the value is not text.)doc";

constexpr const char *kImgResolutionDoc = R"doc(Whether an image is at least 300 by 300.

The pair compares in tuple order: the width first, the height only on
equal widths.

Args:
    value: the size pair, "(width, height)".

Returns:
    True when (width, height) >= (300, 300).

Raises:
    TypeError: the value is not text.
    ValueError: a piece between the brackets is not a whole number.)doc";

constexpr const char *kImgClrModeDoc = R"doc(Whether an image's colour mode is a known one.

Args:
    value: the colour mode.

Returns:
    True for "L", "RGBA", "HSB", "RGB", "CMYK", "Grey scale" or "Bitmap".)doc";

constexpr const char *kVdDimensionDoc = R"doc(Whether a video's frame is larger than 1000 by 1000.

The pair compares in tuple order: the width first, the height only on
equal widths.

Args:
    value: the size pair, "[width, height]".

Returns:
    True when (width, height) > (1000, 1000).

Raises:
    TypeError: the value is not text.
    ValueError: a piece between the brackets is not a whole number.)doc";

constexpr const char *kVdDurationDoc = R"doc(Whether a video's duration is more than 0.

Args:
    value: the duration in seconds, read as a whole number as int() reads
        it.

Returns:
    True when it is more than 0.

Raises:
    ValueError, TypeError: the value is not a whole number; the message
        names it.)doc";

constexpr const char *kVdBitrateDoc = R"doc(Whether a bit rate is more than 0.

Args:
    value: the bit rate, read as a whole number as int() reads it.

Returns:
    True when it is more than 0.

Raises:
    ValueError, TypeError: the value is not a whole number; the message
        names it.)doc";

constexpr const char *kExpectedRuleDoc = R"doc(What a validation type expects, in words.

Args:
    validation_type: a validation type, such as "gt_0".

Returns:
    The type and its rule with the values its check uses, such as
    "gt_0: more than 0" or "Within_domain: .csv" (the template's file
    type); an unknown type as it is.)doc";

PYBIND11_MODULE(gauge, m) {
  m.doc() = "Validation of file attributes.";
  py::object cls = mp::new_class(m, "AttributeValidator", kClassDoc);
  // The validation types function_mapper knows, for checking a template's
  // configuration before its files are registered.
  py::list types;
  // Taken from the same kChecks table as function_mapper, so VALIDATION_TYPES holds the same types
  // in the same order.
  for (const auto &check : kChecks)
    types.append(check[0]);
  cls.attr(mp::name<"VALIDATION_TYPES">()) = py::tuple(types);
  // The first argument is exposed as dbcon while init keeps it as the attribute a; renaming it
  // changes the keyword callers pass.
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("attributes"),
                 py::arg("file_id"), py::arg("FNT_ID"));
  mp::def_method(cls, "fn_getattributesValidation", &fn_getattributesValidation,
                 py::doc(kValidationDoc));
  mp::def_method(cls, "fn_expected_rule", &fn_expected_rule, py::doc(kExpectedRuleDoc),
                 py::arg("validation_type"));
  // These method names are the ones the second column of kChecks names for function_mapper;
  // renaming one here means renaming it there too.
  mp::def_method(cls, "fn_check_gt_0", &fn_check_gt_0, py::doc(kGtZeroDoc), py::arg("value"));
  mp::def_method(cls, "fn_check_within_domain", &fn_check_within_domain, py::doc(kWithinDomainDoc),
                 py::arg("value"));
  mp::def_method(cls, "fn_check_within_5_days", &fn_check_within_5_days, py::doc(kWithin5DaysDoc),
                 py::arg("value"));
  mp::def_method(cls, "fn_check_img_resolution", &fn_check_img_resolution,
                 py::doc(kImgResolutionDoc), py::arg("value"));
  mp::def_method(cls, "fn_check_imgclr_mode", &fn_check_imgclr_mode, py::doc(kImgClrModeDoc),
                 py::arg("value"));
  mp::def_method(cls, "fn_check_vd_dimension", &fn_check_vd_dimension, py::doc(kVdDimensionDoc),
                 py::arg("value"));
  mp::def_method(cls, "fn_check_vd_duration", &fn_check_vd_duration, py::doc(kVdDurationDoc),
                 py::arg("value"));
  mp::def_method(cls, "fn_check_vd_bitrate", &fn_check_vd_bitrate, py::doc(kVdBitrateDoc),
                 py::arg("value"));
}
