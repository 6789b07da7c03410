// Dtbaseconnect: the path utilities of one file-name template.
//
// Resolves the template's layer folders (Landing, Success, Error, Suspense)
// from the metadata database, reads its file type and batch size, computes
// where a processed file goes (layer folder + hourly date partition + name),
// and lists date-partitioned landing folders over a time window.
#include "clock.hpp"
#include "datetimes.hpp"
#include "discovery.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "jdbc.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "pyclass.hpp"
#include "reuse.hpp"
#include "sql.hpp"
#include "text.hpp"
#include "unpacking.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kVolumesPath = "/Volumes/";
constexpr const char *kSourceSystemPlaceholder = "{sourcesystem}";
constexpr const char *kLandingKey = "Landing";

// Layer keys of the path mapping and the columns of the layer-path select.
constexpr std::array<std::pair<const char *, const char *>, 4> kLayerColumns{{
    {"Landing", "Landing_Path"},
    {"Success", "Success_File_Path"},
    {"Error", "Error_File_Path"},
    {"Suspense", "Suspense_File_Path"},
}};

// The layer column of the layer-path select (its "select *" reads both tables).
constexpr const char *kLayerNameColumn = "Dl_Layer_Name";

std::string text_value(py::handle value, const std::string &what) {
  if (!py::isinstance<py::str>(value))
    throw py::type_error(what + " must be text, not " + mp::repr_of(value));
  return mp::utf8(value);
}

// ---- construction and small utilities --------------------------------------

void init(py::object self, py::object provider, py::object sourceName, py::object source_dl_layer,
          py::object dest_dl_layer, py::object FNT_ID, py::object FileTemplate,
          py::object job_run_id, py::object HierarchyFlag, py::object spark, py::object IOTFlag) {
  self.attr("dbcon") = provider;
  self.attr("spark") = spark;
  self.attr("con") = mp::open_connection(provider);
  self.attr("sourceName") = sourceName;
  self.attr("source_dl_layer") = source_dl_layer;
  self.attr("dest_dl_layer") = dest_dl_layer;
  self.attr("FNT_ID") = FNT_ID;
  self.attr("FileTemplate") = FileTemplate;
  self.attr("job_run_id") = job_run_id;
  self.attr("HierarchyFlag") = HierarchyFlag;
  mp::print("Pathkit File");
  self.attr("IOTFlag") = IOTFlag;
  self.attr("layer_rows") = py::list();
}

py::dict cleanNullTerms(py::object, py::object d) {
  py::dict kept;
  for (py::handle item : d.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!pair[1].is_none())
      kept[pair[0]] = pair[1];
  }
  return kept;
}

// ---- layer folders ---------------------------------------------------------

std::string layer_paths_select(py::handle self) {
  return std::string("select * from T_MST_file_path fp inner join T_mst_dl_layer la on "
                     "la.PK_Dl_Layer_Id=fp.fk_dl_layer_id  \n"
                     "where la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer "
                     "where Dl_Layer_Name=") +
         mp::sql_literal(self.attr("source_dl_layer")) +
         ") or la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer where "
         "Dl_Layer_Name=" +
         mp::sql_literal(self.attr("dest_dl_layer")) + ")";
}

// The folders of both layers merged row by row: a row's non-NULL columns
// overwrite what earlier rows gave, its NULL columns keep it. Each row's
// layer and folders are kept in `layer_rows`, so that fn_check_layer_folders
// can name the row a folder came from, and find a layer given twice.
py::dict merged_layer_paths(py::handle self) {
  mp::Query query = mp::run_query(self.attr("con"), layer_paths_select(self));
  py::dict merged;
  py::list layer_rows;
  self.attr("layer_rows") = layer_rows;
  while (mp::next_row(query.rows)) {
    py::dict row;
    for (const auto &[key, column] : kLayerColumns)
      row[key] = mp::get_string(query.rows, column);
    py::object cleaned = self.attr("cleanNullTerms")(row);
    merged.attr("update")(cleaned);
    layer_rows.append(py::make_tuple(mp::get_string(query.rows, kLayerNameColumn), cleaned));
    mp::print("paths:", merged);
  }
  return merged;
}

