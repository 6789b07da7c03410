// TabCheck: CSV data read and written by shared-access-signature (SAS) URL
// through the caller's Spark session, and checks of a data frame for required
// columns and for null or empty values in critical columns.
//
// Spark reaches Azure storage through Hadoop's storage connectors, not through
// the https address a SAS URL gives: Hadoop's https file system is read-only
// and knows nothing of SAS tokens. So a SAS URL is turned into the connector's
// path (wasbs:// for the blob endpoint, abfss:// for the dfs endpoint) and its
// token is set in the session's configuration under the connector's keys;
// Spark then reads and writes that path.
//
// Everything goes through the Python objects the caller hands in (session,
// data frame, column objects), so the real Spark, the local workspace and test
// doubles are interchangeable; pyspark itself is never imported here.
#include "output.hpp"
#include "pyclass.hpp"
#include "text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kReadPassed = "✅ Successfully read data from source.";
constexpr const char *kWritten = "✅ File successfully written to: ";
constexpr const char *kColumnsPassed = "✅ Validation passed. All required columns are present.";
constexpr const char *kColumnsFailed = "❌ Validation failed. Missing columns: ";
constexpr const char *kNullsPassed = "✅ Validation passed. No nulls in critical columns.";

// --- text helpers -----------------------------------------------------------------
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = ascii_lower(c);
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lowered(text.substr(0, prefix.size())) == prefix;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// `text` with its %XX escapes decoded. An escape that is not one (a % not
// followed by two hex digits) stays as it is, or makes the result empty when
// `strict`.
std::optional<std::string> percent_decoded(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      if (strict)
        return std::nullopt;
    }
    out += text[i];
  }
  return out;
}

// --- signatures are never printed ---------------------------------------------------
// The signature of a SAS URL grants access to the storage for as long as the
// token lives; job logs are read by many more people than those who may hold
// it. So a URL that is shown carries every query parameter except the value
// of `sig`, which becomes REDACTED. The storage service decodes a parameter's
// name and compares it without regard to case, so `SIG`, `%73ig` and
// `%73%69%67` all carry the signature and are all redacted.
constexpr std::string_view kSignatureParameter = "sig";
constexpr std::string_view kRedacted = "REDACTED";

bool is_signature_parameter(std::string_view name) {
  return ascii_lowered(*percent_decoded(name, /*strict=*/false)) == kSignatureParameter;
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

bool has_signature(std::string_view query) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos)
      end = query.size();
    const std::string_view parameter = query.substr(start, end - start);
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
        is_signature_parameter(parameter.substr(0, equals)))
      return true;
    start = end + 1;
  }
  return false;
}

// --- from a SAS URL to the connector's path ------------------------------------------
// Azure's two endpoints of a storage account and the Hadoop connector of each.
struct Endpoint {
  std::string_view service; // in the host: <account>.<service>.<domain>
  std::string_view scheme;  // of the connector's path
};
constexpr Endpoint kBlobEndpoint{"blob", "wasbs"};
constexpr Endpoint kDfsEndpoint{"dfs", "abfss"};

// The storage domains of Azure's public cloud and of its national clouds
// (China, US Government), whose accounts the connectors reach alike.
constexpr std::string_view kStorageDomains[] = {"core.windows.net", "core.chinacloudapi.cn",
                                                "core.usgovcloudapi.net"};

// The connector settings (Hadoop-Azure's documented keys, read from the Spark
// session's configuration): WASB takes a SAS per container, ABFS a fixed SAS
// per account through its fixed-token provider.
constexpr const char *kWasbSasKey = "fs.azure.sas.";
constexpr const char *kAbfsAuthTypeKey = "fs.azure.account.auth.type.";
constexpr const char *kAbfsTokenProviderKey = "fs.azure.sas.token.provider.type.";
constexpr const char *kAbfsFixedTokenKey = "fs.azure.sas.fixed.token.";
constexpr const char *kAbfsFixedTokenProvider =
    "org.apache.hadoop.fs.azurebfs.sas.FixedSASTokenProvider";

// A location of Azure storage named by a SAS URL.
struct StorageTarget {
  const Endpoint *endpoint;
  std::string account;
  std::string host; // <account>.<service>.<domain>, lowercase
  std::string container;
  std::string path;  // below the container, decoded, no leading or trailing "/"; may be empty
  std::string token; // the URL's query: the SAS token, exactly as given
};

