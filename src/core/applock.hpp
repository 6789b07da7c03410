// Application locks in the metadata database (SQL Server's sp_getapplock).
//
// A lock is taken in session scope on a connection of its own, which the
// holder keeps open for as long as it holds the lock: SQL Server releases a
// session's locks when the session ends, so a process that dies (and with it
// its connection) never leaves a lock behind. The lock is asked for without
// waiting (@LockTimeout = 0): a second holder is refused at once.
#pragma once

#include "text.hpp"

#include <exception>
#include <string>

namespace mp {

// sp_getapplock's return codes that matter here: 0 and 1 grant the lock, -1
// says another session holds it; anything else below 0 is a refused call.
inline constexpr long kAppLockTimedOut = -1;

// The statement that asks for an exclusive session lock on `resource`
// without waiting; its one result row holds sp_getapplock's code as "result".
std::string applock_statement(const std::string &resource);

// The statement that releases it; its one result row holds sp_releaseapplock's
// code as "result".
std::string applock_release_statement(const std::string &resource);

// The select that reads the mode in which the session holds the lock on
// `resource` (APPLOCK_MODE): its one row's "mode" is "Exclusive" while this
// session holds it exclusively, "NoLock" once it lost it.
std::string applock_mode_statement(const std::string &resource);

// An exclusive session lock on one resource, asked for by take() on a new
// connection from `provider` (its fn_get_connection). When it is not granted
// the connection is closed at once; when it is, the lock is released and the
// connection closed when the object goes, however the scope ends. A failed
// release or close is printed, never raised: closing the session releases
// the lock in any case. An interrupt (KeyboardInterrupt, SystemExit) met
// while releasing or closing is never swallowed: the connection is still
// closed, then the interrupt is raised, from the destructor too when no
// error is leaving the scope (one that is goes on, and the interrupt is
// reported as one line). So the object is held by value, never behind a
// smart pointer or an optional, whose destruction may not throw.
class SessionAppLock {
public:
  SessionAppLock() noexcept : leaving_errors_(std::uncaught_exceptions()) {}
  ~SessionAppLock() noexcept(false);
  SessionAppLock(const SessionAppLock &) = delete;
  SessionAppLock &operator=(const SessionAppLock &) = delete;

  // Asks for the lock (once): see result() and granted().
  void take(py::handle provider, const std::string &resource);

  // sp_getapplock's code: 0 or 1 granted, -1 held by another session.
  long result() const { return result_; }
  bool granted() const { return result_ >= 0; }

  // The lock's mode in its session now (APPLOCK_MODE, on the lock's own
  // connection): "Exclusive" while it is held. A session that ended (the
  // connection dropped, the server failed over) holds no lock any more:
  // raises what reading the mode raised then.
  std::string mode() const;
  const std::string &resource() const { return resource_; }

private:
  std::string resource_;
  py::object con_;
  long result_ = kAppLockTimedOut;
  int leaving_errors_;
};

} // namespace mp
