// The batch record: before a batch moves anything, the run writes what it is
// about to do (each file's source, temporary and destination names, and the
// routing record its logs need) in one record file, with the rows the batch
// owes the database so far (its writes, each sent only once it is in the
// record). Once the batch is placed, the record is rewritten with what is
// left: the rows its placement owes and any unfinished file; once those are
// written, the record is removed, or rewritten to name just the files and
// writes still unfinished. A record that a run left behind (it was cut off,
// or a write failed) is read back and finished by the next run of the
// template before it does anything else.
//
// A record is JSON: {"job_run_id": ..., "fnt_id": ..., "files": [{"source":
// ..., "temporary": ..., "destination": ..., "record": <routing record>},
// ...], "owed": [<write>, ...]}, named <template>~<job run id>~<batch>.json
// in the record folder.
#pragma once

#include "placement.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mp {

// The hidden folder of the records, in the volume of a layer folder: never
// under landing, so no discovery lists it.
inline constexpr const char *kRecordFolder = ".intake-records";
std::string record_folder(const std::string &layer_folder);

// One file of a batch record: how it is placed, and the routing record its
// logs need.
struct RecordedFile {
  FileToPlace file;
  py::object routing;
};

// A batch record as read back: the job that wrote it, its template, its
// files and the writes it owes the database (intake's owed writes).
struct BatchRecord {
  py::object job_run_id, fnt_id;
  std::vector<RecordedFile> files;
  py::list owed;
};

// The path of the record of one batch of a run, in the record folder.
std::string batch_record_path(const std::string &folder, py::handle fnt_id, py::handle job_run_id,
                              const std::string &batch);

// The paths of the records of a template in the record folder, in the
// order of their names; nullopt when the folder is not there. One listing.
std::optional<std::vector<std::string>> batch_records_of(const std::string &folder,
                                                         py::handle fnt_id);

// Writes the record durably (a partial name, flushed to storage, then
// renamed), or raises OSError.
void write_batch_record(const std::string &path, py::handle fnt_id, py::handle job_run_id,
                        const std::vector<RecordedFile> &files, py::handle owed = py::list());

// Reads a record back; raises what reading or parsing it raised (KeyError
// for a field it lacks).
BatchRecord read_batch_record(const std::string &path);

void remove_batch_record(const std::string &path);

// The files of a placed batch that the next run's recovery still has to
// look at: a placement cut short, or a file waiting at its temporary name.
std::vector<RecordedFile> unfinished_files(const std::vector<RecordedFile> &files,
                                           const Placements &placements);

} // namespace mp
