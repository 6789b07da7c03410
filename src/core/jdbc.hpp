// Statements over a JDBC connection object.
//
// The connection is a Python object: a py4j proxy of a java.sql.Connection on
// a cluster, the local workspace's stand-in on a laptop, a fake in tests. Only
// the JDBC calls the system relies on are used: prepareCall, execute,
// getResultSet, close, next and the getters by column label.
#pragma once

#include "text.hpp"

#include <string>

namespace mp {

// A new connection from a connection provider (its fn_get_connection).
py::object open_connection(py::handle provider);

// prepareCall(text) on the connection.
py::object prepare(py::handle con, const std::string &text);

// execute() on a prepared statement; the JDBC execute flag as Python returns it.
py::object execute(py::handle statement);

py::object result_set(py::handle statement);

void close(py::handle statement);

// next() on a result set.
bool next_row(py::handle rows);

py::object get_string(py::handle rows, const char *label);
py::object get_int(py::handle rows, const char *label);
py::object get_boolean(py::handle rows, const char *label);

// Prepares and executes a read, returning the prepared statement (for a later
// close) and its result set.
struct Query {
  py::object statement;
  py::object rows;
};
Query run_query(py::handle con, const std::string &text);

} // namespace mp
