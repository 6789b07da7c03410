#include "platform.hpp"

#include "errors.hpp"

namespace mp {

// The DBUtils class as `from pyspark.dbutils import DBUtils` gives it: an
// ImportError when the module is missing or has no such name (a PySpark
// outside Databricks ships a pyspark.dbutils without it).
static py::object runtime_dbutils_class() {
  py::module_ module = py::module_::import("pyspark.dbutils");
  if (!py::hasattr(module, "DBUtils"))
    raise_error(PyExc_ImportError, "cannot import name 'DBUtils' from 'pyspark.dbutils'");
  return module.attr("DBUtils");
}

py::object runtime_dbutils(py::handle spark) {
  return runtime_dbutils_class()(spark);
}

py::object notebook_dbutils() {
  py::object shell = py::module_::import("IPython").attr("get_ipython")();
  if (shell.is_none())
    throw py::value_error("no interactive notebook shell is running, so dbutils is not available");
  return shell.attr("user_ns")["dbutils"];
}

py::object read_secret(py::handle dbutils, const char *key) {
  using namespace py::literals;
  return dbutils.attr("secrets").attr("get")("scope"_a = kSecretScope, "key"_a = key);
}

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

} // namespace mp
