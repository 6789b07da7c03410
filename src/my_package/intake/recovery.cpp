// Recovery: before a run does anything else, it finishes what runs of the
// template that were cut off left in their batch records, with routing's
// own alert and copy-log rules (routing.hpp).
#include "routing.hpp"

#include "common.hpp"
#include "owed.hpp"
#include "state.hpp"

#include "batch_record.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "output.hpp"
#include "placement.hpp"
#include "text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace intake {

using namespace py::literals;
using mp::is_placed;
using mp::Placed;
using mp::Placement;

// The writes a record owes are sent first, in their order (each was in the
// record before it was first sent, and sending one again adds no row). A
// file moved to its temporary name is given its real name (and the earlier
// job's copy-log row and alert are written with that job's ids); a temporary
// copy whose landing copy is still there is removed, so this run places the
// file as usual. One line per file finished; what could not be finished is
// a failure of this run, and its record stays, naming just that, for the
// next one. With no record there, this costs one listing of the folder.
void recover_earlier_batches(py::handle cmnlogs, py::handle updlogs, py::handle fnt_id,
                             const RunState &state, RunFailures &failures) {
  const Loggers loggers{cmnlogs, updlogs};
  std::optional<std::vector<std::string>> records =
      mp::batch_records_of(state.record_folder, fnt_id);
  if (!records) { // never a record here yet: the volume that keeps them must be there
    try {
      mp::require_volume_of(state.record_folder);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      failures.add(
          failure_record("batch record", template_item(fnt_id),
                         mp::pystr("the Success volume keeps the batch records, and " +
                                   mp::error_text(e.value()) + ", so no batch was started")));
      failures.raise();
    }
    return;
  }
  for (const std::string &path : *records) {
    try {
      const mp::BatchRecord record = mp::read_batch_record(path);
      Sent sent = send_writes(loggers, record.owed, [&](py::handle write, py::str message) {
        failures.add(failure_record(
            "recovery", mp::pystr(path),
            py::str("the {} an earlier run owes could not be written ({}); it stays in the "
                    "batch record")
                .format(write_step(write), message)));
      });
      if (py::len(sent.left) < py::len(record.owed))
        mp::print_always(py::str("Recovered the rows an earlier run ({}) owed the database: {} "
                                 "of {} written")
                             .format(record.job_run_id, py::len(record.owed) - py::len(sent.left),
                                     py::len(record.owed)));
      if (sent.interrupt) {
        if (py::len(sent.left) < py::len(record.owed))
          mp::write_batch_record(path, record.fnt_id, record.job_run_id, record.files, sent.left);
        throw *sent.interrupt;
      }
      py::list finished;
      for (const mp::RecordedFile &recorded : record.files) {
        std::optional<Placement> p = mp::recover_file(recorded.file);
        if (!p)
          continue;
        mp::print_always("Recovered " + p->source + ":",
                         p->note.empty() ? "moved to " + p->path : p->note);
        if (!is_placed(p->kind))
          continue;
        py::handle routing = recorded.routing;
        routing[py::str("destinationpath")] = mp::pystr(p->path);
        finished.append(routing);
        // A recovered file is alerted for its result "Error" or its new
        // name; its failed checks are not in the record, and the problems
        // its routing record carries are not alerted here.
        if (needs_alert(routing[mp::name<"result">()], p->kind, /*has_problems=*/false)) {
          py::list reasons;
          if (p->kind == Placed::renamed)
            reasons.append(mp::pystr(p->note));
          py::str remarks = alert_remarks(routing[mp::name<"File_Name">()], reasons);
          write_alert(cmnlogs, fnt_id, remarks, tracking_id(record.job_run_id, fnt_id),
                      routing[mp::name<"File_id">()]);
          state.report_alert(routing[mp::name<"File_Name">()], routing[mp::name<"File_id">()],
                             remarks);
        }
      }
      if (py::len(finished) > 0)
        cmnlogs.attr("fn_update_delta_logs_newcopy")(finished, record.job_run_id,
                                                     "to_dl_layer"_a = kDestinationLayer,
                                                     "copy_activity_status"_a = kCopied);
      if (py::len(sent.left) == 0)
        mp::remove_batch_record(path);
      else if (py::len(sent.left) < py::len(record.owed) || !record.files.empty())
        mp::write_batch_record(path, record.fnt_id, record.job_run_id, {}, sent.left);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      failures.add(failure_record("recovery", mp::pystr(path),
                                  mp::pystr("an earlier run's moves could not be finished (" +
                                            mp::error_text(e.value()) + ")")));
    }
  }
}

} // namespace intake
