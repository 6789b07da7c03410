// AttributeRetriever: the configured attributes of one landed file.
//
// File facts come from the file system, image facts from Pillow (imported on
// first use), video facts from libavformat in-process (core/media). Every
// operation reads the file afresh from `path`; nothing is cached between
// operations and no file stays open after one returns. Only a run that
// reuses file status (IntakeRun.reuse_file_status) answers size, times and
// type of one file from one status call (core/reuse).
#include "binding.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "media.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "pyclass.hpp"
#include "reuse.hpp"
#include "text.hpp"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace py = pybind11;

namespace {

// Attribute name -> operation of the object, in the configured order.
constexpr const char *kOperations[][2] = {
    {"size", "fn_getSize"},
    {"createdtime", "fn_get_createdTime"},
    {"modifiedtime", "fn_get_modifiedTime"},
    {"filetype", "fn_getType"},
    {"imgresolution", "fn_img_resolution"},
    {"imgclrmode", "fn_img_colormode"},
    {"videoduration", "fn_video_duration"},
    {"videobitrate", "fn_video_bit_rate"},
    {"videodimension", "fn_video_frame_dimension"},
};

// Attributes read by Pillow, and by the package's FFmpeg.
constexpr const char *kImageAttributes[] = {"imgresolution", "imgclrmode"};
constexpr const char *kVideoAttributes[] = {"videoduration", "videobitrate", "videodimension"};

// What to install when Pillow is missing (the wheel's own requirement).
constexpr const char *kPillowRequirement = "Pillow>=9.4.0";

// Keys copied from the mapping record into the row after the value.
constexpr const char *kCopiedKeys[] = {"Value_DataType", "FNT_File_Attribute_Mapping_Id",
                                       "FK_File_Attribute_Id", "Validation_Needed",
                                       "Validation_Type"};

// Reads the local `path` that init derives from the stored path, never `file_path`, so every
// operation needs init to have run; an operation fetches it again on each call.
std::string path_of(py::handle self) {
  return mp::text_of(self.attr(mp::name<"path">()));
}

// The text form of a size pair, e.g. "(640, 480)" or "[1920, 1080]".
std::string pair_text(char open, const std::string &first, const std::string &second, char close) {
  return std::string(1, open) + first + ", " + second + std::string(1, close);
}

// Makes one retriever from the stored path and its mapping records. Names keep record order and
// duplicates, but `datatypes` is a dict, so a name that appears twice keeps the datatype of its
// later record. function_mapper is built last, from kOperations, so only the nine names listed
// there can ever be computed.
void init(py::object self, py::object file_path, py::object attributes) {
  mp::print("attributes are ", attributes);
  self.attr(mp::name<"file_path">()) = file_path;
  py::list names;
  py::dict datatypes;
  for (py::handle record : attributes) {
    // A record without this key or "Value_DataType" raises KeyError here, after `file_path` is
    // already set but before any other attribute, which leaves the object only partly set up.
    py::object name = record[mp::name<"File_Attribute_Name">()];
    names.append(name);
    datatypes[name] = record[mp::name<"Value_DataType">()];
  }
  self.attr(mp::name<"attributes">()) = names;
  self.attr(mp::name<"datatypes">()) = datatypes;
  self.attr(mp::name<"all_attributes">()) = attributes;
  self.attr(mp::name<"path">()) = mp::pystr(mp::local_path_of_stored(mp::text_of(file_path)));
  self.attr(mp::name<"function_mapper">()) = mp::method_table(self, kOperations);
}

// The value of one attribute. An error raised while computing it is noted
// with the attribute's name (as `failed_attribute` on the error), so that the
// run can tell trouble in reading the file from trouble elsewhere, such as a
// mapping record without a key; the error itself propagates unchanged.
py::object attribute_value(py::handle name, py::handle operation) {
  try {
    return operation();
  } catch (py::error_already_set &e) {
    // Only Exception subclasses are noted; BaseException-only errors such as KeyboardInterrupt
    // pass through untouched.
    if (e.matches(PyExc_Exception)) {
      try {
        py::setattr(e.value(), "failed_attribute", name);
      } catch (py::error_already_set &) { // an error that takes no attributes stays un-noted
      }
    }
    // The bare rethrow keeps the original error object and traceback, now carrying
    // `failed_attribute`.
    throw;
  }
}

// The value is computed before any key is copied, so a record that both fails its operation and
// lacks a copied key raises the operation's error, not KeyError.
py::dict attribute_row(py::handle record, py::handle name, py::handle operation) {
  py::dict row;
  row[mp::name<"File_Attribute_Name">()] = name;
  row[mp::name<"File_Attribute_Value">()] = attribute_value(name, operation);
  for (const char *key : kCopiedKeys)
    row[key] = record[key];
  return row;
}

// Walks `all_attributes`, not the name list, so a duplicated mapping record yields two rows and
// runs its operation twice, reading the file afresh each time.
py::list fn_getattributes(py::object self) {
  py::list rows;
  for (py::handle record : self.attr(mp::name<"all_attributes">())) {
    py::object name = record[mp::name<"File_Attribute_Name">()];
    // The mapper is looked up on the object for each record, so a function_mapper replaced on the
    // instance after init is the one used.
    py::object mapper = self.attr(mp::name<"function_mapper">());
    // Names that are not in kOperations, or that differ only in case (such as "Size"), are printed
    // and skipped without a row.
    if (mapper.contains(name)) {
      mp::print("retrieivng ", name);
      rows.append(attribute_row(record, name, mapper[name]));
    } else {
      mp::print("Attribute " + mp::text_of(name) + " not found in function_mapper.");
    }
  }
  return rows;
}

py::int_ fn_getSize(py::object self) {
  // Whether this status is fresh or shared with the time and type operations of the same file
  // depends on the run (core/reuse).
  std::int64_t size = mp::remembered_status(path_of(self)).size;
  mp::print("size 1 is", size);
  return py::int_(size);
}

py::str fn_get_createdTime(py::object self) {
  std::string path = path_of(self);
  mp::print("path is", path);
  // ctime is the time of the inode's last status change; on common POSIX file systems it is not
  // the creation time and moves on chmod or rename.
  double status_change = mp::remembered_status(path).status_change;
  mp::print(py::float_(status_change));
  return mp::pystr(mp::format_local(status_change, mp::kTimestampFormat));
}

py::str fn_get_modifiedTime(py::object self) {
  return mp::pystr(
      mp::format_local(mp::remembered_status(path_of(self)).modified, mp::kTimestampFormat));
}

// The suffix that stands for a directory: of the distinct non-empty suffixes
// of its entries, the smallest in byte order, so that a directory of mixed
// files always gives the same answer; None when no entry has a suffix.
py::object directory_suffix(const std::string &path) {
  // std::set orders by bytes, so begin() is the smallest suffix; entries a.csv, b.JSON and c.csv
  // give {".JSON", ".csv"} and the answer ".JSON", because 'J' (0x4A) sorts before 'c' (0x63).
  std::set<std::string> suffixes;
  for (const std::string &entry : mp::directory_entries(path)) {
    std::string suffix = mp::name_suffix(entry);
    if (!suffix.empty())
      suffixes.insert(suffix);
  }
  if (suffixes.empty())
    return py::none();
  return mp::pystr(*suffixes.begin());
}

py::object fn_getType(py::object self) {
  std::string path = path_of(self);
  mp::print("path is", path);
  // A non-directory answers with its own name's suffix, which is "" for a name without one, not
  // None; only a directory can give None.
  if (!mp::remembered_is_directory(path))
    return mp::pystr(mp::name_suffix(path));
  py::object suffix = directory_suffix(path);
  mp::print("***file format is", suffix);
  return suffix;
}

// Each field holds the Python object exactly as Pillow gives it; width and height are turned into
// text only by fn_img_resolution.
struct ImageFacts {
  py::object width, height, mode;
};

// Opens the file for binary reading, lets Pillow read the image header from
// it and closes the file again, also when Pillow fails.
ImageFacts read_image(const std::string &path) {
  // The import comes before the open, so a missing Pillow raises ImportError before any file
  // handle exists.
  py::object open_image = py::module_::import("PIL.Image").attr(mp::name<"open">());
  py::object file = py::module_::import("io").attr(mp::name<"open">())(mp::pystr(path), "rb");
  ImageFacts facts;
  try {
    py::object image = open_image(file);
    py::object size = image.attr(mp::name<"size">());
    // PIL.Image.open reads only the header, so size and mode are known without decoding pixel
    // data; both are copied out before the file is closed.
    facts = {size[py::int_(0)], size[py::int_(1)], image.attr(mp::name<"mode">())};
  } catch (py::error_already_set &) {
    // The file is closed before the rethrow, so a file that is not an image leaves no handle
    // behind.
    file.attr(mp::name<"close">())();
    throw;
  }
  file.attr(mp::name<"close">())();
  return facts;
}

py::str fn_img_resolution(py::object self) {
  // Resolution and colour mode each call read_image, so retrieving both opens and parses the
  // header twice.
  ImageFacts image = read_image(path_of(self));
  return mp::pystr(pair_text('(', mp::text_of(image.width), mp::text_of(image.height), ')'));
}

py::object fn_img_colormode(py::object self) {
  return read_image(path_of(self)).mode;
}

// The one attribute operation that catches: an unreadable clip counts as 0 s.
// A media library that cannot be loaded is no fact about the clip: its
// ImportError reaches the caller instead of passing as a 0 s clip.
py::object fn_video_duration(py::object self) {
  mp::require_media_library();
  // print_errors_and_return yields the given 0 when the lambda raises; a failure of
  // require_media_library above it is not inside the lambda, so it is not turned into 0.
  return mp::print_errors_and_return(py::int_(0), [&]() -> py::object {
    return py::int_(mp::video_duration_seconds(path_of(self)));
  });
}

py::int_ fn_video_bit_rate(py::object self) {
  // Unlike the duration, nothing here catches: a clip with no video stream or an unknown bit rate
  // raises to fn_getattributes.
  return py::int_(mp::video_bit_rate_kbps(path_of(self)));
}

py::str fn_video_frame_dimension(py::object self) {
  mp::FrameSize size = mp::video_frame_size(path_of(self));
  return mp::pystr(pair_text('[', std::to_string(size.width), std::to_string(size.height), ']'));
}

std::string working_directory() {
  // getcwd with a null buffer and size 0 allocates a buffer of the needed size, which the
  // unique_ptr releases with std::free.
  std::unique_ptr<char, void (*)(void *)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd)
    mp::raise_os_error(".", errno);
  return cwd.get();
}

