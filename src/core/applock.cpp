#include "applock.hpp"

#include "errors.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "sql.hpp"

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

void close_connection(py::handle con) {
  if (!con.is_none())
    con.attr("close")();
}

// Runs `step`, printing instead of raising what it throws.
template <typename Step> void quietly(const char *what, Step &&step) noexcept {
  try {
    step();
  } catch (py::error_already_set &e) {
    try {
      print_always(what, "failed:", one_line_error_of(e.value()));
    } catch (...) {
    }
  } catch (const std::exception &e) {
    try {
      print_always(what, "failed:", e.what());
    } catch (...) {
    }
  }
}

} // namespace

SessionAppLock::SessionAppLock(py::handle provider, const std::string &resource)
    : resource_(resource), con_(open_connection(provider)) {
  try {
    result_ = lock_result(con_, applock_statement(resource_));
  } catch (...) {
    result_ = kAppLockTimedOut;
    quietly("Closing the lock's database connection", [&] { close_connection(con_); });
    throw;
  }
  if (!granted())
    quietly("Closing the lock's database connection", [&] { close_connection(con_); });
}

SessionAppLock::~SessionAppLock() {
  if (granted())
    release();
}

void SessionAppLock::release() noexcept {
  // An error on its way out of the scope is set aside while the lock goes.
  py::error_scope keep_raised;
  // cppcheck-suppress throwInNoexceptFunction ; quietly catches whatever the statement throws
  quietly("Releasing the application lock", [&] {
    long released = lock_result(con_, applock_release_statement(resource_));
    if (released < 0)
      print_always("Releasing the application lock", pystr(resource_), "returned", released,
                   "- closing its session releases it");
  });
  quietly("Closing the lock's database connection", [&] { close_connection(con_); });
}

} // namespace mp
