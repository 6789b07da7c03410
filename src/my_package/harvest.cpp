// RetriveListofFiles: the files that have landed for one file-name template.
//
// Flat templates: one listing of the landing folder, every entry whose name
// starts with the template's prefix. Hierarchy templates: the date-partitioned
// landing folder over the window from the template's last pickup time to the
// end date, through the metadata reader and the path utilities.
//
// What discovery finds but cannot take (an entry that cannot be recorded, a
// folder that cannot be listed) is never dropped silently. Each is printed
// and kept in `discovery_problems`, a list of dictionaries
// {"step": "discovery", "item": <path>, "message": <why>} made anew by each
// fn_Retrieve_list_of_files call; the run reports them when it ends. The
// files that could be taken are returned and go on. `discovery_error` is set
// (a message) when the template's pickup time must stay where it is: the
// whole discovery failed (the list is then empty), or in hierarchy mode some
// of the window could not be taken, so the next run lists it again.
#include "binding.hpp"
#include "clock.hpp"
#include "discovery.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kModule = "my_package.harvest";

void init(py::object self, py::object path_object, py::object provider, py::object sourceName,
          py::object source_dl_layer, py::object dest_dl_layer, py::object HierarchyFlag,
          py::object FNT_ID, py::object FileTemplate, py::object job_run_id, py::object spark1) {
  self.attr("spark") = spark1;
  mp::print(self.attr("get_dbutils")());
  self.attr("job_run_id") = job_run_id;
  self.attr("sourceName") = sourceName;
  self.attr("source_dl_layer") = source_dl_layer;
  self.attr("dest_dl_layer") = dest_dl_layer;
  self.attr("HierarchyFlag") = HierarchyFlag;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("FileTemplate") = FileTemplate;
  self.attr("a") = path_object;
  self.attr("con") = provider;
  py::object reader = mp::bound(kModule, "databasereaders")(provider, FNT_ID, job_run_id);
  // The reader is made with the connection provider, which cannot list
  // folders; the window listing of hierarchy mode is done by this template's
  // path object, handed to the reader here.
  reader.attr("path_lister") = path_object;
  self.attr("dbread") = reader;
  self.attr("discovery_error") = py::none();
  self.attr("discovery_problems") = py::list();
}

py::object landing_root(py::handle self, py::handle paths) {
  py::object layer = self.attr("source_dl_layer");
  std::string template_id = mp::readable(self.attr("FNT_ID"));
  if (paths.is_none())
    mp::raise_lookup_error("the layer folders of template " + template_id +
                           " could not be read, so there is no " + mp::readable(layer) +
                           " folder to list");
  if (!paths.contains(layer))
    mp::raise_lookup_error("no " + mp::readable(layer) + " folder is configured for template " +
                           template_id + " (layer folders: " + mp::readable(paths) + ")");
  return paths[layer];
}

py::object discover(py::handle self, py::object end_date) {
  py::object paths = self.attr("a").attr("func_get_paths")();
  py::object rootpath = landing_root(self, paths);
  self.attr("end_date") = end_date;
  mp::print("File_listing_path", rootpath);
  mp::print(self.attr("end_date"));
  mp::print("hierarchy");
  if (mp::flag_is_set(self.attr("HierarchyFlag")))
    return self.attr("fn_Retrive_list_of_files_hierarchy0")(self.attr("end_date"), rootpath);
  return self.attr("fn_Retrieve_list_of_files_hierarchy1")(rootpath);
}

// A failed discovery returns an empty list like an empty landing folder; the
// run tells them apart by `discovery_error` (None, or the error's message)
// and then keeps the template's pickup time where it was.
py::object fn_Retrieve_list_of_files(py::object self, py::object end_date) {
  self.attr("discovery_error") = py::none();
  self.attr("discovery_problems") = py::list();
  return mp::print_errors_and_return(py::list(), [&]() -> py::object {
    try {
      return discover(self, end_date);
    } catch (py::error_already_set &e) {
      if (e.matches(PyExc_Exception))
        self.attr("discovery_error") = mp::pystr(mp::readable_one_line(e.value()));
      throw;
    } catch (py::builtin_exception &e) {
      self.attr("discovery_error") = mp::pystr(mp::readable_one_line(std::string(e.what())));
      throw;
    }
  });
}