size_t leading_slashes_kept(const std::string &path) {
  if (path.empty() || path[0] != '/')
    return 0;
  // "/a" and "///a" keep one slash, "//a" keeps two, and a relative path keeps none.
  return path.compare(0, 2, "//") == 0 && path.compare(0, 3, "///") != 0 ? 2 : 1;
}

std::string normal_path(const std::string &path) {
  const size_t initial = leading_slashes_kept(path);
  std::vector<std::string> parts;
  size_t start = 0;
  // The `<=` lets the text after the last slash be read as a segment; a trailing slash gives an
  // empty segment, which is dropped.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".")
      continue;
    // ".." is kept only where nothing can absorb it: at the start of a relative path or after
    // another kept "..". "../a/../../b" gives "../../b", while "/../a" gives "/a" because ".." at
    // the root is dropped.
    bool keeps_dotdot = (initial == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..");
    if (part != ".." || keeps_dotdot)
      parts.push_back(std::move(part));
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string result(initial, '/');
  for (size_t i = 0; i < parts.size(); ++i)
    result += (i == 0 ? "" : "/") + parts[i];
  // A relative path that cancels out completely, such as "a/..", gives ".".
  return result.empty() ? "." : result;
}

// The absolute, normalised form of a path, as Python's os.path.abspath gives
// it: a relative path is joined to the working directory; ".", ".." and
// repeated slashes are resolved lexically (no links are followed); exactly
// two leading slashes are kept, as POSIX allows them a meaning of their own.
std::string absolute_path(const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return normal_path(path);
  std::string cwd = working_directory();
  if (path.empty())
    return normal_path(cwd);
  // Joining with no extra slash when the working directory is "/" matters: "/" + "/" + "x" would
  // be "//x", whose two leading slashes normal_path keeps, instead of "/x".
  return normal_path(cwd.back() == '/' ? cwd + path : cwd + "/" + path);
}

py::str fn_getPath(py::object self) {
  // fn_getPath is not in kOperations, so it is never reached through fn_getattributes, only by
  // direct calls.
  return mp::pystr(absolute_path(path_of(self)));
}

} // namespace