// "/Volumes/" + stored path (source system filled in) + the key's folders.
std::string resolved_layer_path(py::handle self, py::handle key, py::handle stored) {
  std::string replaced =
      mp::replace_all(text_value(stored, "the stored folder of layer " + mp::repr_of(key)),
                      kSourceSystemPlaceholder, text_value(self.attr("sourceName"), "sourceName"));
  bool landing = py::str(kLandingKey).equal(key);
  if (landing && mp::flag_is_set(self.attr("IOTFlag"))) {
    // The folder name comes first in the path, the reverse of the pair's order.
    std::vector<py::object> iot = mp::unpack(self.attr("fn_iotfolder")(), 2);
    return kVolumesPath + replaced + "/" + text_value(iot[1], "the IoT folder name") + "/" +
           text_value(iot[0], "the IoT partition name");
  }
  if (!landing)
    return kVolumesPath + replaced + "/" + text_value(self.attr("FileTemplate"), "FileTemplate");
  return kVolumesPath + replaced;
}

py::object func_get_paths(py::object self) {
  return mp::print_errors_and_return(py::none(), [&]() -> py::object {
    py::dict merged = merged_layer_paths(self);
    py::dict resolved;
    for (const auto &[key, stored] : merged)
      resolved[key] = mp::pystr(resolved_layer_path(self, key, stored));
    return resolved;
  });
}

// ---- checks of the layer folders ----------------------------------------------
//
// A folder that resolves into landing would have files "moved" into the
// place they are discovered from, and one outside the template's catalog
// would scatter its files where no one looks; two rows for one layer leave
// the folders to the order the database returns them in. All are refused
// before any file is registered.

std::string template_label(py::handle self) {
  return "template " + mp::readable(self.attr("FNT_ID"));
}

// A path with "." and ".." resolved by its text alone (nothing is looked up).
std::string resolved_text(const std::string &path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  return normal.size() > 1 ? mp::without_trailing_slashes(normal) : normal;
}

bool is_within(const std::string &path, const std::string &folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The catalog folder (/Volumes/<catalog>) a resolved path lies in; empty when
// it lies outside /Volumes or names no catalog.
std::string catalog_folder(const std::string &resolved) {
  std::string volumes = mp::without_trailing_slashes(kVolumesPath);
  if (!is_within(resolved, volumes) || resolved.size() <= volumes.size() + 1)
    return "";
  size_t end = resolved.find('/', volumes.size() + 1);
  return resolved.substr(0, end);
}

// Which layer's row gave a folder: the last row that had it.
std::string source_row(py::handle self, const char *key) {
  std::string layer;
  for (py::handle row : py::list(py::getattr(self, "layer_rows", py::list()))) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(row);
    if (pair[1].contains(key))
      layer = mp::readable(pair[0]);
  }
  return layer.empty() ? "" : " (from the row of layer " + layer + " in T_MST_file_path)";
}

void require_one_row_per_layer(py::handle self) {
  py::dict rows_of_layer;
  for (py::handle row : py::list(py::getattr(self, "layer_rows", py::list()))) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(row);
    py::object layer = pair[0];
    if (!rows_of_layer.contains(layer))
      rows_of_layer[layer] = py::list();
    rows_of_layer[layer].cast<py::list>().append(pair[1]);
  }
  for (const auto &[layer, rows] : rows_of_layer)
    if (py::len(rows) > 1)
      throw py::value_error(template_label(self) + ": the layer " + mp::readable(layer) + " has " +
                            std::to_string(py::len(rows)) + " rows in T_MST_file_path (" +
                            mp::readable(py::repr(rows)) +
                            "); a layer needs exactly one, or its folders depend on the order "
                            "the database returns them in");
}