std::string connector_path(const StorageTarget &target) {
  return std::string(target.endpoint->scheme) + "://" + target.container + "@" + target.host + "/" +
         target.path;
}

std::vector<std::pair<std::string, std::string>> session_settings(const StorageTarget &target) {
  const std::string &host = target.host;
  if (target.endpoint == &kBlobEndpoint)
    return {{kWasbSasKey + target.container + "." + host, target.token}};
  return {{kAbfsAuthTypeKey + host, "SAS"},
          {kAbfsTokenProviderKey + host, kAbfsFixedTokenProvider},
          {kAbfsFixedTokenKey + host, target.token}};
}

[[noreturn]] void refuse_url(const std::string &url, const std::string &why) {
  throw py::value_error("the SAS URL " + redacted_sas_url(url) + " cannot be used: " + why +
                        " (a SAS URL is https://<account>.blob.core.windows.net/<container>/"
                        "<path>?<SAS token>, or the same on <account>.dfs.core.windows.net)");
}

// Azure's naming rules: an account is 3 to 24 lowercase letters and digits; a
// container 3 to 63 lowercase letters, digits and single hyphens, beginning and
// ending with a letter or digit.
bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_account_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 24)
    return false;
  for (char c : name)
    if (!is_lower_alnum(c))
      return false;
  return true;
}

bool is_container_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63 || !is_lower_alnum(name.front()) ||
      !is_lower_alnum(name.back()))
    return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (!is_lower_alnum(name[i]) && !(name[i] == '-' && name[i - 1] != '-'))
      return false;
  return true;
}

// Spark expands glob patterns in the paths it loads, so a blob name holding
// one of these characters would read other files or none.
constexpr std::string_view kPatternCharacters = "*?[]{}\\";

// The blob path below the container, decoded; a reason when it cannot be used.
std::string blob_path(const std::string &url, std::string_view raw) {
  if (!raw.empty() && raw.front() == '/')
    raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '/')
    raw.remove_suffix(1);
  std::string path;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string_view::npos)
      end = raw.size();
    const std::optional<std::string> segment =
        percent_decoded(raw.substr(start, end - start), true);
    if (!segment)
      refuse_url(url, "its path has a % that is not followed by two hex digits");
    if (segment->empty() || *segment == "." || *segment == "..")
      refuse_url(url, "its path has an empty, \".\" or \"..\" folder");
    for (unsigned char c : *segment) {
      if (c < 0x20 || c == 0x7f || c == '/')
        refuse_url(url, "its path has a control character or an encoded \"/\"");
      if (kPatternCharacters.find(static_cast<char>(c)) != std::string_view::npos)
        refuse_url(url, std::string("its path has the character ") + static_cast<char>(c) +
                            ", which Spark reads as part of a file pattern");
    }
    if (!path.empty())
      path += '/';
    path += *segment;
    start = end + 1;
  }
  if (!mp::is_valid_utf8(path))
    refuse_url(url, "its path is not UTF-8 text");
  return path;
}