// The files of the window that could be taken go on; what could not be
// taken is reported and keeps the pickup time, so that the next run lists
// those hours again.
py::object fn_Retrive_list_of_files_hierarchy0(py::object self, py::object endate,
                                               py::object rootpath) {
  self.attr("end_date") = endate;
  self.attr("rootpath") = rootpath;
  py::object dbread = self.attr("dbread");
  py::object records =
      dbread.attr("fn_get_hierarchypath")(self.attr("end_date"), self.attr("rootpath"));
  py::list problems(py::getattr(dbread, "listing_problems", py::list()));
  self.attr("discovery_problems") = problems;
  if (!problems.empty())
    self.attr("discovery_error") =
        mp::pystr((problems.size() == 1 ? std::string("1 entry or folder")
                                        : std::to_string(problems.size()) + " entries or folders") +
                  " under " + mp::readable(rootpath) + " could not be picked up for template " +
                  mp::readable(self.attr("FNT_ID")) +
                  ", so the last pickup time is kept and the next run lists them again");
  return records;
}

// ---- flat listing ----------------------------------------------------------

// The file records of the listed entries of the template, in order, leaving
// out an entry that cannot be used: a link whose target is gone, a file
// removed since the listing, a name the database cannot hold. Those are
// reported to the run.
py::list flat_records(const std::vector<py::object> &listed, py::list problems) {
  // Only the leading scheme goes: "dbfs:" or a colon inside a file name is
  // part of the name.
  std::vector<std::string> file_paths, locals;
  for (const py::object &entry : listed) {
    file_paths.push_back(mp::without_dbfs_scheme(mp::text_of(entry.attr("path"))));
    locals.push_back(mp::rooted_path(file_paths.back()));
  }
  std::vector<mp::LandedEntry> landed = mp::inspect_landed_entries(locals);
  py::list records;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (landed[i].kind != mp::LandedEntry::Kind::usable) {
      mp::report_discovery_problem(problems, locals[i], landed[i].problem);
      continue;
    }
    py::dict record;
    record["CreatedTime"] =
        mp::pystr(mp::format_local(landed[i].status_change, mp::kTimestampFormat));
    record["FileName"] = listed[i].attr("name");
    record["FilePath"] = mp::pystr(file_paths[i]);
    records.append(record);
  }
  return records;
}

py::list fn_Retrieve_list_of_files_hierarchy1(py::object self, py::object rootpath) {
  py::object dbutils = self.attr("get_dbutils")();
  mp::print("root path is", rootpath);
  mp::print("executing dbutils comand");
  py::object listing = dbutils.attr("fs").attr("ls")(rootpath);
  mp::print("done executing dbutils comand");
  mp::print("filelist is", listing);
  py::object file_template = self.attr("FileTemplate");
  mp::print("file template is", file_template);
  py::list problems;
  self.attr("discovery_problems") = problems;
  std::vector<py::object> of_template;
  for (py::handle entry : listing)
    if (py::bool_(entry.attr("name").attr("startswith")(file_template)))
      of_template.push_back(py::reinterpret_borrow<py::object>(entry));
  py::list records = flat_records(of_template, problems);
  mp::print("lst with time and path", records);
  return records;
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The files that have landed for one file-name template.

Flat templates: one listing of the landing folder, every entry whose name
starts with the template's prefix. Hierarchy templates (HierarchyFlag
"True"): the hour folders of the landing folder over the window from the
template's last pickup time to the end date, through the metadata reader and
the path object. A failed discovery gives an empty list like an empty
landing folder; `discovery_error` tells them apart.

Attributes:
    a: the path object (Dtbaseconnect).
    con: the connection provider.
    dbread: the metadata reader (databasereaders) that reads the last
        pickup time; its path_lister is the path object.
    discovery_error: None, or why the last fn_Retrieve_list_of_files must
        not advance the pickup time: the error that made it give an empty
        list, or (hierarchy mode) that entries or folders could not be taken.
    discovery_problems: the entries the last fn_Retrieve_list_of_files
        skipped or could not take, as {"step", "item", "message"} records
        (item readable, non-UTF-8 bytes escaped).
    spark, sourceName, source_dl_layer, dest_dl_layer, HierarchyFlag,
    FNT_ID, FileTemplate, job_run_id: as given to the constructor.)doc";

