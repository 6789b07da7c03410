#include "reuse.hpp"

#include "errors.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "run_context.hpp"
#include "text.hpp"

#include <exception>
#include <sys/stat.h>

namespace mp {

namespace {

constexpr const char *kNames[] = {"_reuse_file_params", "_reuse_connection", "_reuse_file_status"};

// The context variable of one memo (see run_context.hpp).
PyObject *memo_variable(Reuse what) {
  static PyObject *variables[3] = {nullptr, nullptr, nullptr};
  const int index = static_cast<int>(what);
  if (variables[index] == nullptr)
    variables[index] = package_variable(kNames[index], py::none());
  return variables[index];
}

// Closes every connection of the memo; the first interrupt met, after all.
std::optional<py::error_already_set> close_shared(const py::dict &memo) noexcept {
  std::optional<py::error_already_set> interrupt;
  keeping_pending_error([&] {
    for (auto item : memo)
      closing_step(
          interrupt, [&] { item.second.attr("close")(); },
          [](const py::str &why) {
            print_always("Could not close the run's shared database connection:", why);
          });
  });
  return interrupt;
}

py::tuple status_tuple(const FileStatus &st) {
  return py::make_tuple(st.size, st.modified, st.status_change, st.is_directory);
}

FileStatus status_of_tuple(py::handle t) {
  return {t[py::int_(0)].cast<std::int64_t>(), t[py::int_(1)].cast<double>(),
          t[py::int_(2)].cast<double>(), t[py::int_(3)].cast<bool>()};
}

// The memoised status of a path, taking it (one stat) when the memo lacks it.
// nullopt and the errno when the path cannot be stat'ed.
std::optional<FileStatus> memo_status(py::handle memo, const std::string &path, int &error) {
  py::str key = pystr(path);
  py::object known = py::reinterpret_borrow<py::dict>(memo).attr("get")(key);
  if (!known.is_none())
    return status_of_tuple(known);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return std::nullopt;
  }
  FileStatus status = file_status_of(st);
  memo[key] = status_tuple(status);
  return status;
}

} // namespace

py::object reuse_memo(Reuse what) {
  return context_value(memo_variable(what));
}

ReuseScope::ReuseScope(Reuse what, bool on)
    : what_(what), memo_(on ? py::object(py::dict()) : py::none()),
      leaving_errors_(std::uncaught_exceptions()) {
  if (on)
    setting_.emplace(memo_variable(what), memo_);
}

ReuseScope::~ReuseScope() noexcept(false) {
  if (what_ != Reuse::connection || memo_.is_none())
    return;
  std::optional<py::error_already_set> interrupt =
      close_shared(py::reinterpret_borrow<py::dict>(memo_));
  if (!interrupt)
    return;
  if (std::uncaught_exceptions() == leaving_errors_)
    // cppcheck-suppress exceptThrowInDestructor ; only when no error is leaving the scope
    throw *interrupt;
  report_interrupted_closing(*interrupt);
}

bool is_shared_connection(py::handle con) {
  py::object memo = reuse_memo(Reuse::connection);
  if (memo.is_none())
    return false;
  for (auto item : py::reinterpret_borrow<py::dict>(memo))
    if (item.second.is(con))
      return true;
  return false;
}

RememberedStatus::RememberedStatus(const std::string &path, std::optional<FileStatus> known)
    : memo_(reuse_memo(Reuse::file_status)) {
  if (memo_.is_none())
    return;
  key_ = pystr(path);
  if (known)
    memo_[key_] = status_tuple(*known);
}

RememberedStatus::~RememberedStatus() {
  if (memo_.is_none())
    return;
  keeping_pending_error([&] { memo_.attr("pop")(key_, py::none()); });
}

FileStatus remembered_status(const std::string &path) {
  py::object memo = reuse_memo(Reuse::file_status);
  if (memo.is_none())
    return file_status(path);
  int error = 0;
  std::optional<FileStatus> status = memo_status(memo, path, error);
  if (!status)
    raise_os_error(path, error);
  return *status;
}

bool remembered_is_directory(const std::string &path) {
  py::object memo = reuse_memo(Reuse::file_status);
  if (memo.is_none())
    return is_directory(path);
  int error = 0;
  std::optional<FileStatus> status = memo_status(memo, path, error);
  return status && status->is_directory;
}

} // namespace mp