std::string folder_of(py::handle path, const char *key) {
  return text_value(path[key], std::string("the ") + key + " folder");
}

void fn_check_layer_folders(py::object self, py::object path) {
  require_one_row_per_layer(self);
  std::string landing = resolved_text(folder_of(path, kLandingKey));
  std::string catalog = catalog_folder(landing);
  if (catalog.empty())
    throw py::value_error(template_label(self) + ": its Landing folder " +
                          mp::readable(path[kLandingKey]) + source_row(self, kLandingKey) +
                          " resolves to " + mp::readable_text(landing) +
                          ", which is not in a catalog under " + kVolumesPath);
  // A folder the mapping lacks is the run's to refuse (it requires all three
  // before this check); here each one given is checked.
  for (const char *key : mp::kRoutingFolders) {
    if (!path.contains(key))
      continue;
    std::string folder = resolved_text(folder_of(path, key));
    std::string why;
    if (is_within(folder, landing))
      why = "into its landing folder " + mp::readable_text(landing);
    else if (!is_within(folder, catalog))
      why =
          "to " + mp::readable_text(folder) + ", outside its catalog " + mp::readable_text(catalog);
    if (!why.empty())
      throw py::value_error(template_label(self) + ": its " + key + " folder " +
                            mp::readable(path[key]) + source_row(self, key) + " resolves " + why);
  }
}

py::tuple fn_iotfolder(py::object self) {
  std::string text = "select IOT_partition_name,IOT_folder_name from T_mst_file_standard_Schema "
                     "where IS_IOT=" +
                     mp::sql_literal(self.attr("IOTFlag")) +
                     " and FNT_Id=" + mp::sql_literal(self.attr("FNT_ID"));
  mp::print(text);
  mp::Query query = mp::run_query(self.attr("con"), text);
  mp::print(query.rows);
  std::optional<std::pair<py::object, py::object>> pair;
  while (mp::next_row(query.rows)) {
    py::object partition = mp::get_string(query.rows, "IOT_partition_name");
    py::object folder = mp::get_string(query.rows, "IOT_folder_name");
    pair = {partition, folder};
  }
  mp::close(query.statement);
  if (!pair)
    mp::raise_lookup_error("no IoT folder is configured for template " +
                           mp::readable(self.attr("FNT_ID")) + " (IS_IOT '" +
                           mp::readable(self.attr("IOTFlag")) + "') in T_mst_file_standard_Schema");
  return py::make_tuple(pair->first, pair->second);
}

// ---- file parameters -------------------------------------------------------

py::dict read_file_params(py::handle self, py::handle FNT_ID);

// A run that reuses the file parameters (IntakeRun.reuse_file_params) reads
// them once per template; each caller gets its own copy of the record.
py::dict fn_get_file_params(py::object self, py::object FNT_ID) {
  py::object memo = mp::reuse_memo(mp::Reuse::file_params);
  if (memo.is_none())
    return read_file_params(self, FNT_ID);
  if (!memo.contains(FNT_ID))
    memo[FNT_ID] = read_file_params(self, FNT_ID);
  return py::dict(memo[FNT_ID]);
}

py::dict read_file_params(py::handle self, py::handle FNT_ID) {
  // The join condition goes on a line of its own. The line break is sent
  // without a continuation backslash: SQL Server reads a backslash outside a
  // literal as a currency sign.
  std::string text =
      "select typ.file_type ,fnt.batch_size from t_META_file_standard_Schema fnt "
      "inner join T_mst_file_type typ on \n" +
      std::string(10, ' ') +
      "fnt.fk_file_type_id=typ.pk_file_type_id  where FNT_ID=" + mp::sql_literal(FNT_ID);
  mp::Query query = mp::run_query(self.attr("con"), text);
  std::optional<py::dict> params;
  while (mp::next_row(query.rows)) {
    py::dict record;
    record["File_Type"] = mp::get_string(query.rows, "File_Type");
    record["Batch_Size"] = mp::get_int(query.rows, "Batch_Size");
    params = record;
  }
  mp::close(query.statement);
  if (!params)
    mp::raise_lookup_error("no file type and batch size are configured for template " +
                           mp::readable(FNT_ID) + " in t_META_file_standard_Schema");
  return *params;
}

