// Statements over a JDBC connection object.
//
// The connection is a Python object: a py4j proxy of a java.sql.Connection on
// a cluster, the local workspace's stand-in on a laptop, a fake in tests. Only
// the JDBC calls the system relies on are used: prepareCall, execute,
// getResultSet (with getUpdateCount and getMoreResults to reach it), close,
// next and the getters by column label.
//
// Every connection is a database session, and Azure SQL caps sessions per
// database: an object's connection is closed when the object is done with.
// Azure SQL also fails logins and statements for a moment during failovers
// and throttling: opening a connection and every statement are sent again
// after such a transient error, with a growing, jittered pause. A write may
// be sent again because the metadata database's writing procedures are
// idempotent: a call that committed before its answer was lost finds its
// rows there and adds none.
#pragma once

#include "text.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mp {

// Attempts and pauses (seconds) of the retries after a transient error, when
// the connection provider's class (my_package.sqllink.DBconnection) does not
// set them as retry_attempts, retry_base_delay and retry_max_delay. Azure SQL
// advises a first pause of about five seconds, growing up to a minute.
inline constexpr long kDefaultRetryAttempts = 5;
inline constexpr double kDefaultRetryBaseDelay = 5.0;
inline constexpr double kDefaultRetryMaxDelay = 60.0;

// A new connection from a connection provider (its fn_get_connection), asked
// again after a transient error (its token included).
py::object open_connection(py::handle provider);

// prepareCall(text) on the connection.
py::object prepare(py::handle con, const std::string &text);

// execute() on a prepared statement; the JDBC execute flag as Python returns it.
py::object execute(py::handle statement);

// The first result set of an executed statement, past the update counts that
// come before it (a procedure without SET NOCOUNT ON reports its writes
// first; SQL Server's driver then gives no result set until getMoreResults
// has passed them). None when the statement gave no result set at all.
py::object result_set(py::handle statement);

void close(py::handle statement);

// next() on a result set.
bool next_row(py::handle rows);

py::object get_string(py::handle rows, const char *label);
py::object get_int(py::handle rows, const char *label);
py::object get_boolean(py::handle rows, const char *label);

// Prepares and executes a write, sent again after a transient error (its
// failed statement closed first); the JDBC execute flag of the attempt that
// succeeded, with the statement still open for the caller to close.
struct Written {
  py::object statement, flag;
};
Written run_write(py::handle con, const std::string &text);

// Prepares and executes a read, returning the prepared statement (for a later
// close) and its result set. A statement that only reads (a select or a
// reading procedure) is sent again after a transient error; a statement that
// gives no result set fails naming it.
struct Query {
  py::object statement;
  py::object rows;
};
Query run_query(py::handle con, const std::string &text);

// Closes the connections of every owner: the connection each opened for
// itself (its attribute `con`) and that of the metadata reader it holds
// (`dbread`); a connection provider kept as `con` (it has fn_get_connection)
// is not a connection and stays as it is. A failed close is reported as one
// line instead of raised, and any Python error being raised is left as it is.
// An interrupt (KeyboardInterrupt, SystemExit: any error that is not an
// Exception) met while closing is never swallowed: the other connections are
// still closed, and the first interrupt is returned for the caller to raise.
std::optional<py::error_already_set>
close_connections_quietly(const std::vector<py::object> &owners) noexcept;

// One line saying that closing connections was interrupted while another
// error was already ending the run (that error is the one raised).
void report_interrupted_closing(py::error_already_set &interrupt) noexcept;

// Closes the connections of the objects that `owners()` gives when the scope
// ends, however it ends (return or error). A connection that fails to close
// is reported and never hides the error that ended the scope. An interrupt
// met while closing is raised from here when the scope ends normally; when
// an error is already leaving the scope, that error goes on and the
// interrupt is reported as one line.
template <typename Owners> class ClosingConnections {
public:
  explicit ClosingConnections(Owners owners)
      : owners_(std::move(owners)), leaving_errors_(std::uncaught_exceptions()) {}
  ClosingConnections(const ClosingConnections &) = delete;
  ClosingConnections &operator=(const ClosingConnections &) = delete;
  ~ClosingConnections() noexcept(false) {
    std::optional<py::error_already_set> interrupt;
    try {
      interrupt = close_connections_quietly(owners_());
    } catch (...) { // the list itself could not be made: nothing to close
    }
    if (!interrupt)
      return;
    if (std::uncaught_exceptions() == leaving_errors_)
      // cppcheck-suppress exceptThrowInDestructor ; only when no error is leaving the scope
      throw *interrupt;
    report_interrupted_closing(*interrupt);
  }

private:
  Owners owners_;
  int leaving_errors_;
};

template <typename Owners> ClosingConnections<Owners> closing_connections(Owners owners) {
  return ClosingConnections<Owners>(std::move(owners));
}

} // namespace mp
