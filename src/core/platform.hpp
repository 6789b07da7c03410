// The notebook's workspace services (dbutils) and the run's secrets.
//
// Two rules choose the workspace services, and they differ on purpose:
// - runtime_or_notebook_dbutils, used by the modules that list, move and
//   connect, tries the Spark runtime's DBUtils and takes the notebook
//   shell's only when that cannot be imported, so it works wherever either
//   is there;
// - dbutils_by_client_setting, used by getworkspace.get_db_utils, reads the
//   session's setting "spark.databricks.service.client.enabled" and never
//   tries an import: "true" takes the runtime's DBUtils, anything else the
//   notebook shell's.
// Both make the runtime's DBUtils and find the notebook shell's the same way.
#pragma once

#include <pybind11/pybind11.h>

namespace mp {
namespace py = pybind11;

// DBUtils of the Spark runtime (pyspark.dbutils) built on the session; only
// when it cannot be imported (ImportError: no such module, or a module
// without DBUtils), the "dbutils" entry of the notebook shell's user
// namespace (IPython get_ipython().user_ns). Made anew at each call.
py::object runtime_or_notebook_dbutils(py::handle spark);

// By the session's "spark.databricks.service.client.enabled": when it is
// "true", DBUtils of the Spark runtime built on the session (a pyspark.dbutils
// without DBUtils fails with ImportError, as `from pyspark.dbutils import
// DBUtils` does); otherwise the "dbutils" entry of the notebook shell's user
// namespace.
py::object dbutils_by_client_setting(py::handle spark);

// Adds the method get_dbutils to a class whose objects keep their Spark
// session as `spark`: runtime_or_notebook_dbutils of it, made at each call.
// `used_for` ends the first line of its docstring ("The workspace services
// (dbutils) the folders are listed with.").
void def_get_dbutils(py::object &cls, const char *used_for);

// A secret of the scope that holds the run's database and service-principal
// secrets: dbutils.secrets.get(scope=..., key=key).
py::object read_secret(py::handle dbutils, const char *key);

} // namespace mp
