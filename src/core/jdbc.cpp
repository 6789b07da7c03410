#include "jdbc.hpp"

#include "errors.hpp"
#include "output.hpp"
#include "reuse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

namespace mp {

namespace {

// ---- transient errors ------------------------------------------------------

// The attempts and pauses of the retries, kept on the connection provider's
// class (my_package.sqllink.DBconnection) beside its other connection settings.
struct RetrySettings {
  long attempts = kDefaultRetryAttempts;
  double base_delay = kDefaultRetryBaseDelay;
  double max_delay = kDefaultRetryMaxDelay;
};

constexpr const char *kSettingsModule = "my_package.sqllink";
constexpr const char *kSettingsClass = "DBconnection";

long whole_setting(py::handle cls, const char *name, long fallback, long minimum) {
  py::object value = py::getattr(cls, name, py::none());
  if (value.is_none())
    return fallback;
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()) || value.cast<long long>() < minimum)
    throw py::value_error(std::string("DBconnection.") + name +
                          " must be a whole number of at least " + std::to_string(minimum) +
                          ", not " + repr_of(value));
  return value.cast<long>();
}

double seconds_setting(py::handle cls, const char *name, double fallback) {
  py::object value = py::getattr(cls, name, py::none());
  if (value.is_none())
    return fallback;
  bool number =
      (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) && !PyBool_Check(value.ptr());
  double seconds = number ? value.cast<double>() : -1.0;
  if (!number || !std::isfinite(seconds) || seconds < 0)
    throw py::value_error(std::string("DBconnection.") + name +
                          " must be a number of seconds (0 or more), not " + repr_of(value));
  return seconds;
}

// Read at each call: a notebook may change them between runs. Without the
// connection module loaded (a unit test of one module) the defaults hold.
RetrySettings retry_settings() {
  RetrySettings settings;
  py::object module = py::module_::import("sys").attr("modules").attr("get")(kSettingsModule);
  py::object cls =
      module.is_none() ? py::object(py::none()) : py::getattr(module, kSettingsClass, py::none());
  if (cls.is_none())
    return settings;
  settings.attempts = whole_setting(cls, "retry_attempts", settings.attempts, 1);
  settings.base_delay = seconds_setting(cls, "retry_base_delay", settings.base_delay);
  settings.max_delay = seconds_setting(cls, "retry_max_delay", settings.max_delay);
  return settings;
}

// The pause after the given failed attempt (1, 2, ...): the base delay
// doubled per attempt up to the maximum, then a random point in its upper
// half, so that the sessions that failed together do not return together.
double pause_after(const RetrySettings &settings, long attempt) {
  double ceiling = std::min(settings.max_delay,
                            settings.base_delay * std::pow(2.0, static_cast<double>(attempt - 1)));
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(ceiling / 2, ceiling)(random);
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// Runs `attempt` until it succeeds, fails with an error that is not
// transient, or has failed `attempts` times; each transient failure is
// reported as one line before the pause.
void with_transient_retry(
    const std::string &what, const std::function<void()> &attempt,
    const std::function<void()> &before_retry = [] {}) {
  RetrySettings settings = retry_settings();
  for (long tried = 1;; ++tried) {
    try {
      attempt();
      return;
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      std::optional<long> number = transient_error_number(e.value());
      if (!number)
        throw;
      // Printed in every progress mode: a retry explains a slow or failed run.
      std::string head = "Transient database error " + std::to_string(*number) + " while " + what;
      if (tried >= settings.attempts) {
        print_always(head + ": giving up after " + std::to_string(tried) + " attempt(s):",
                     one_line_error_of(e.value()));
        throw;
      }
      double pause = pause_after(settings, tried);
      print_always(head + " (attempt " + std::to_string(tried) + " of " +
                       std::to_string(settings.attempts) + "), trying again in " +
                       seconds_text(pause) + " s:",
                   one_line_error_of(e.value()));
      before_retry();
      py::module_::import("time").attr("sleep")(pause);
    }
  }
}

// ---- statements ------------------------------------------------------------

// The procedures of the metadata database that only read (lower case).
constexpr std::array<std::string_view, 3> kReadingProcedures{
    "sp_get_late_arriving_files", "sp_get_mapped_attributes", "sp_get_filepickuptime"};

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' ||
         c == '@';
}

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  return at;
}

// The word at `at` when it is `word` (any case) and not the start of a longer
// name; the position after it, or npos.
size_t after_keyword(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size() || lower(text.substr(at, word.size())) != word)
    return std::string_view::npos;
  size_t end = at + word.size();
  return end < text.size() && is_name_char(text[end]) ? std::string_view::npos : end;
}

// One part of a procedure name: [bracketed] or bare; its text and the
// position after it.
std::optional<std::pair<std::string, size_t>> name_part(std::string_view text, size_t at) {
  if (at < text.size() && text[at] == '[') {
    size_t close = text.find(']', at + 1);
    if (close == std::string_view::npos)
      return std::nullopt;
    return std::pair{std::string(text.substr(at + 1, close - at - 1)), close + 1};
  }
  size_t end = at;
  while (end < text.size() && is_name_char(text[end]))
    ++end;
  if (end == at)
    return std::nullopt;
  return std::pair{std::string(text.substr(at, end - at)), end};
}

// The procedure an EXEC statement calls (schema dropped, lower case), or "".
std::string called_procedure(std::string_view text, size_t at) {
  at = skip_blanks(text, at);
  auto part = name_part(text, at);
  if (!part)
    return "";
  if (part->second < text.size() && text[part->second] == '.') {
    auto second = name_part(text, part->second + 1);
    if (!second)
      return "";
    part = second;
  }
  return lower(part->first);
}