StorageTarget storage_target(const std::string &url) {
  constexpr std::string_view kHttps = "https://";
  if (!starts_with_ignoring_case(url, kHttps))
    refuse_url(url, "it is not an https:// address of Azure storage");
  const std::string_view rest = std::string_view(url).substr(kHttps.size());
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string host = ascii_lowered(rest.substr(0, authority_end));
  if (url.find('#') != std::string::npos)
    refuse_url(url, "it has a fragment (#...)");

  const size_t account_end = std::min(host.find('.'), host.size());
  const std::string_view service_and_domain = std::string_view(host).substr(account_end);
  const Endpoint *endpoint = nullptr;
  for (const Endpoint *candidate : {&kBlobEndpoint, &kDfsEndpoint})
    for (std::string_view domain : kStorageDomains)
      if (service_and_domain == "." + std::string(candidate->service) + "." + std::string(domain))
        endpoint = candidate;
  if (endpoint == nullptr)
    refuse_url(url, "its host is not <account>.blob.core.windows.net or "
                    "<account>.dfs.core.windows.net (or the same in a national cloud)");
  StorageTarget target{endpoint, host.substr(0, account_end), host, "", "", ""};
  if (!is_account_name(target.account))
    refuse_url(url, "\"" + target.account + "\" is not a storage account name");

  const std::string_view after_host = rest.substr(authority_end);
  const size_t query = after_host.find('?');
  std::string_view path = after_host.substr(0, query);
  target.token = query == std::string_view::npos ? "" : std::string(after_host.substr(query + 1));
  if (!has_signature(target.token))
    refuse_url(url, "it carries no SAS token (no sig parameter in its query)");

  if (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  const size_t container_end = std::min(path.find('/'), path.size());
  target.container = std::string(path.substr(0, container_end));
  if (!is_container_name(target.container))
    refuse_url(url, target.container.empty()
                        ? std::string("it names no container")
                        : "\"" + target.container + "\" is not a container name");
  target.path = blob_path(url, path.substr(container_end));
  return target;
}

std::string sas_url_text(py::handle sas_url) {
  if (!PyUnicode_Check(sas_url.ptr()))
    throw py::type_error("sas_url must be text (a SAS URL), not " +
                         std::string(Py_TYPE(sas_url.ptr())->tp_name));
  return mp::utf8(sas_url);
}

// Puts the target's SAS where the connector looks for it: the session's
// configuration. It stays there after the call, as a notebook's own
// spark.conf.set would, because Spark reads lazily: the data frame a read
// returns is read again by each action on it.
void configure_connector(py::handle spark, const StorageTarget &target) {
  py::object conf = spark.attr("conf");
  for (const auto &[key, value] : session_settings(target))
    conf.attr("set")(key, value);
}

// --- column checks -------------------------------------------------------------------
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

// --- the operations --------------------------------------------------------------------
py::object read_csv_from_sas_url(py::object /*self*/, py::object spark, py::object sas_url) {
  const StorageTarget target = storage_target(sas_url_text(sas_url));
  configure_connector(spark, target);
  py::object df = spark.attr("read")
                      .attr("format")("csv")
                      .attr("option")("header", "true")
                      .attr("load")(connector_path(target));
  mp::print(kReadPassed);
  return df;
}

void write_csv_to_sas_url(py::object /*self*/, py::object df, py::object sas_url) {
  const std::string url = sas_url_text(sas_url);
  const StorageTarget target = storage_target(url);
  // The write replaces whatever is at its target; at a container's root that
  // would be every blob in the container, other writers' data included.
  if (target.path.empty())
    throw py::value_error("write_csv_to_sas_url refuses " + redacted_sas_url(url) +
                          ": it names the root of container \"" + target.container +
                          "\", and an overwrite there would delete every blob in the "
                          "container; name a folder below the container");
  configure_connector(df.attr("sparkSession"), target);
  df.attr("coalesce")(1)
      .attr("write")
      .attr("format")("csv")
      .attr("option")("header", "true")
      .attr("mode")("overwrite")
      .attr("save")(connector_path(target));
  mp::print(kWritten + redacted_sas_url(url));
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

The URL (https://<account>.blob.core.windows.net/<container>/<path>?<SAS>,
or the dfs endpoint) becomes the storage connector's path
(wasbs://<container>@<account>.blob.core.windows.net/<path>, or abfss://
for dfs), and the SAS is set in the session's configuration under the
connector's keys; Spark then reads that path. Prints "✅ Successfully read
data from source.".

Args:
    spark: the Spark session.
    sas_url: the SAS URL of the data.

Returns:
    The data frame (Spark reads it lazily).

Raises:
    ValueError: sas_url is not a blob or dfs SAS URL (named with its
        signature redacted).
    Exception: Spark's error when the read fails.)doc";

constexpr const char *kWriteCsvDoc =
    R"doc(Writes a data frame as one CSV file with a header row to a SAS URL.

The URL becomes the storage connector's path as for reading, with the SAS
set in the configuration of the data frame's session. Whatever is at the
path is overwritten; a path at a container's root is refused before
anything is touched. Prints "✅ File successfully written to: " and the URL
with its signature redacted.

Args:
    df: the data frame.
    sas_url: the SAS URL to write to.

Returns:
    None.

Raises:
    ValueError: sas_url is not a blob or dfs SAS URL, or names a
        container's root.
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
  m.doc() = "CSV by SAS URL through Spark's storage connectors, and column checks of data frames.";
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