// ---- listing of date-partitioned landing folders ---------------------------
//
// Nothing found in landing may be lost without a word. Only an hour folder
// that does not exist (an hour without deliveries) is passed over quietly;
// every other folder that cannot be listed, and every entry that cannot be
// recorded, is reported in the object's `listing_problems` (reset at each
// call) while the rest of the window is listed. The caller keeps the
// template's pickup time when there are problems, so the same hours are
// listed again by the next run; files already processed have left landing by
// then and are not taken twice.

bool is_folder(py::handle entry) {
  return py::bool_(entry.attr("isDir")());
}

std::string local_folder(py::handle listed) {
  return mp::local_folder_of_listed(mp::text_of(listed));
}

// Whether a listing error says that the folder is not there (the platform's
// java.io.FileNotFoundException), and the folder is indeed absent from the
// file system: only then is it "no deliveries".
bool folder_is_absent(py::error_already_set &error, const std::string &local_folder) {
  return mp::is_missing_file_error(error.value()) && mp::is_gone(local_folder);
}

// The recursive listing of one call: file paths in order, problems reported.
class FolderWalk {
public:
  FolderWalk(py::handle dbutils, py::list problems) : dbutils_(dbutils), problems_(problems) {}

  // Paths of all files under `ls_path`, depth first: the folder's own files,
  // then those of its sub-folders in listing order. An entry naming the
  // folder itself is not listed again. A failure to list `ls_path` itself
  // propagates; a sub-folder that cannot be listed is reported and skipped.
  std::vector<py::object> files_under(py::handle ls_path, int depth = 0) {
    mp::print("ls path is", mp::readable_str(ls_path));
    py::object listing = dbutils_.attr("fs").attr("ls")(ls_path);
    mp::print("dir path is", listing);
    std::vector<py::object> files;
    std::vector<py::object> nested;
    for (py::handle entry : listing) {
      py::object entry_path = entry.attr("path");
      if (!is_folder(entry)) {
        files.push_back(entry_path);
      } else if (!entry_path.equal(ls_path)) {
        std::vector<py::object> below = sub_folder_files(entry_path, depth + 1);
        nested.insert(nested.end(), below.begin(), below.end());
      }
    }
    files.insert(files.end(), nested.begin(), nested.end());
    return files;
  }

private:
  std::vector<py::object> sub_folder_files(py::handle folder, int depth) {
    std::string local = local_folder(folder);
    if (depth > mp::kMaxListingDepth) {
      mp::report_discovery_problem(problems_, local,
                                   "the folder lies more than " +
                                       std::to_string(mp::kMaxListingDepth) +
                                       " folders deep, so it was not listed");
      return {};
    }
    // A link in landing is never followed: it could lead outside the volume
    // or back to a folder above it.
    if (mp::is_symbolic_link(local)) {
      mp::report_discovery_problem(problems_, local,
                                   "it is a symbolic link to a folder; links in landing are "
                                   "not followed");
      return {};
    }
    try {
      return files_under(folder, depth);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      if (folder_is_absent(e, local))
        mp::print_skipped(local, "the folder was removed after its parent was listed");
      else
        mp::report_discovery_problem(
            problems_, local, "the folder cannot be listed: " + mp::readable_one_line(e.value()));
      return {};
    }
  }

  py::handle dbutils_;
  py::list problems_;
};

