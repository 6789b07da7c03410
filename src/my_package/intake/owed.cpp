/*
 * Builds the dicts that stand for owed database writes, tells them apart by their "write" key, and
 * sends each through the logger method its kind names. send_writes walks a batch's writes in
 * order. An ordinary failure is handed to the callback and kept in left. An interrupt is held: the
 * write it cut short is retried, and a deadline starts after which every remaining write is kept
 * unsent. A validation log whose failure the logger swallowed is detected by comparing
 * caught_errors before and after and raised as a failure.
 */
#include "owed.hpp"

#include "common.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <chrono>

namespace intake {

using namespace py::literals;

namespace {

constexpr const char *kAttributeLog = "attribute log";
constexpr const char *kValidationLog = "validation log";
constexpr const char *kValidation = "validation";
constexpr const char *kAlert = "alert";
constexpr const char *kCopyLog = "copy log";

py::dict write_of(const char *kind) {
  py::dict write;
  write[mp::name<"write">()] = kind;
  return write;
}

bool is(py::handle write, const char *kind) {
  return py::str(kind).equal(write[mp::name<"write">()]);
}

py::object field(py::handle write, const char *key) {
  return write[py::str(key)];
}

// A missing or non-list caught_errors counts as zero, so a logger without one never makes a
// validation log look failed.
size_t caught_count(py::handle updlogs) {
  py::object caught = py::getattr(updlogs, "caught_errors", py::none());
  return py::isinstance<py::list>(caught) ? py::len(caught) : 0;
}

// The validation log's logger catches its failure and keeps it; taken back
// here, it is raised as the write's own failure.
void send_validation_log(py::handle updlogs, py::handle json) {
  // Comparing the counts before and after, rather than testing for emptiness, keeps errors caught
  // by earlier writes from being taken for this one's; pop then takes the newest entry.
  const size_t before = caught_count(updlogs);
  updlogs.attr("fn_update_attribute_validation")(json);
  if (caught_count(updlogs) <= before)
    return;
  py::object record = updlogs.attr("caught_errors").attr("pop")();
  // An entry without a "message" key gives an empty message, yet the write still counts as failed.
  mp::raise_error(PyExc_RuntimeError, mp::text_of(record.attr("get")("message", "")));
}

} // namespace

py::dict attribute_log_write(py::handle json) {
  py::dict write = write_of(kAttributeLog);
  write[mp::name<"json">()] = json;
  return write;
}

py::dict validation_log_write(py::handle json) {
  py::dict write = write_of(kValidationLog);
  write[mp::name<"json">()] = json;
  return write;
}

py::dict validation_write(py::handle files, py::handle job_run_id) {
  py::dict write = write_of(kValidation);
  write[mp::name<"files">()] = files;
  write[mp::name<"job_run_id">()] = job_run_id;
  return write;
}

py::dict alert_write(py::handle fnt_id, py::handle remarks, py::handle tracking,
                     py::handle file_id) {
  py::dict write = write_of(kAlert);
  write[mp::name<"fnt_id">()] = fnt_id;
  write[mp::name<"remarks">()] = remarks;
  write[mp::name<"tracking_id">()] = tracking;
  write[mp::name<"file_id">()] = file_id;
  return write;
}

py::dict copy_log_write(py::handle files, py::handle job_run_id, py::handle to_dl_layer,
                        const char *status) {
  py::dict write = write_of(kCopyLog);
  write[mp::name<"files">()] = files;
  write[mp::name<"job_run_id">()] = job_run_id;
  write[mp::name<"to_dl_layer">()] = to_dl_layer;
  write[mp::name<"status">()] = status;
  return write;
}

py::str write_step(py::handle write) {
  return py::str(write[mp::name<"write">()]);
}

void send_write(const Loggers &to, py::handle write, bool raise_caught) {
  if (is(write, kAttributeLog)) {
    to.updlogs.attr("fn_log_attribute_values")(field(write, "json"));
  } else if (is(write, kValidationLog)) {
    if (raise_caught)
      send_validation_log(to.updlogs, field(write, "json"));
    else
      to.updlogs.attr("fn_update_attribute_validation")(field(write, "json"));
  } else if (is(write, kValidation)) {
    to.cmnlogs.attr("fn_update_delta_logs_new")(
        field(write, "files"), field(write, "job_run_id"), "to_dl_layer"_a = py::none(),
        "to_dl_layer_path"_a = py::none(), "validation_status"_a = "completed");
  } else if (is(write, kAlert)) {
    to.cmnlogs.attr("fn_add_alerts")(field(write, "fnt_id"), kAlertType, field(write, "remarks"),
                                     field(write, "tracking_id"), field(write, "file_id"));
  } else if (is(write, kCopyLog)) {
    to.cmnlogs.attr("fn_update_delta_logs_newcopy")(
        field(write, "files"), field(write, "job_run_id"),
        "to_dl_layer"_a = field(write, "to_dl_layer"),
        "copy_activity_status"_a = field(write, "status"));
  } else {
    // An unknown kind raises ValueError, which send_writes treats like any other failure, so the
    // write stays in left.
    mp::raise_error(PyExc_ValueError,
                    "a batch record owes a write of an unknown kind: " + mp::repr_of(write));
  }
}

Sent send_writes(const Loggers &to, py::handle writes,
                 const std::function<void(py::handle write, py::str message)> &failed,
                 std::optional<py::error_already_set> interrupt) {
  using Clock = std::chrono::steady_clock;
  // Converts the grace from seconds given as a double (5.0) into the steady clock's own ticks.
  const auto grace = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kInterruptGraceSeconds));
  std::optional<Clock::time_point> deadline;
  // An interrupt passed in starts the grace at once, so later writes are tried for only 5 seconds.
  if (interrupt)
    deadline = Clock::now() + grace;
  Sent sent;
  for (py::handle write : writes) {
    for (bool again = true; again;) {
      again = false;
      // Once the deadline has passed, this write and each later one are kept unsent; break only
      // ends the retry loop, so the outer loop goes on appending the rest to left.
      if (deadline && Clock::now() >= *deadline) {
        sent.left.append(write); // stays owed: the next run sends it
        break;
      }
      try {
        send_write(to, write);
      } catch (py::error_already_set &e) {
        // Matching Exception separates ordinary errors from BaseException ones such as
        // KeyboardInterrupt. Only the first interrupt is kept, and the deadline is set only once,
        // so repeated interrupts never extend the grace.
        if (e.matches(PyExc_Exception)) {
          sent.left.append(write);
          failed(write, mp::pystr(mp::error_text(e.value())));
        } else { // an interrupt: held, and this write sent again within the grace
          if (!interrupt)
            interrupt = e;
          if (!deadline)
            deadline = Clock::now() + grace;
          again = true;
        }
      }
    }
  }
  // The interrupt is returned rather than raised, so the caller can record the writes still owed
  // before raising it.
  sent.interrupt = std::move(interrupt);
  return sent;
}

} // namespace intake
