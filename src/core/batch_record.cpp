#include "batch_record.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "json.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <stdio.h>
#include <unistd.h>

namespace mp {

std::string record_folder(const std::string &layer_folder) {
  // The run's layer folders lie in a catalog under /Volumes (pathkit refuses
  // others); a folder elsewhere keeps its records beside it.
  const std::string local = local_path(layer_folder);
  const std::string volume = volume_of(local);
  return (volume.empty() ? parent_folder(local) : volume) + "/" + kRecordFolder;
}

std::string batch_record_path(const std::string &folder, py::handle fnt_id, py::handle job_run_id,
                              const std::string &batch) {
  return folder + "/" + text_of(fnt_id) + "~" + text_of(job_run_id) + "~" + batch + ".json";
}

std::optional<std::vector<std::string>> batch_records_of(const std::string &folder,
                                                         py::handle fnt_id) {
  std::vector<std::string> names;
  try {
    names = directory_entries(folder);
  } catch (py::error_already_set &e) {
    if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_NotADirectoryError))
      return std::nullopt; // no record was ever kept here
    throw;
  }
  const std::string prefix = text_of(fnt_id) + "~";
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string &name : names)
    if (name.starts_with(prefix) && name.ends_with(".json"))
      paths.push_back(folder + "/" + name);
  return paths;
}

namespace {

std::string record_text(py::handle fnt_id, py::handle job_run_id,
                        const std::vector<RecordedFile> &files, py::handle owed) {
  py::list items;
  for (const RecordedFile &recorded : files) {
    py::dict item;
    item[name<"source">()] = pystr(recorded.file.source);
    item[name<"temporary">()] = pystr(recorded.file.temporary);
    item[name<"destination">()] = pystr(recorded.file.destination);
    item[name<"record">()] = recorded.routing;
    items.append(item);
  }
  py::dict record;
  record[name<"job_run_id">()] = job_run_id;
  record[name<"fnt_id">()] = fnt_id;
  record[name<"files">()] = items;
  record[name<"owed">()] = owed;
  return json_dumps(record);
}

// Whether the next run's recovery still has to look at a file: its
// placement was cut short, or it waits at its temporary name.
bool unfinished(const FileToPlace &file, const std::optional<Placement> &p) {
  if (!p)
    return !is_gone(local_path(file.temporary)) || is_gone(local_path(file.source));
  return p->path == file.temporary;
}

} // namespace

void write_batch_record(const std::string &path, py::handle fnt_id, py::handle job_run_id,
                        const std::vector<RecordedFile> &files, py::handle owed) {
  const std::string text = record_text(fnt_id, job_run_id, files, owed);
  make_parent_folders(path);
  std::string partial = path + ".partial";
  int failed = without_gil([&] {
    FILE *out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr)
      return errno;
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                   std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    int error = written ? 0 : errno;
    if (std::fclose(out) != 0 && error == 0)
      error = errno;
    if (error == 0 && std::rename(partial.c_str(), path.c_str()) != 0)
      error = errno;
    return error;
  });
  if (failed != 0)
    raise_os_error(path, failed);
}

BatchRecord read_batch_record(const std::string &path) {
  py::object text = py::module_::import("pathlib").attr("Path")(path).attr("read_text")("utf-8");
  py::object record = py::module_::import("json").attr("loads")(text);
  BatchRecord read{record[name<"job_run_id">()],
                   record.attr("get")("fnt_id"),
                   {},
                   py::list(record.attr("get")("owed", py::list()))};
  for (py::handle item : record[name<"files">()]) {
    py::object routing = item[name<"record">()];
    read.files.push_back(
        {FileToPlace{text_of(item[name<"source">()]), text_of(item[name<"destination">()]),
                     routing[name<"File_id">()], std::nullopt, text_of(item[name<"temporary">()])},
         routing});
  }
  return read;
}

void remove_batch_record(const std::string &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    raise_os_error(path, errno);
}

std::vector<RecordedFile> unfinished_files(const std::vector<RecordedFile> &files,
                                           const Placements &placements) {
  std::vector<RecordedFile> left;
  for (size_t i = 0; i < files.size(); ++i)
    if (unfinished(files[i].file, placements[i]))
      left.push_back(files[i]);
  return left;
}

} // namespace mp
