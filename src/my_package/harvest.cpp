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
#include "mpcore.hpp"

#include <optional>
#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kModule = "my_package.harvest";

void init(py::object self, py::object dbcon, py::object con, py::object sourceName,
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
  self.attr("a") = dbcon;
  self.attr("con") = con;
  py::object reader = mp::bound(kModule, "databasereaders")(con, FNT_ID, job_run_id);
  // The reader is made with the connection provider, which cannot list
  // folders; the window listing of hierarchy mode is done by this template's
  // path object, handed to the reader here.
  reader.attr("path_lister") = dbcon;
  self.attr("dbread") = reader;
  self.attr("discovery_error") = py::none();
  self.attr("discovery_problems") = py::list();
}

py::object get_dbutils(py::object self) {
  return mp::runtime_or_notebook_dbutils(self.attr("spark"));
}

std::string readable(py::handle value) {
  return mp::readable_text(mp::text_of(value));
}

py::object landing_root(py::handle self, py::handle paths) {
  py::object layer = self.attr("source_dl_layer");
  std::string template_id = readable(self.attr("FNT_ID"));
  if (paths.is_none())
    mp::raise_lookup_error("the layer folders of template " + template_id +
                           " could not be read, so there is no " + readable(layer) +
                           " folder to list");
  if (!paths.contains(layer))
    mp::raise_lookup_error("no " + readable(layer) + " folder is configured for template " +
                           template_id + " (layer folders: " + readable(paths) + ")");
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
        self.attr("discovery_error") = mp::pystr(readable(e.value()));
      throw;
    } catch (py::builtin_exception &e) {
      self.attr("discovery_error") = mp::pystr(mp::readable_text(e.what()));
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
                  " under " + readable(rootpath) + " could not be picked up for template " +
                  readable(self.attr("FNT_ID")) +
                  ", so the last pickup time is kept and the next run lists them again");
  return records;
}

// ---- flat listing ----------------------------------------------------------

// The file record of a listed entry of the template, or nothing when the
// entry cannot be used: a link whose target is gone, a file removed since the
// listing, a name the database cannot hold. Those are reported to the run.
std::optional<py::dict> flat_record(py::handle entry, py::list problems) {
  // Only the leading scheme goes: "dbfs:" or a colon inside a file name is
  // part of the name.
  std::string file_path = mp::without_dbfs_scheme(mp::text_of(entry.attr("path")));
  std::string local = mp::rooted_path(file_path);
  mp::LandedEntry landed = mp::inspect_landed_entry(local);
  if (landed.kind != mp::LandedEntry::Kind::usable) {
    mp::report_discovery_problem(problems, local, landed.problem);
    return std::nullopt;
  }
  py::dict record;
  record["CreatedTime"] = mp::pystr(mp::format_local(landed.status_change, mp::kTimestampFormat));
  record["FileName"] = entry.attr("name");
  record["FilePath"] = mp::pystr(file_path);
  return record;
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
  py::list records;
  for (py::handle entry : listing) {
    if (!py::bool_(entry.attr("name").attr("startswith")(file_template)))
      continue;
    if (std::optional<py::dict> record = flat_record(entry, problems))
      records.append(*record);
  }
  mp::print("lst with time and path", records);
  return records;
}

} // namespace

PYBIND11_MODULE(harvest, m) {
  m.doc() = "Discovery of the files that have landed for a file-name template.";
  mp::bind_class(m, "my_package.registry", "databasereaders");
  py::object cls = mp::new_class(m, "RetriveListofFiles");
  mp::def_method(cls, "__init__", &init, py::arg("dbcon"), py::arg("con"), py::arg("sourceName"),
                 py::arg("source_dl_layer"), py::arg("dest_dl_layer"), py::arg("HierarchyFlag"),
                 py::arg("FNT_ID"), py::arg("FileTemplate"), py::arg("job_run_id"),
                 py::arg("spark1"));
  mp::def_method(cls, "get_dbutils", &get_dbutils);
  mp::def_method(cls, "fn_Retrieve_list_of_files", &fn_Retrieve_list_of_files, py::arg("end_date"));
  mp::def_method(cls, "fn_Retrive_list_of_files_hierarchy0", &fn_Retrive_list_of_files_hierarchy0,
                 py::arg("endate"), py::arg("rootpath"));
  mp::def_method(cls, "fn_Retrieve_list_of_files_hierarchy1", &fn_Retrieve_list_of_files_hierarchy1,
                 py::arg("rootpath"));
}
