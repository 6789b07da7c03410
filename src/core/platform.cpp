#include "platform.hpp"

namespace mp {

py::object runtime_dbutils(py::handle spark) {
  return py::module_::import("pyspark.dbutils").attr("DBUtils")(spark);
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
    dbutils_class = py::module_::import("pyspark.dbutils").attr("DBUtils");
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ImportError))
      throw;
    return notebook_dbutils();
  }
  return dbutils_class(spark);
}

} // namespace mp
