#include "files.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mp {

static double seconds_of(const struct timespec &ts) {
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

FileStatus file_status(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    raise_os_error(path, errno);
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
    raise_os_error(path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent *entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  if (errno != 0)
    raise_os_error(path, errno);
  return names;
}

std::string last_component(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_folder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_suffix(const std::string &path) {
  std::string name = last_component(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return "";
  return name.substr(dot);
}

std::string without_trailing_slashes(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

// ---- landed entries --------------------------------------------------------

bool is_symbolic_link(const std::string &path) {
  struct stat st {};
  return ::lstat(without_trailing_slashes(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

static LandedEntry unusable(std::string problem) {
  return {LandedEntry::Kind::unusable, 0, std::move(problem)};
}

LandedEntry inspect_landed_entry(const std::string &local_path) {
  if (!is_valid_utf8(local_path))
    return unusable("its name is not valid UTF-8 text, so the database cannot record it; "
                    "rename the file");
  const std::string path = without_trailing_slashes(local_path);
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    int error = errno;
    if (error == ENOENT && is_directory(parent_folder(path)))
      return {LandedEntry::Kind::gone, 0, "the file was removed after its folder was listed"};
    return unusable(std::string("its status cannot be read: ") + std::strerror(error));
  }
  if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
      int error = errno;
      return unusable(error == ENOENT
                          ? "it is a symbolic link whose target does not exist"
                          : std::string("it is a symbolic link whose target cannot be read: ") +
                                std::strerror(error));
    }
  }
  return {LandedEntry::Kind::usable, seconds_of(own.st_ctim), ""};
}

} // namespace mp
