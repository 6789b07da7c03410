// What a run lets its collaborators reuse while it lasts, instead of asking
// the database or the file system again: the template's file parameters,
// one database connection, and the status of the file being read. Each is a
// setting of the run (IntakeRun.reuse_*), off by default; when it is on, the
// run opens a ReuseScope for it, and the modules that read, connect or stat
// look the memo up with reuse_memo().
//
// A memo is a dict kept in a context variable of the package (see
// run_context.hpp): it lives exactly as long as the scope, on the run's
// context.
#pragma once

#include <pybind11/pybind11.h>

#include "files.hpp"
#include "run_context.hpp"

#include <optional>
#include <string>

namespace mp {
namespace py = pybind11;

enum class Reuse {
  file_params, // template number -> its file parameters record
  connection,  // connection provider -> the one connection it opened
  file_status, // local path -> the status of the file being read
};

// The memo of `what` in this context: a dict, or None when it is not reused.
py::object reuse_memo(Reuse what);

// Makes a fresh memo of `what` the one in force until the scope ends (none
// when `on` is false: the scope then changes nothing). Ending a connection
// memo closes its connections: a failed close is printed as one line, never
// raised; an interrupt (KeyboardInterrupt, SystemExit) met while closing is
// never swallowed: the other connections are still closed, then it is
// raised from the destructor when no error is leaving the scope (one that is
// goes on, and the interrupt is reported as one line). So a scope is held by
// value, never inside an optional or a smart pointer, whose destruction may
// not throw.
class ReuseScope {
public:
  ReuseScope(Reuse what, bool on);
  ~ReuseScope() noexcept(false);
  ReuseScope(const ReuseScope &) = delete;
  ReuseScope &operator=(const ReuseScope &) = delete;

private:
  Reuse what_;
  py::object memo_;
  std::optional<ContextSetting> setting_;
  int leaving_errors_;
};

// Whether `con` is a connection a memo shares: its owners must not close it.
bool is_shared_connection(py::handle con);

// Keeps the status of one local path in the status memo (when it is on) for
// as long as the scope lasts: the facts given here (a status already taken),
// or those the first remembered_status call takes. The path leaves the memo
// when the scope ends, so a status is never reused beyond its file's turn.
class RememberedStatus {
public:
  RememberedStatus(const std::string &path, std::optional<FileStatus> known);
  ~RememberedStatus();
  RememberedStatus(const RememberedStatus &) = delete;
  RememberedStatus &operator=(const RememberedStatus &) = delete;

private:
  py::object memo_, key_;
};

// file_status and is_directory, answered from the status memo when it holds
// the path; otherwise one stat, kept in the memo while the path's
// RememberedStatus lasts.
FileStatus remembered_status(const std::string &path);
bool remembered_is_directory(const std::string &path);

} // namespace mp
