#include "files.hpp"

#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

FileStatus link_status(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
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

static std::string working_directory() {
  std::unique_ptr<char, void (*)(void *)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd)
    raise_os_error(".");
  return cwd.get();
}

static size_t leading_slashes_kept(const std::string &path) {
  if (path.empty() || path[0] != '/')
    return 0;
  return path.compare(0, 2, "//") == 0 && path.compare(0, 3, "///") != 0 ? 2 : 1;
}

static std::string normal_path(const std::string &path) {
  const size_t initial = leading_slashes_kept(path);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".")
      continue;
    bool keeps_dotdot = (initial == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..");
    if (part != ".." || keeps_dotdot)
      parts.push_back(std::move(part));
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string result(initial, '/');
  for (size_t i = 0; i < parts.size(); ++i)
    result += (i == 0 ? "" : "/") + parts[i];
  return result.empty() ? "." : result;
}

std::string absolute_path(const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return normal_path(path);
  std::string cwd = working_directory();
  if (path.empty())
    return normal_path(cwd);
  return normal_path(cwd.back() == '/' ? cwd + path : cwd + "/" + path);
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

static constexpr std::string_view kDbfsScheme = "dbfs:";

// Length of a leading URI scheme followed by ":/" ("dbfs", "abfss"), or 0.
static size_t scheme_length(const std::string &path) {
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.empty() || !is_alpha(path[0]))
    return 0;
  size_t at = 1;
  while (at < path.size() && (is_alpha(path[at]) || (path[at] >= '0' && path[at] <= '9') ||
                              path[at] == '+' || path[at] == '.' || path[at] == '-'))
    ++at;
  bool colon_then_slash = at + 1 < path.size() && path[at] == ':' && path[at + 1] == '/';
  return colon_then_slash ? at : 0;
}

std::string without_scheme_colon(const std::string &path) {
  size_t scheme = scheme_length(path);
  if (scheme == 0)
    return path;
  return path.substr(0, scheme) + path.substr(scheme + 1);
}

std::string local_path_of_listed(const std::string &listed) {
  if (listed.starts_with("dbfs:/Volumes/"))
    return listed.substr(kDbfsScheme.size());
  if (listed.starts_with("/"))
    return listed;
  return "/" + without_scheme_colon(listed);
}

static std::string without_trailing_slashes(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

std::string local_folder_of_listed(const std::string &listed) {
  return without_trailing_slashes(local_path_of_listed(listed));
}

// ---- path rules of discovery and routing -----------------------------------

std::string without_dbfs_scheme(const std::string &listed) {
  return listed.starts_with(kDbfsScheme) ? listed.substr(kDbfsScheme.size()) : listed;
}

std::string rooted_path(const std::string &path) {
  return path.starts_with("/") ? path : "/" + path;
}

std::string local_source_path(const std::string &source) {
  return source.starts_with("Volumes/") ? "/" + source : source;
}

// ---- names in messages -----------------------------------------------------

// Length of the valid UTF-8 sequence that starts at `at`, or 0.
static size_t utf8_sequence_length(const std::string &text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80)
    return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80)
      return 0;
  // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
  unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

bool is_valid_utf8(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8_sequence_length(text, at);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::string readable_text(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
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

void print_skipped(const std::string &item, const std::string &reason) {
  print("Skipping", readable_text(item) + ":", readable_text(reason));
}

void report_discovery_problem(py::list problems, const std::string &item,
                              const std::string &message) {
  print_skipped(item, message);
  py::dict problem;
  problem["step"] = "discovery";
  problem["item"] = pystr(readable_text(item));
  problem["message"] = pystr(readable_text(message));
  problems.append(problem);
}

} // namespace mp