constexpr const char *kInitDoc = R"doc(Keeps the template's settings and makes its metadata reader.

Prints the workspace services (get_dbutils).

Args:
    dbcon: the path object (Dtbaseconnect); kept as `a`.
    con: the connection provider (DBconnection).
    sourceName: the source system's name.
    source_dl_layer: the layer whose folder is listed ("Landing").
    dest_dl_layer: the destination layer ("Bronze").
    HierarchyFlag: "True" (exactly) for an hour-partitioned template.
    FNT_ID: the template's number.
    FileTemplate: the prefix of the template's file names.
    job_run_id: the run's job identifier.
    spark1: the Spark session; kept as `spark`.

Raises:
    Exception: no workspace services, or the reader's connection could not
        be opened, with its own error.)doc";

constexpr const char *kRetrieveListDoc =
    R"doc(The files that have landed for the template up to the end date.

Takes the landing folder (source_dl_layer) from the path object's layer
folders, keeps end_date as an attribute, and lists flat or by hierarchy. A
failure is printed and kept in `discovery_error`, and gives an empty list.

Args:
    end_date: the end of the window, "%Y-%m-%d %H:00:00" of the run (used
        by hierarchy templates).

Returns:
    A list of file records: dicts with "CreatedTime", "FileName" and
    "FilePath"; empty when nothing landed or discovery failed.)doc";

constexpr const char *kHierarchy0Doc =
    R"doc(The files of a hierarchy template: the hour folders since the last pickup.

Keeps endate and rootpath as the attributes end_date and rootpath and asks
the metadata reader (dbread.fn_get_hierarchypath). An hour without
deliveries gives no files; what the listing could not take (a folder that
cannot be listed, an entry that cannot be recorded) is kept in
`discovery_problems` and summed up in `discovery_error`, while the rest of
the window is returned.

Args:
    endate: the end of the window.
    rootpath: the template's landing folder.

Returns:
    The file records of the window.

Raises:
    LookupError: the template has no last pickup time, or the landing folder
        does not exist.
    Exception: what the listing raises.)doc";

constexpr const char *kHierarchy1Doc =
    R"doc(The files of a flat template: one listing of the landing folder.

Keeps every entry whose name starts with FileTemplate. Prints the listing.

Args:
    rootpath: the template's landing folder, as dbutils names it.

Returns:
    A list of file records: "CreatedTime" (the status-change time, local
    "%Y-%m-%d %H:%M:%S"), "FileName" (the entry's name) and "FilePath" (the
    listed path without "dbfs:").

Raises:
    OSError: a listed file's time cannot be read.
    Exception: the listing fails, with its own error.)doc";

PYBIND11_MODULE(harvest, m) {
  m.doc() = "Discovery of the files that have landed for a file-name template.";
  mp::bind_class(m, "my_package.registry", "databasereaders");
  py::object cls = mp::new_class(m, "RetriveListofFiles", kClassDoc);
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbcon"), py::arg("con"),
                 py::arg("sourceName"), py::arg("source_dl_layer"), py::arg("dest_dl_layer"),
                 py::arg("HierarchyFlag"), py::arg("FNT_ID"), py::arg("FileTemplate"),
                 py::arg("job_run_id"), py::arg("spark1"));
  mp::def_get_dbutils(cls, "the landing folder is listed with");
  mp::def_method(cls, "fn_Retrieve_list_of_files", &fn_Retrieve_list_of_files,
                 py::doc(kRetrieveListDoc), py::arg("end_date"));
  mp::def_method(cls, "fn_Retrive_list_of_files_hierarchy0", &fn_Retrive_list_of_files_hierarchy0,
                 py::doc(kHierarchy0Doc), py::arg("endate"), py::arg("rootpath"));
  mp::def_method(cls, "fn_Retrieve_list_of_files_hierarchy1", &fn_Retrieve_list_of_files_hierarchy1,
                 py::doc(kHierarchy1Doc), py::arg("rootpath"));
}
