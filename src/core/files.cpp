#include "files.hpp"

#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace mp {

[[noreturn]] static void raise_os_error(const std::string &path) {
  py::str name = pystr(path);
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  throw py::error_already_set();
}

static double seconds_of(const struct timespec &ts) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

FileStatus file_status(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    raise_os_error(path);
  return {static_cast<std::int64_t>(st.st_size), seconds_of(st.st_mtim), seconds_of(st.st_ctim),
          S_ISDIR(st.st_mode)};
}

bool is_directory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> directory_entries(const std::string &path) {
  std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir)
    raise_os_error(path);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent *entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  if (errno != 0)
    raise_os_error(path);
  return names;
}

std::string last_component(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string name_suffix(const std::string &path) {
  std::string name = last_component(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return "";
  return name.substr(dot);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  if (from.empty())
    return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string without_char(std::string text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

} // namespace mp
