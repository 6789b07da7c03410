// AttributeRetriever: the configured attributes of one landed file.
//
// File facts come from the file system, image facts from Pillow (imported on
// first use), video facts from libavformat in-process (core/media). Every
// operation reads the file afresh from `path`; nothing is cached between
// operations and no file stays open after one returns.
#include "mpcore.hpp"

#include <set>
#include <string>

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

// Keys copied from the mapping record into the row after the value.
constexpr const char *kCopiedKeys[] = {"Value_DataType", "FNT_File_Attribute_Mapping_Id",
                                       "FK_File_Attribute_Id", "Validation_Needed",
                                       "Validation_Type"};

std::string path_of(py::handle self) {
  return mp::text_of(self.attr("path"));
}

// The stored path read locally: "/" before it and the "dbfs:" scheme's colon
// dropped, so a "/Volumes/..." path reads as "//Volumes/..." and "dbfs:/mnt/x"
// as "/dbfs/mnt/x". A colon in a file name stays.
std::string local_path(py::handle file_path) {
  return "/" + mp::without_scheme_colon(mp::text_of(file_path));
}

// The text form of a size pair, e.g. "(640, 480)" or "[1920, 1080]".
std::string pair_text(char open, const std::string &first, const std::string &second, char close) {
  return std::string(1, open) + first + ", " + second + std::string(1, close);
}

void init(py::object self, py::object file_path, py::object attributes) {
  mp::print("attributes are ", attributes);
  self.attr("file_path") = file_path;
  py::list names;
  py::dict datatypes;
  for (py::handle record : attributes) {
    py::object name = record["File_Attribute_Name"];
    names.append(name);
    datatypes[name] = record["Value_DataType"];
  }
  self.attr("attributes") = names;
  self.attr("datatypes") = datatypes;
  self.attr("all_attributes") = attributes;
  self.attr("path") = mp::pystr(local_path(file_path));
  self.attr("function_mapper") = mp::method_table(self, kOperations);
}

// The value of one attribute. An error raised while computing it is noted
// with the attribute's name (as `failed_attribute` on the error), so that the
// run can tell trouble in reading the file from trouble elsewhere, such as a
// mapping record without a key; the error itself propagates unchanged.
py::object attribute_value(py::handle name, py::handle operation) {
  try {
    return operation();
  } catch (py::error_already_set &e) {
    if (e.matches(PyExc_Exception)) {
      try {
        py::setattr(e.value(), "failed_attribute", name);
      } catch (py::error_already_set &) { // an error that takes no attributes stays un-noted
      }
    }
    throw;
  }
}

py::dict attribute_row(py::handle record, py::handle name, py::handle operation) {
  py::dict row;
  row["File_Attribute_Name"] = name;
  row["File_Attribute_Value"] = attribute_value(name, operation);
  for (const char *key : kCopiedKeys)
    row[key] = record[key];
  return row;
}

py::list fn_getattributes(py::object self) {
  py::list rows;
  for (py::handle record : self.attr("all_attributes")) {
    py::object name = record["File_Attribute_Name"];
    py::object mapper = self.attr("function_mapper");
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
  std::string path = path_of(self);
  mp::print("size 1 is", mp::file_status(path).size);
  return py::int_(mp::file_status(path).size);
}

py::str fn_get_createdTime(py::object self) {
  std::string path = path_of(self);
  mp::print("path is", path);
  mp::print(py::float_(mp::file_status(path).status_change));
  return mp::pystr(mp::format_local(mp::file_status(path).status_change, mp::kTimestampFormat));
}

py::str fn_get_modifiedTime(py::object self) {
  return mp::pystr(mp::format_local(mp::file_status(path_of(self)).modified, mp::kTimestampFormat));
}

// The suffix that stands for a directory: of the distinct non-empty suffixes
// of its entries, the smallest in byte order, so that a directory of mixed
// files always gives the same answer; None when no entry has a suffix.
py::object directory_suffix(const std::string &path) {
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
  if (!mp::is_directory(path))
    return mp::pystr(mp::name_suffix(path));
  py::object suffix = directory_suffix(path);
  mp::print("***file format is", suffix);
  return suffix;
}

struct ImageFacts {
  py::object width, height, mode;
};

// Opens the file for binary reading, lets Pillow read the image header from
// it and closes the file again, also when Pillow fails.
ImageFacts read_image(const std::string &path) {
  py::object open_image = py::module_::import("PIL.Image").attr("open");
  py::object file = py::module_::import("io").attr("open")(mp::pystr(path), "rb");
  ImageFacts facts;
  try {
    py::object image = open_image(file);
    py::object size = image.attr("size");
    facts = {size[py::int_(0)], size[py::int_(1)], image.attr("mode")};
  } catch (py::error_already_set &) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return facts;
}

py::str fn_img_resolution(py::object self) {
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
  return mp::print_errors_and_return(py::int_(0), [&]() -> py::object {
    return py::int_(mp::video_duration_seconds(path_of(self)));
  });
}

py::int_ fn_video_bit_rate(py::object self) {
  return py::int_(mp::media_bit_rate_kbps(path_of(self)));
}

py::str fn_video_frame_dimension(py::object self) {
  mp::FrameSize size = mp::video_frame_size(path_of(self));
  return mp::pystr(pair_text('[', std::to_string(size.width), std::to_string(size.height), ']'));
}

py::str fn_getPath(py::object self) {
  return mp::pystr(mp::absolute_path(path_of(self)));
}

} // namespace

PYBIND11_MODULE(probe, m) {
  m.doc() = "Attribute extraction of one landed file.";
  py::object cls =
      mp::new_class(m, "AttributeRetriever", "This is the class to Retrive the attributes.");
  mp::def_method(cls, "__init__", &init, py::arg("file_path"), py::arg("attributes"));
  mp::def_method(cls, "fn_getattributes", &fn_getattributes);
  mp::def_method(cls, "fn_getSize", &fn_getSize);
  mp::def_method(cls, "fn_get_createdTime", &fn_get_createdTime);
  mp::def_method(cls, "fn_get_modifiedTime", &fn_get_modifiedTime);
  mp::def_method(cls, "fn_getType", &fn_getType);
  mp::def_method(cls, "fn_img_resolution", &fn_img_resolution);
  mp::def_method(cls, "fn_img_colormode", &fn_img_colormode);
  mp::def_method(cls, "fn_video_duration", &fn_video_duration);
  mp::def_method(cls, "fn_video_bit_rate", &fn_video_bit_rate);
  mp::def_method(cls, "fn_video_frame_dimension", &fn_video_frame_dimension);
  mp::def_method(cls, "fn_getPath", &fn_getPath);
}