// ---- documentation -----------------------------------------------------------

constexpr const char *kClassDoc = "This is the class to Retrive the attributes.";

// These texts describe the operations above and become their Python docstrings; a change to an
// operation's result or errors needs the matching text changed here.
constexpr const char *kInitDoc =
    R"doc(Makes the retriever of the configured attributes of one landed file.

Each attribute name selects one operation of the object (function_mapper):
"size" fn_getSize, "createdtime" fn_get_createdTime, "modifiedtime"
fn_get_modifiedTime, "filetype" fn_getType, "imgresolution"
fn_img_resolution, "imgclrmode" fn_img_colormode, "videoduration"
fn_video_duration, "videobitrate" fn_video_bit_rate, "videodimension"
fn_video_frame_dimension. File facts come from the file system, image
facts from Pillow (imported on first use), video facts from FFmpeg's
libavformat, loaded on first use. Every operation reads the file afresh;
nothing is cached and no file stays open.

Attributes:
    file_path: the stored path, as given.
    path: the local path that is read: "/" + the stored path with the
        colon of a URI scheme dropped ("dbfs:/mnt/x" reads "/dbfs/mnt/x").
    attributes: the configured attribute names, in order.
    datatypes: each attribute name's "Value_DataType".
    all_attributes: the attribute mapping records, as given.
    function_mapper: attribute name -> the object's operation.

