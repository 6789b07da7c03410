#include "platform.hpp"

#include "errors.hpp"
#include "pyclass.hpp"

#include <string>

namespace mp {

namespace {

// The secret scope that holds the run's database and service-principal secrets.
constexpr const char *kSecretScope = "kelvo-prd-scope";

// The session setting that is "true" under Databricks Connect.
constexpr const char *kClientModeKey = "spark.databricks.service.client.enabled";

// The DBUtils class as `from pyspark.dbutils import DBUtils` gives it: an
// ImportError when the module is missing or has no such name (a PySpark
// outside Databricks ships a pyspark.dbutils without it). Any other error met
// while looking the name up is a broken runtime and propagates as it is.
py::object runtime_dbutils_class() {
  py::module_ module = py::module_::import("pyspark.dbutils");
  try {
    return module.attr("DBUtils");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_AttributeError))
      throw;
  }
  raise_error(PyExc_ImportError, "cannot import name 'DBUtils' from 'pyspark.dbutils'");
}

// The "dbutils" entry of the notebook shell's user namespace.
py::object notebook_dbutils() {
  py::object shell = py::module_::import("IPython").attr("get_ipython")();
  if (shell.is_none())
    throw py::value_error("no interactive notebook shell is running, so dbutils is not available");
  return shell.attr("user_ns")["dbutils"];
}

} // namespace

py::object runtime_or_notebook_dbutils(py::handle spark) {
  py::object dbutils_class;
  try {
    dbutils_class = runtime_dbutils_class();
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ImportError))
      throw;
    return notebook_dbutils();
  }
  return dbutils_class(spark);
}

py::object dbutils_by_client_setting(py::handle spark) {
  py::object client_mode = spark.attr("conf").attr("get")(kClientModeKey);
  if (client_mode.equal(py::str("true")))
    return runtime_dbutils_class()(spark);
  return notebook_dbutils();
}

py::object read_secret(py::handle dbutils, const char *key) {
  using namespace py::literals;
  return dbutils.attr("secrets").attr("get")("scope"_a = kSecretScope, "key"_a = key);
}

namespace {

py::object get_dbutils(py::object self) {
  return runtime_or_notebook_dbutils(self.attr("spark"));
}

constexpr const char *kGetDbutilsReturnsAndRaises = R"doc(

Returns:
    A new pyspark.dbutils.DBUtils on the session; only when pyspark.dbutils
    cannot be imported, the "dbutils" of the running notebook shell.

Raises:
    ValueError: pyspark.dbutils is missing and no notebook shell is running.
    ImportError: neither pyspark.dbutils nor IPython can be imported.
    KeyError: the notebook shell has no "dbutils".
    Any other error met while pyspark.dbutils is imported or its DBUtils
    looked up or made (a broken runtime) propagates as it is.)doc";

} // namespace

void def_get_dbutils(py::object &cls, const char *used_for) {
  const std::string doc = std::string("The workspace services (dbutils) ") + used_for + "." +
                          kGetDbutilsReturnsAndRaises;
  def_method(cls, "get_dbutils", &get_dbutils, py::doc(doc.c_str()));
}

} // namespace mp