// The file records of the listed paths, in order. The time of each is read
// from the entry itself. A file that is gone by then (its folder is still
// there) can no longer be picked up and is passed over with a printed line;
// an entry that cannot be recorded is reported.
py::list records_of(const std::vector<py::object> &paths, py::list problems) {
  std::vector<std::string> texts, locals;
  for (const py::object &listed : paths) {
    texts.push_back(mp::text_of(listed));
    locals.push_back(mp::local_path_of_listed(texts.back()));
  }
  std::vector<mp::LandedEntry> entries = mp::inspect_landed_entries(locals);
  py::list records;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string &text = texts[i], &local = locals[i];
    const mp::LandedEntry &entry = entries[i];
    switch (entry.kind) {
    case mp::LandedEntry::Kind::usable: {
      py::dict record;
      record["CreatedTime"] =
          mp::pystr(mp::format_local(entry.status_change, mp::kTimestampFormat));
      record["FileName"] = mp::pystr(mp::last_component(text));
      record["FilePath"] = mp::pystr(local);
      records.append(record);
      break;
    }
    case mp::LandedEntry::Kind::gone:
      mp::print_skipped(local, entry.problem);
      break;
    case mp::LandedEntry::Kind::unusable:
      mp::report_discovery_problem(problems, local, entry.problem);
      break;
    }
  }
  return records;
}

py::list list_hour_folders(FolderWalk &walk, py::list problems, py::handle path, py::handle start,
                           py::handle end) {
  mp::DateTime from = mp::read_datetime(start);
  mp::DateTime to = mp::read_datetime(end);
  std::vector<mp::DateTime> points = mp::hour_points(from, to);
  if (points.empty())
    throw py::value_error("the time window from " + mp::datetime_text(from) + " to " +
                          mp::datetime_text(to) + " under " + mp::readable(path) +
                          " has no hour: its start is later than its end");
  // A missing hour folder means "no deliveries" only inside a landing folder
  // that is there; without it nothing of the window can be seen.
  if (!mp::is_directory(local_folder(path)))
    mp::raise_lookup_error("the landing folder " + mp::readable(path) +
                           " does not exist, so no hour of the window can be listed");

  py::list records;
  for (const mp::DateTime &point : points) {
    py::str full_path = mp::pystr(mp::text_of(path) + "/" + mp::hour_partition(point));
    mp::print(mp::readable_str(full_path));
    std::vector<py::object> found;
    try {
      found = walk.files_under(full_path);
    } catch (py::error_already_set &e) {
      if (!e.matches(PyExc_Exception))
        throw;
      std::string local = local_folder(full_path);
      if (folder_is_absent(e, local)) {
        mp::print(mp::readable_one_line(e.value())); // an hour without deliveries
        continue;
      }
      mp::report_discovery_problem(
          problems, local, "the hour folder cannot be listed: " + mp::readable_one_line(e.value()));
      continue;
    }
    for (py::handle record : records_of(found, problems))
      records.append(record);
  }
  return records;
}

py::list fn_get_list_of_paths(py::object self, py::object path, py::object start, py::object end) {
  py::list problems;
  self.attr("listing_problems") = problems;
  py::object dbutils = self.attr("get_dbutils")();
  FolderWalk walk(dbutils, problems);
  if (start.is_none())
    return records_of(walk.files_under(path), problems);
  return list_hour_folders(walk, problems, path, start, end);
}

// ---- target paths ----------------------------------------------------------

py::str fn_put_datepartition(py::object) {
  return mp::pystr("/" + mp::hour_partition(mp::local_datetime(mp::now_epoch())) + "/");
}

py::tuple fn_get_src_dest_path(py::object self, py::object srcpath, py::object destPath,
                               py::object /*file_id*/, py::object filename) {
  py::object partition = self.attr("fn_put_datepartition")();
  mp::print("hie_folder is", partition);
  py::object destination;
  if (mp::flag_is_set(self.attr("HierarchyFlag"))) {
    mp::print("path parts are", destPath, self.attr("FileTemplate"), partition, filename);
    mp::print("src", srcpath);
    destination = destPath + partition + filename;
    mp::print("dest", destination);
  } else {
    destination = destPath + partition + filename;
  }
  mp::print("src and dest are", srcpath, destination);
  return py::make_tuple(srcpath, destination);
}