Prints the mappings.

Args:
    file_path: the file's stored path ("FilePath" of its file-list entry).
    attributes: the template's attribute mapping records; each needs
        "File_Attribute_Name" and "Value_DataType".

Raises:
    KeyError: a mapping record lacks one of those keys.)doc";

constexpr const char *kGetAttributesDoc =
    R"doc(The attribute rows of the file, in the order of the mappings.

A mapping whose name has no operation is skipped with the printed line
"Attribute <name> not found in function_mapper.".

Returns:
    One attribute row per computed attribute: "File_Attribute_Name",
    "File_Attribute_Value", then "Value_DataType",
    "FNT_File_Attribute_Mapping_Id", "FK_File_Attribute_Id",
    "Validation_Needed" and "Validation_Type" from its mapping.

Raises:
    Exception: what an operation raises, unchanged, with the attribute's
        name noted on the error as `failed_attribute`.
    KeyError: a mapping record lacks a key that the row copies.)doc";

constexpr const char *kGetSizeDoc = R"doc(The file's size.

Returns:
    The size in bytes.

Raises:
    OSError: the file cannot be read (FileNotFoundError when it is gone).)doc";

constexpr const char *kCreatedTimeDoc =
    R"doc(The file's created time: its status-change time (ctime).

Returns:
    Local time as "%Y-%m-%d %H:%M:%S".

