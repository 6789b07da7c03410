// TabCheck: CSV data read and written by shared-access-signature (SAS) URL
// through the caller's Spark session, and checks of a data frame for required
// columns and for null or empty values in critical columns.
//
// Everything goes through the Python objects the caller hands in (session,
// data frame, column objects), so the real Spark, the local workspace and test
// doubles are interchangeable; pyspark itself is never imported here.
#include "mpcore.hpp"

#include <string>
#include <string_view>

namespace py = pybind11;

namespace {

constexpr const char *kReadPassed = "✅ Successfully read data from source.";
constexpr const char *kWritten = "✅ File successfully written to: ";
constexpr const char *kColumnsPassed = "✅ Validation passed. All required columns are present.";
constexpr const char *kColumnsFailed = "❌ Validation failed. Missing columns: ";
constexpr const char *kNullsPassed = "✅ Validation passed. No nulls in critical columns.";

// The signature of a SAS URL grants access to the storage for as long as the
// token lives; job logs are read by many more people than those who may hold
// it. So a URL that is printed carries every query parameter except the value
// of `sig`, which becomes REDACTED. Parameter names compare without regard to
// case, as the storage service reads them.
constexpr std::string_view kSignatureParameter = "sig";
constexpr std::string_view kRedacted = "REDACTED";

bool is_signature_parameter(std::string_view name) {
  if (name.size() != kSignatureParameter.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != kSignatureParameter[i])
      return false;
  }
  return true;
}

std::string redacted_sas_url(const std::string &url) {
  const size_t query = url.find('?');
  if (query == std::string::npos)
    return url;
  const size_t fragment = url.find('#', query);
  const size_t query_end = fragment == std::string::npos ? url.size() : fragment;

  std::string out = url.substr(0, query + 1);
  size_t start = query + 1;
  while (start <= query_end) {
    size_t end = url.find('&', start);
    if (end == std::string::npos || end > query_end)
      end = query_end;
    const std::string_view parameter(url.data() + start, end - start);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && is_signature_parameter(parameter.substr(0, equals))) {
      out += parameter.substr(0, equals + 1);
      out += kRedacted;
    } else {
      out += parameter;
    }
    if (end < query_end)
      out += '&';
    start = end + 1;
  }
  out += url.substr(query_end);
  return out;
}

// Python's `a == b`: a column object answers with a new column (an
// expression), not with a truth value, so this is the rich comparison itself.
py::object python_equals(py::handle a, py::handle b) {
  PyObject *result = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
  if (result == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

bool greater_than_zero(py::handle count) {
  const int answer = PyObject_RichCompareBool(count.ptr(), py::int_(0).ptr(), Py_GT);
  if (answer < 0)
    throw py::error_already_set();
  return answer == 1;
}

py::object read_csv_from_sas_url(py::object /*self*/, py::object spark, py::object sas_url) {
  py::object df = spark.attr("read")
                      .attr("format")("csv")
                      .attr("option")("header", "true")
                      .attr("load")(sas_url);
  mp::print(kReadPassed);
  return df;
}

void write_csv_to_sas_url(py::object /*self*/, py::object df, py::object sas_url) {
  df.attr("coalesce")(1)
      .attr("write")
      .attr("format")("csv")
      .attr("option")("header", "true")
      .attr("mode")("overwrite")
      .attr("save")(sas_url);
  mp::print(kWritten + redacted_sas_url(mp::text_of(sas_url)));
}

bool validate_columns(py::object /*self*/, py::object df, py::object required_columns) {
  py::object columns = df.attr("columns");
  py::list missing;
  for (py::handle name : py::iter(required_columns))
    if (!columns.contains(name))
      missing.append(name);
  if (missing.empty()) {
    mp::print(kColumnsPassed);
    return true;
  }
  mp::print(kColumnsFailed + mp::text_of(missing));
  return false;
}

// One count per column, in order, stopping at the first column that has a null
// or an empty text: every count is a full scan of the data.
bool validate_no_nulls(py::object /*self*/, py::object df, py::object critical_columns) {
  for (py::handle name : py::iter(critical_columns)) {
    py::object column = df[name];
    py::object null_or_empty = column.attr("isNull")() | python_equals(column, py::str(""));
    py::object count = df.attr("filter")(null_or_empty).attr("count")();
    if (greater_than_zero(count)) {
      mp::print("❌ Validation failed. Column '" + mp::text_of(name) + "' has " +
                mp::text_of(count) + " null or empty values.");
      return false;
    }
  }
  mp::print(kNullsPassed);
  return true;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc =
    R"doc(CSV data by SAS URL through Spark, and checks of data frames.

Reads and writes CSV data by shared-access-signature (SAS) URL with the
caller's Spark session, and checks a data frame for required columns and
for null or empty values in critical columns. Everything goes through the
objects the caller hands in, so pyspark itself is never imported. A SAS
URL is printed with the value of its "sig" parameter as REDACTED. It takes
no arguments and keeps nothing.)doc";

constexpr const char *kReadCsvDoc = R"doc(Reads CSV data with a header row from a SAS URL.

Prints "✅ Successfully read data from source.".

Args:
    spark: the Spark session.
    sas_url: the SAS URL of the data.

Returns:
    The data frame (Spark reads it lazily).

Raises:
    Exception: Spark's error when the read fails.)doc";

constexpr const char *kWriteCsvDoc =
    R"doc(Writes a data frame as one CSV file with a header row to a SAS URL.

Whatever is at the URL is overwritten. Prints "✅ File successfully written
to: " and the URL with its signature redacted.

Args:
    df: the data frame.
    sas_url: the SAS URL to write to.

Returns:
    None.

Raises:
    Exception: Spark's error when the write fails.)doc";

constexpr const char *kValidateColumnsDoc = R"doc(Whether a data frame has every required column.

Prints "✅ Validation passed. All required columns are present." or "❌
Validation failed. Missing columns: " and the missing names.

Args:
    df: the data frame.
    required_columns: the column names that must be present.

Returns:
    True when every required column is among df.columns.)doc";

constexpr const char *kValidateNoNullsDoc =
    R"doc(Whether critical columns hold no null or empty value.

Counts, column by column, the rows whose value is null or "" and stops at
the first column that has any (each count is a full scan), printing how
many; prints "✅ Validation passed. No nulls in critical columns." when
none has.

Args:
    df: the data frame.
    critical_columns: the column names to check.

Returns:
    True when no critical column holds a null or empty value.)doc";

PYBIND11_MODULE(tabcheck, m) {
  m.doc() = "CSV by SAS URL through Spark, and column checks of data frames.";
  py::object cls = mp::new_class(m, "TabCheck", kClassDoc);
  mp::def_method(cls, "read_csv_from_sas_url", &read_csv_from_sas_url, py::doc(kReadCsvDoc),
                 py::arg("spark"), py::arg("sas_url"));
  mp::def_method(cls, "write_csv_to_sas_url", &write_csv_to_sas_url, py::doc(kWriteCsvDoc),
                 py::arg("df"), py::arg("sas_url"));
  mp::def_method(cls, "validate_columns", &validate_columns, py::doc(kValidateColumnsDoc),
                 py::arg("df"), py::arg("required_columns"));
  mp::def_method(cls, "validate_no_nulls", &validate_no_nulls, py::doc(kValidateNoNullsDoc),
                 py::arg("df"), py::arg("critical_columns"));
}