// Template 0 always goes to Suspense (the number zero in any numeric form; a
// text "0" is not a number); every other file goes by its validation status.
const char *outcome_label(py::handle fnt_id, py::handle validation_status) {
  const char *label =
      py::bool_(py::reinterpret_borrow<py::object>(validation_status)) ? "Success" : "Error";
  return fnt_id.equal(py::int_(0)) ? "Suspense" : label;
}

py::tuple fn_calculate_file_path(py::object self, py::object fnt_id, py::object filename,
                                 py::object validation_status, py::object file_id,
                                 py::object reqpath, py::object srcpath) {
  mp::print("filename is ", filename);
  self.attr("filename") = filename;
  self.attr("srcpath") = srcpath;
  mp::print("validation status is", validation_status);
  py::str label(outcome_label(fnt_id, validation_status));
  py::object folder = reqpath[label];
  std::vector<py::object> paths =
      mp::unpack(self.attr("fn_get_src_dest_path")(self.attr("srcpath"), folder, file_id,
                                                   self.attr("filename")),
                 2);
  py::object source = paths[0][py::slice(py::int_(1), py::none(), py::none())];
  return py::make_tuple(source, paths[1], label);
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = R"doc(The path utilities of one file-name template.

Resolves the template's layer folders (Landing, Success, Error, Suspense)
from the metadata database, reads its file type and batch size, computes
where a processed file goes (layer folder, hourly date partition
"/YYYY/MM/DD/HH/", name) and lists date-partitioned landing folders over a
time window. It opens its own connection when it is made.

Class attributes (for reading; the folder rules use these fixed values,
and changing them changes no path):
    VOLUMES_PATH: "/Volumes/", put before every stored layer folder.
    SOURCE_SYSTEM_PLACEHOLDER: "{sourcesystem}", the part of a stored layer
        folder that the source system's name replaces.

Attributes:
    dbcon: the connection provider.
    con: the JDBC connection the object's statements use.
    spark: the Spark session.
    sourceName, source_dl_layer, dest_dl_layer, FNT_ID, FileTemplate,
    job_run_id, HierarchyFlag, IOTFlag: as given to the constructor.
    layer_rows: the rows the last func_get_paths read, as pairs of the
        row's layer name and its non-NULL folders (for fn_check_layer_folders).)doc";

constexpr const char *kInitDoc =
    R"doc(Keeps the template's settings and opens the object's connection.

Prints "Pathkit File".

Args:
    dbasecon: the connection provider (DBconnection); kept as `dbcon`.
    sourceName: the source system's name, put in place of "{sourcesystem}".
    source_dl_layer: the layer the files come from ("Landing").
    dest_dl_layer: the layer they go to ("Bronze").
    FNT_ID: the template's number.
    FileTemplate: the template's file-name prefix; the last folder of its
        Success, Error and Suspense folders.
    job_run_id: the run's job identifier.
    HierarchyFlag: "True" (exactly) for an hour-partitioned template.
    spark: the Spark session.
    IOTFlag: "True" (exactly) when the landing folder has an IoT folder and
        partition below it.

Raises:
    Exception: the connection could not be opened, with its own error.)doc";

constexpr const char *kCleanNullTermsDoc = R"doc(The entries of a mapping whose value is not None.

Args:
    d: a mapping (anything with items()).

Returns:
    A new dict of the entries of d, in their order, without those whose
    value is None.)doc";

constexpr const char *kGetPathsDoc = R"doc(The layer-path mapping of the template.