Raises:
    OSError: the file cannot be read (FileNotFoundError when it is gone).)doc";

constexpr const char *kModifiedTimeDoc = R"doc(The file's modified time (mtime).

Returns:
    Local time as "%Y-%m-%d %H:%M:%S".

Raises:
    OSError: the file cannot be read (FileNotFoundError when it is gone).)doc";

constexpr const char *kGetTypeDoc = R"doc(The file type: the suffix of the name.

Returns:
    For a file, the suffix of its name with its dot, case kept (".csv"),
    or "" when the name has none. For a folder, of the suffixes of its
    entries the smallest in byte order, or None when no entry has one.

Raises:
    OSError: a folder's entries cannot be read.)doc";

constexpr const char *kImgResolutionDoc =
    R"doc(The image size, read by Pillow from the image header.

Returns:
    "(width, height)", such as "(640, 480)".

Raises:
    ImportError: Pillow is not installed.
    OSError: the file cannot be opened or read as an image.)doc";

constexpr const char *kImgColormodeDoc =
    R"doc(The image's colour mode, read by Pillow from the image header.

Returns:
    Pillow's mode text, such as "RGB" or "L".

Raises:
    ImportError: Pillow is not installed.
    OSError: the file cannot be opened or read as an image.)doc";

constexpr const char *kVideoDurationDoc = R"doc(The clip's duration in whole seconds.

The only operation that catches: a clip that cannot be read, and a file
that is not a video (no video stream: an audio file, say), has its error
printed and counts as 0 seconds.

Returns:
    The container's duration, cut toward zero (12.9 s gives 12); 0 when it
    cannot be read or has no video stream.)doc";

constexpr const char *kVideoBitRateDoc =
    R"doc(The video file's overall bit rate, as libavformat reports it.

Returns:
    The bit rate in kbit/s, cut toward zero.

Raises:
    ImportError: FFmpeg's libavformat cannot be loaded.
    OSError: the file cannot be opened or read as media.
    ValueError: the file has no video stream (an audio file is not a
        video), or its bit rate is unknown.)doc";

constexpr const char *kVideoDimensionDoc =
    R"doc(The frame size of the first video stream, as displayed.

A display rotation of 90 or 270 degrees swaps width and height; the sample
aspect ratio is not applied.

Returns:
    "[width, height]", such as "[1920, 1080]".

Raises:
    ImportError: FFmpeg's libavformat cannot be loaded.
    OSError: the file cannot be opened or read as media.
    ValueError: the file has no video stream, or its frame size is unknown.)doc";

constexpr const char *kGetPathDoc =
    R"doc(The absolute form of the local path, as os.path.abspath gives it.

Returns:
    The path joined to the working directory when relative, with ".", ".."
    and repeated slashes resolved without following links.)doc";

// ---- libraries the attributes need -------------------------------------------

template <size_t N> std::string mapped_among(py::handle attributes, const char *const (&names)[N]) {
  // Collects the mapped names from `names`, each once and in the order first seen: records
  // imgclrmode, size, imgresolution, imgclrmode give "imgclrmode, imgresolution".
  std::string found;
  for (py::handle record : attributes) {
    std::string name = mp::text_of(record[mp::name<"File_Attribute_Name">()]);
    for (const char *wanted : names)
      if (name == wanted && found.find(name) == std::string::npos)
        found += (found.empty() ? "" : ", ") + name;
  }
  return found;
}

std::string import_failure(const std::function<void()> &load) {
  try {
    // Success gives "", which callers treat as "loaded". An ImportError, including its
    // ModuleNotFoundError subclass, gives its message. Any other error propagates unchanged.
    load();
    return "";
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ImportError))
      throw;
    return mp::text_of(e.value());
  }
}

