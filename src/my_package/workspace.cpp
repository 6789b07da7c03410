// getworkspace: the Spark session with its workspace-services handle (dbutils).
#include "mpcore.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kClientModeKey = "spark.databricks.service.client.enabled";

py::object get_db_utils(py::object self) {
  py::object spark = self.attr("spark");
  py::object client_mode = spark.attr("conf").attr("get")(kClientModeKey);
  if (client_mode.equal(py::str("true")))
    return mp::runtime_dbutils(spark);
  return mp::notebook_dbutils();
}

void init(py::object self, py::object spark) {
  self.attr("spark") = spark;
  self.attr("dbutils") = self.attr("get_db_utils")();
}

} // namespace

PYBIND11_MODULE(workspace, m) {
  m.doc() = "The Spark session and the workspace services of a run.";
  py::object cls = mp::new_class(m, "getworkspace");
  mp::def_method(cls, "__init__", &init, py::arg("spark"));
  mp::def_method(cls, "get_db_utils", &get_db_utils);
}