Reads the folders of the source and destination layers from
T_MST_file_path (row by row: a later row's non-NULL columns overwrite,
its NULL columns keep what earlier rows gave) and resolves each: "/Volumes/"
+ the stored folder with "{sourcesystem}" replaced by sourceName; the
Landing folder, when IOTFlag is "True", + "/<IoT folder>/<IoT partition>"
(fn_iotfolder); every other folder + "/" + FileTemplate. Prints the merged
folders after each row.

Returns:
    A dict from "Landing", "Success", "Error" and "Suspense" (those that
    are configured) to full folder paths, or None when the folders could
    not be read or resolved (the error is printed).)doc";

constexpr const char *kIotFolderDoc = R"doc(The IoT partition and folder names of the template.

Reads T_mst_file_standard_Schema for the template's FNT_ID and its IOTFlag
as IS_IOT; of several rows the last counts. Prints the statement and the
result set. The read is sent again after a transient database error (as
DBconnection's retry settings say), and its statement is closed.

Returns:
    (partition name, folder name), in that order; the Landing folder puts
    the folder name first.

Raises:
    LookupError: no IoT folder is configured for the template.)doc";

constexpr const char *kGetListOfPathsDoc =
    R"doc(The file records of the files below a folder, all or over a time window.

Without a start, every file below `path`, depth first (a folder's own files,
then those of its sub-folders, in listing order). With a start, the hour
folders "<path>/YYYY/MM/DD/HH" from start to end, one hour apart (start
first; end when it falls on an hour), and the files below each: an hour
folder that does not exist (an hour without deliveries) has its error
printed and is skipped, and a file removed after its folder was listed is
left out. Any other folder that cannot be listed, and any entry that cannot
be recorded, is reported in the object's `listing_problems` (a list of
{"step", "item", "message"} dicts, reset at each call) while the rest is listed; a
window in which every hour folder is absent gives [].

Args:
    path: the folder to list, as dbutils names it.
    start: None, or the start of the window: a text "%Y-%m-%d %H:%M:%S"
        (a fraction of the second, a "T" separator or the date alone are
        also read) or a datetime or date, in local wall-clock time.
    end: the end of the window, read as start is; unused without a start.

Returns:
    A list of file records: dicts with "CreatedTime" (the file's
    status-change time, local "%Y-%m-%d %H:%M:%S"), "FileName" and
    "FilePath" (the local path: "dbfs:" paths under "/dbfs", volume paths
    under "/Volumes").

Raises:
    LookupError: over a window, the folder `path` itself does not exist
        (then no hour of the window can be seen).
    ValueError: a start or end text that is not a date-time, or a start
        later than the end.
    TypeError: a start or end that is neither text nor a datetime or date.
    OSError: a listed file's time cannot be read (over a window: for a
        reason other than the file being gone).
    Exception: without a start, a listing that fails, with its own error.)doc";

constexpr const char *kPutDatePartitionDoc =
    R"doc(The hourly date partition of the current local time.

Returns:
    "/YYYY/MM/DD/HH/", the year at least four digits, the others two.)doc";

constexpr const char *kGetFileParamsDoc = R"doc(The file type and batch size of a template.

Reads t_META_file_standard_Schema joined with T_mst_file_type; of several
rows the last counts.

Args:
    FNT_ID: the template's number.

Returns:
    {"File_Type": the file type text (such as "csv"), "Batch_Size": int}.

Raises:
    LookupError: no file type and batch size are configured for it.)doc";

constexpr const char *kCalculateFilePathDoc =
    R"doc(The source path, destination path and routing result of one file.

The result is "Suspense" for template 0 (the number zero in any numeric
form; the text "0" is not a number), otherwise "Success" when
validation_status is true and "Error" when not. The destination is that
folder of reqpath + the current hourly partition + the file name
(fn_get_src_dest_path). Keeps filename and srcpath as attributes.