void close_quietly(py::handle statement) {
  try {
    close(statement);
  } catch (py::error_already_set &e) { // a broken connection: the retry opens nothing new
    if (!e.matches(PyExc_Exception))
      throw; // an interrupt is never swallowed
  }
}

// Executes a prepared read and reaches its result set.
Query read_rows(py::object statement, const std::string &text) {
  execute(statement);
  py::object rows = result_set(statement);
  if (rows.is_none())
    throw std::runtime_error("The database gave no result set for the read: " + text);
  return {statement, rows};
}

// The longest run of update counts a result set may follow; a driver that
// reports counts without end is broken.
constexpr long kMaxUpdateCounts = 100000;

// Whether a statement text only reads: a select, or a call of one of the
// metadata database's reading procedures.
bool is_read_only_statement(const std::string &text) {
  std::string_view view(text);
  size_t at = skip_blanks(view, 0);
  if (after_keyword(view, at, "select") != std::string_view::npos)
    return true;
  size_t end = after_keyword(view, at, "exec");
  if (end == std::string_view::npos)
    end = after_keyword(view, at, "execute");
  if (end == std::string_view::npos)
    return false;
  std::string procedure = called_procedure(view, end);
  return std::find(kReadingProcedures.begin(), kReadingProcedures.end(), procedure) !=
         kReadingProcedures.end();
}

// Closes the connections of one owner (see close_connections_quietly).
void close_connection_of(py::handle owner) {
  if (!owner || owner.is_none())
    return;
  py::object con = py::getattr(owner, "con", py::none());
  if (!con.is_none() && !py::hasattr(con, "fn_get_connection") && py::hasattr(con, "close") &&
      !is_shared_connection(con)) // the run closes a shared one when it ends
    con.attr(name<"close">())();
  py::object reader = py::getattr(owner, "dbread", py::none());
  if (!reader.is(owner))
    close_connection_of(reader);
}

} // namespace

py::object open_connection(py::handle provider) {
  // A run that reuses one connection hands every owner the one its provider
  // gave first, printed as the provider prints a new one.
  py::object shared = reuse_memo(Reuse::connection);
  if (!shared.is_none() && shared.contains(provider)) {
    py::object con = shared[provider];
    mp::print(con);
    return con;
  }
  py::object con;
  with_transient_retry("opening a database connection",
                       [&] { con = provider.attr(name<"fn_get_connection">())(); });
  if (!shared.is_none())
    shared[provider] = con;
  return con;
}

py::object prepare(py::handle con, const std::string &text) {
  return con.attr(name<"prepareCall">())(pystr(text));
}

py::object execute(py::handle statement) {
  return statement.attr(name<"execute">())();
}

py::object result_set(py::handle statement) {
  for (long passed = 0; passed <= kMaxUpdateCounts; ++passed) {
    py::object rows = statement.attr(name<"getResultSet">())();
    if (!rows.is_none())
      return rows;
    // No result set here: an update count, or the end of the results (-1).
    if (statement.attr(name<"getUpdateCount">())().equal(py::int_(-1)))
      return rows;
    statement.attr(name<"getMoreResults">())();
  }
  throw std::runtime_error("The database reported more than " + std::to_string(kMaxUpdateCounts) +
                           " update counts before the result set of a read");
}

void close(py::handle statement) {
  statement.attr(name<"close">())();
}

bool next_row(py::handle rows) {
  return py::bool_(rows.attr(name<"next">())());
}

py::object get_string(py::handle rows, const char *label) {
  return rows.attr(name<"getString">())(label);
}

py::object get_int(py::handle rows, const char *label) {
  return rows.attr(name<"getInt">())(label);
}

py::object get_boolean(py::handle rows, const char *label) {
  return rows.attr(name<"getBoolean">())(label);
}

Query run_query(py::handle con, const std::string &text) {
  if (!is_read_only_statement(text))
    return read_rows(prepare(con, text), text);
  Query query;
  py::object failed; // the statement of the attempt that failed, closed before the next
  with_transient_retry(
      "reading from the database",
      [&] {
        failed = prepare(con, text);
        query = read_rows(failed, text);
      },
      [&] { close_quietly(failed); });
  return query;
}

Written run_write(py::handle con, const std::string &text) {
  Written written;
  py::object failed; // the statement of the attempt that failed, closed before the next
  with_transient_retry(
      "writing to the database",
      [&] {
        failed = prepare(con, text);
        written = {failed, execute(failed)};
      },
      [&] { close_quietly(failed); });
  return written;
}

std::optional<py::error_already_set>
close_connections_quietly(const std::vector<py::object> &owners) noexcept {
  // An error may be on its way out of the scope that closes: it is set aside
  // while the connections close and put back afterwards.
  py::error_scope keep_raised;
  std::optional<py::error_already_set> interrupt;
  for (const py::object &owner : owners)
    closing_step(
        interrupt, [&] { close_connection_of(owner); },
        [&](const py::str &why) {
          print_always("Closing the database connection of",
                       py::str(py::type::handle_of(owner).attr("__name__")), "failed:", why);
        });
  return interrupt;
}

void report_interrupted_closing(py::error_already_set &interrupt) noexcept {
  try {
    print_always("Closing the database connections was interrupted (" +
                 std::string(py::str(interrupt.type().attr("__name__"))) +
                 ") while the run was already ending with an error");
  } catch (...) { // nowhere to report it
  }
}

} // namespace mp
