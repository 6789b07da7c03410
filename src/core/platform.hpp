// The notebook's workspace services (dbutils).
#pragma once

#include <pybind11/pybind11.h>

namespace mp {
namespace py = pybind11;

// DBUtils of the Spark runtime (pyspark.dbutils) built on the session; only
// when it cannot be imported (ImportError: no such module, or a module
// without DBUtils), the "dbutils" entry of the notebook shell's user
// namespace. Made anew at each call.
py::object runtime_or_notebook_dbutils(py::handle spark);

// The "dbutils" entry of the notebook shell's user namespace
// (IPython get_ipython().user_ns).
py::object notebook_dbutils();

// DBUtils of the Spark runtime built on the session. A pyspark.dbutils
// without DBUtils fails with ImportError, as `from pyspark.dbutils import
// DBUtils` does.
py::object runtime_dbutils(py::handle spark);

// The secret scope that holds the run's database and service-principal secrets.
inline constexpr const char *kSecretScope = "kelvo-prd-scope";

// A secret of that scope: dbutils.secrets.get(scope=..., key=key).
py::object read_secret(py::handle dbutils, const char *key);

} // namespace mp