Args:
    fnt_id: the file's template number ("FK_FNT_Id").
    filename: the file's name.
    validation_status: the file's overall validation result (its truth
        counts).
    file_id: the file's log identifier ("PK_file_id").
    reqpath: the layer-path mapping.
    srcpath: the file's stored path ("FilePath").

Returns:
    (source path without its first character, destination path, result).

Raises:
    KeyError: reqpath has no folder for the result.
    ValueError: fn_get_src_dest_path did not give exactly two values.)doc";

constexpr const char *kGetSrcDestPathDoc =
    R"doc(The source and destination path of a file in a layer folder.

The destination is destPath + fn_put_datepartition() + filename. Prints
the parts.

Args:
    srcpath: the file's path now; returned unchanged.
    destPath: the layer folder the file goes to.
    file_id: the file's log identifier (not used in the path).
    filename: the file's name.

Returns:
    (srcpath, destination path).)doc";

constexpr const char *kCheckLayerFoldersDoc =
    R"doc(Checks the resolved layer folders before any file is registered.

Uses the rows the last func_get_paths read (`layer_rows`: one pair of layer
name and non-NULL folders per row) and the mapping it returned.

Args:
    path: the layer-path mapping from func_get_paths.

Returns:
    None when every folder is fine.

Raises:
    ValueError: naming the template and the row: a layer with more than one
        row in T_MST_file_path; a Landing folder that does not resolve (its
        "." and ".." taken by their text) into a catalog under /Volumes/; a
        Success, Error or Suspense folder that resolves into the landing
        folder, or outside the landing folder's catalog.)doc";

PYBIND11_MODULE(pathkit, m) {
  m.doc() = "Layer folders, file parameters and target paths of a file-name template.";
  py::object cls = mp::new_class(m, "Dtbaseconnect", kClassDoc);
  cls.attr("VOLUMES_PATH") = kVolumesPath;
  cls.attr("SOURCE_SYSTEM_PLACEHOLDER") = kSourceSystemPlaceholder;
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("dbasecon"),
                 py::arg("sourceName"), py::arg("source_dl_layer"), py::arg("dest_dl_layer"),
                 py::arg("FNT_ID"), py::arg("FileTemplate"), py::arg("job_run_id"),
                 py::arg("HierarchyFlag"), py::arg("spark"), py::arg("IOTFlag"));
  mp::def_get_dbutils(cls, "the folders are listed with");
  mp::def_method(cls, "cleanNullTerms", &cleanNullTerms, py::doc(kCleanNullTermsDoc), py::arg("d"));
  mp::def_method(cls, "func_get_paths", &func_get_paths, py::doc(kGetPathsDoc));
  mp::def_method(cls, "fn_check_layer_folders", &fn_check_layer_folders,
                 py::doc(kCheckLayerFoldersDoc), py::arg("path"));
  mp::def_method(cls, "fn_iotfolder", &fn_iotfolder, py::doc(kIotFolderDoc));
  mp::def_method(cls, "fn_get_list_of_paths", &fn_get_list_of_paths, py::doc(kGetListOfPathsDoc),
                 py::arg("path"), py::arg("start"), py::arg("end"));
  mp::def_method(cls, "fn_put_datepartition", &fn_put_datepartition, py::doc(kPutDatePartitionDoc));
  mp::def_method(cls, "fn_get_file_params", &fn_get_file_params, py::doc(kGetFileParamsDoc),
                 py::arg("FNT_ID"));
  mp::def_method(cls, "fn_calculate_file_path", &fn_calculate_file_path,
                 py::doc(kCalculateFilePathDoc), py::arg("fnt_id"), py::arg("filename"),
                 py::arg("validation_status"), py::arg("file_id"), py::arg("reqpath"),
                 py::arg("srcpath"));
  mp::def_method(cls, "fn_get_src_dest_path", &fn_get_src_dest_path, py::doc(kGetSrcDestPathDoc),
                 py::arg("srcpath"), py::arg("destPath"), py::arg("file_id"), py::arg("filename"));
}
