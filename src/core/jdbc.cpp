#include "jdbc.hpp"

namespace mp {

py::object open_connection(py::handle provider) {
  return provider.attr("fn_get_connection")();
}

py::object prepare(py::handle con, const std::string &text) {
  return con.attr("prepareCall")(pystr(text));
}

py::object execute(py::handle statement) {
  return statement.attr("execute")();
}

py::object result_set(py::handle statement) {
  return statement.attr("getResultSet")();
}

void close(py::handle statement) {
  statement.attr("close")();
}

bool next_row(py::handle rows) {
  return py::bool_(rows.attr("next")());
}

py::object get_string(py::handle rows, const char *label) {
  return rows.attr("getString")(label);
}

py::object get_int(py::handle rows, const char *label) {
  return rows.attr("getInt")(label);
}

py::object get_boolean(py::handle rows, const char *label) {
  return rows.attr("getBoolean")(label);
}

Query run_query(py::handle con, const std::string &text) {
  py::object statement = prepare(con, text);
  execute(statement);
  py::object rows = result_set(statement);
  return {statement, rows};
}

} // namespace mp
