// getworkspace: the Spark session with its workspace-services handle (dbutils).
#include "platform.hpp"
#include "pyclass.hpp"

namespace py = pybind11;

namespace {

// Chosen by the session's client setting, unlike the other modules, which
// try the import (core/platform.hpp says why both rules exist).
py::object get_db_utils(py::object self) {
  return mp::dbutils_by_client_setting(self.attr("spark"));
}

void init(py::object self, py::object spark) {
  self.attr("spark") = spark;
  self.attr("dbutils") = self.attr("get_db_utils")();
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc =
    R"doc(The Spark session of a run with its workspace services (dbutils).

A run makes it on its Spark session and takes `dbutils` from it to read the
secret scope and to move files.

Attributes:
    spark: the Spark session.
    dbutils: the workspace services, chosen once by get_db_utils when the
        object is made.)doc";

constexpr const char *kInitDoc = R"doc(Keeps the session and picks its workspace services.

Args:
    spark: the Spark session of the run.

Raises:
    Exception: as get_db_utils, when no workspace services can be had.)doc";

constexpr const char *kGetDbUtilsDoc = R"doc(The workspace services of the session.

Under Databricks Connect (the session's configuration
"spark.databricks.service.client.enabled" is "true") they are a new
pyspark.dbutils.DBUtils on the session; otherwise the "dbutils" of the
running notebook shell.

Returns:
    The dbutils object.

Raises:
    ImportError: the module that provides them cannot be imported.
    ValueError: no notebook shell is running.
    KeyError: the notebook shell has no "dbutils".)doc";

PYBIND11_MODULE(workspace, m) {
  m.doc() = "The Spark session and the workspace services of a run.";
  py::object cls = mp::new_class(m, "getworkspace", kClassDoc);
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("spark"));
  mp::def_method(cls, "get_db_utils", &get_db_utils, py::doc(kGetDbUtilsDoc));
}