// Checks each library only when one of its attributes is mapped. Pillow is checked first, so when
// both libraries are missing only the Pillow error is raised.
void fn_check_libraries(py::object attributes) {
  std::string images = mapped_among(attributes, kImageAttributes);
  if (!images.empty()) {
    std::string why = import_failure([] { py::module_::import("PIL.Image"); });
    if (!why.empty())
      mp::raise_error(PyExc_ImportError, "the attributes " + images +
                                             " are read with Pillow, which cannot be imported (" +
                                             why + "): install " + kPillowRequirement);
  }
  std::string videos = mapped_among(attributes, kVideoAttributes);
  if (!videos.empty()) {
    std::string why = import_failure([] { mp::require_media_library(); });
    if (!why.empty())
      mp::raise_error(PyExc_ImportError,
                      "the attributes " + videos +
                          " are read with the FFmpeg libraries my_package carries, which cannot "
                          "be loaded (" +
                          why + "): reinstall the my_package wheel, which holds them");
  }
}

// The first line repeats the signature because the generated signature is disabled for this
// function at registration.
constexpr const char *kCheckLibrariesDoc = R"doc(fn_check_libraries(attributes)
--

Checks that the libraries the attributes need can be loaded.

A static method, called before any file is touched: Pillow for the image
attributes (imgresolution, imgclrmode), the package's FFmpeg for the video
attributes (videoduration, videobitrate, videodimension).

Args:
    attributes: attribute mapping records (their "File_Attribute_Name").

Returns:
    None when every library the attributes need can be loaded.

Raises:
    ImportError: a library is missing; the message names the attributes
        and what to install (Pillow>=9.4.0, or the my_package wheel).)doc";

PYBIND11_MODULE(probe, m) {
  m.doc() = "Attribute extraction of one landed file.";
  // mp::new_class makes the Python class object; the methods below are added to it one by one
  // under their Python names.
  py::object cls = mp::new_class(m, "AttributeRetriever", kClassDoc);
  mp::def_method(cls, "__init__", &init, py::doc(kInitDoc), py::arg("file_path"),
                 py::arg("attributes"));
  mp::def_method(cls, "fn_getattributes", &fn_getattributes, py::doc(kGetAttributesDoc));
  mp::def_method(cls, "fn_getSize", &fn_getSize, py::doc(kGetSizeDoc));
  mp::def_method(cls, "fn_get_createdTime", &fn_get_createdTime, py::doc(kCreatedTimeDoc));
  mp::def_method(cls, "fn_get_modifiedTime", &fn_get_modifiedTime, py::doc(kModifiedTimeDoc));
  mp::def_method(cls, "fn_getType", &fn_getType, py::doc(kGetTypeDoc));
  mp::def_method(cls, "fn_img_resolution", &fn_img_resolution, py::doc(kImgResolutionDoc));
  mp::def_method(cls, "fn_img_colormode", &fn_img_colormode, py::doc(kImgColormodeDoc));
  mp::def_method(cls, "fn_video_duration", &fn_video_duration, py::doc(kVideoDurationDoc));
  mp::def_method(cls, "fn_video_bit_rate", &fn_video_bit_rate, py::doc(kVideoBitRateDoc));
  mp::def_method(cls, "fn_video_frame_dimension", &fn_video_frame_dimension,
                 py::doc(kVideoDimensionDoc));
  mp::def_method(cls, "fn_getPath", &fn_getPath, py::doc(kGetPathDoc));
  // py::options restores the previous setting when it goes out of scope, so only the function
  // built while it lives, fn_check_libraries, loses its generated signature; the methods defined
  // above keep theirs.
  py::options options;
  options.disable_function_signatures(); // the docstring's first line gives it
  // Wrapped in staticmethod so it can be called on the class, before any retriever or file exists.
  cls.attr(mp::name<"fn_check_libraries">()) =
      py::staticmethod(py::cpp_function(&fn_check_libraries, py::name("fn_check_libraries"),
                                        py::arg("attributes"), py::doc(kCheckLibrariesDoc)));
}
