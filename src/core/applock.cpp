#include "applock.hpp"

#include "errors.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "reuse.hpp"
#include "sql.hpp"

#include <optional>

namespace mp {

std::string applock_statement(const std::string &resource) {
  return "DECLARE @result int; EXEC @result = sp_getapplock @Resource = " +
         sql_unicode_literal(resource) +
         ", @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @result AS "
         "result";
}

std::string applock_release_statement(const std::string &resource) {
  return "DECLARE @result int; EXEC @result = sp_releaseapplock @Resource = " +
         sql_unicode_literal(resource) + ", @LockOwner = 'Session'; SELECT @result AS result";
}

std::string applock_mode_statement(const std::string &resource) {
  return "SELECT APPLOCK_MODE('public', " + sql_unicode_literal(resource) + ", 'Session') AS mode";
}

namespace {

// The "result" of a lock statement's one row.
long lock_result(py::handle con, const std::string &text) {
  Query query = run_query(con, text);
  if (query.rows.is_none() || !next_row(query.rows))
    throw std::runtime_error("the database gave no result for: " + text);
  long result = get_int(query.rows, "result").cast<long>();
  close(query.statement);
  return result;
}

// The lock's session closed. A connection the run shares (reuse_connection)
// is left to the run, which closes it when it ends, after this.
void close_connection(py::handle con) {
  if (!con.is_none() && !is_shared_connection(con))
    con.attr("close")();
}

// A closing step whose failure is printed as "<what> failed: <error>".
template <typename Step>
void quietly(const char *what, Interrupt &interrupt, Step &&step) noexcept {
  closing_step(interrupt, step, [what](const py::str &why) { print_always(what, "failed:", why); });
}

constexpr const char *kClosing = "Closing the lock's database connection";

// Releases the lock and closes its session; the first interrupt met, after both.
Interrupt release(const std::string &resource, py::handle con) noexcept {
  // An error on its way out of the scope is set aside while the lock goes.
  py::error_scope keep_raised;
  Interrupt interrupt;
  // cppcheck-suppress throwInNoexceptFunction ; quietly catches whatever the statement throws
  quietly("Releasing the application lock", interrupt, [&] {
    long released = lock_result(con, applock_release_statement(resource));
    if (released < 0)
      print_always("Releasing the application lock", pystr(resource), "returned", released,
                   "- closing its session releases it");
  });
  quietly(kClosing, interrupt, [&] { close_connection(con); });
  return interrupt;
}

} // namespace

void SessionAppLock::take(py::handle provider, const std::string &resource) {
  resource_ = resource;
  con_ = open_connection(provider);
  Interrupt interrupt;
  try {
    result_ = lock_result(con_, applock_statement(resource_));
  } catch (...) {
    result_ = kAppLockTimedOut;
    quietly(kClosing, interrupt, [&] { close_connection(con_); });
    if (interrupt)
      report_interrupted_closing(*interrupt);
    throw;
  }
  if (granted())
    return;
  quietly(kClosing, interrupt, [&] { close_connection(con_); });
  if (interrupt)
    throw *interrupt;
}

std::string SessionAppLock::mode() const {
  const std::string text = applock_mode_statement(resource_);
  Query query = run_query(con_, text);
  if (query.rows.is_none() || !next_row(query.rows))
    throw std::runtime_error("the database gave no result for: " + text);
  std::string mode = text_of(get_string(query.rows, "mode"));
  close(query.statement);
  return mode;
}

SessionAppLock::~SessionAppLock() noexcept(false) {
  if (!granted())
    return;
  Interrupt interrupt = release(resource_, con_);
  if (!interrupt)
    return;
  if (std::uncaught_exceptions() == leaving_errors_)
    // cppcheck-suppress exceptThrowInDestructor ; only when no error is leaving the scope
    throw *interrupt;
  report_interrupted_closing(*interrupt);
}

} // namespace mp
