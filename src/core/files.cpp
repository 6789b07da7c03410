/*
 * Reads facts from the file system with stat, lstat and readdir, raising OSError through
 * raise_os_error when a call fails, and takes paths apart as plain text. Discovery's landed
 * entries are inspected on parallel workers, with each result written to its own slot. Registered
 * entries are judged one at a time by check_registered_entry, or in a batch by TakenStatuses.
 * TakenStatuses takes every lstat up front, keyed by the identity of each stored-path object, and
 * uses each one once. The status calls that can wait on a cluster mount (entry_status, is_gone,
 * make_parent_folders) release the interpreter while they wait.
 */
#include "files.hpp"

#include "errors.hpp"
#include "paths.hpp"
#include "side_by_side.hpp"
#include "text.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mp {

static double seconds_of(const struct timespec &ts) {
  // For example, tv_sec 10 and tv_nsec 500000000 give 10.5 seconds.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

FileStatus file_status(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    raise_os_error(path, errno);
  return file_status_of(st);
}

FileStatus file_status_of(const struct stat &st) {
  return {static_cast<std::int64_t>(st.st_size), seconds_of(st.st_mtim), seconds_of(st.st_ctim),
          S_ISDIR(st.st_mode), st.st_mtim};
}

EntryKind entry_kind(const struct stat &st) {
  if (S_ISLNK(st.st_mode))
    return EntryKind::link;
  if (S_ISDIR(st.st_mode))
    return EntryKind::folder;
  if (S_ISREG(st.st_mode))
    return EntryKind::file;
  return EntryKind::special;
}

const char *special_file_kind(const struct stat &st) {
  if (S_ISFIFO(st.st_mode))
    return "named pipe";
  if (S_ISSOCK(st.st_mode))
    return "socket";
  if (S_ISCHR(st.st_mode))
    return "character device";
  if (S_ISBLK(st.st_mode))
    return "block device";
  return "special file";
}

bool is_directory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> directory_entries(const std::string &path) {
  std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir)
    raise_os_error(path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on a failure, so errno is cleared first and a nonzero
  // value afterwards means the listing failed.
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
  // "a/b/c.txt" gives "c.txt", and "a/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_folder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  // "/x" finds the slash at 0 and gives "/"; "a/b" gives "a"; "x" has no slash and gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_suffix(const std::string &path) {
  std::string name = last_component(path);
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives ".gz"; ".bashrc" has its dot at 0 and "name." has it last, so both give "".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return "";
  return name.substr(dot);
}

std::string without_trailing_slashes(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  // "a/b//" gives "a/b"; "///" has no other character, so it keeps its first slash, "/".
  return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

// ---- landed entries --------------------------------------------------------

// What lstat found (its errno `error`, 0 for `st`): the status, nullopt when
// nothing is there; any other failure (a folder that cannot be searched) is
// an OSError.
static std::optional<struct stat> status_or_gone(const std::string &path, int error,
                                                 const struct stat &st) {
  if (error == 0)
    return st;
  // ENOTDIR means some component of the path is not a folder, so nothing can be at the path
  // either.
  if (error == ENOENT || error == ENOTDIR)
    return std::nullopt;
  raise_os_error(path, error);
}

bool is_symbolic_link(const std::string &path) {
  struct stat st {};
  return ::lstat(without_trailing_slashes(path).c_str(), &st) == 0 &&
         entry_kind(st) == EntryKind::link;
}

static LandedEntry unusable(std::string problem) {
  return {LandedEntry::Kind::unusable, 0, std::move(problem)};
}

LandedEntry inspect_landed_entry(const std::string &local_path) {
  // The name is checked before any status call, so a name the database cannot record is refused
  // without touching the file system.
  if (!is_valid_utf8(local_path))
    return unusable("its name is not valid UTF-8 text, so the database cannot record it; "
                    "rename the file");
  const std::string path = without_trailing_slashes(local_path);
  struct stat own {};
  // lstat reads the entry itself, so the ctime recorded for a link is the link's own, never its
  // target's.
  if (::lstat(path.c_str(), &own) != 0) {
    int error = errno;
    // When the parent folder is still there, the entry vanished between listing and inspection;
    // when the parent is missing too, the entry is unusable with the system's text.
    if (error == ENOENT && is_directory(parent_folder(path)))
      return {LandedEntry::Kind::gone, 0, "the file was removed after its folder was listed"};
    return unusable(std::string("its status cannot be read: ") + std::strerror(error));
  }
  if (entry_kind(own) == EntryKind::link) {
    struct stat target {};
    // The target is stat-ed only to refuse a dangling link; a link with a live target stays usable
    // with its own ctime.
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

std::vector<LandedEntry> inspect_landed_entries(const std::vector<std::string> &local_paths) {
  std::vector<LandedEntry> entries(local_paths.size());
  side_by_side(local_paths.size(), status_workers(), Interpreter::without,
               [&](size_t i) { entries[i] = inspect_landed_entry(local_paths[i]); });
  return entries;
}

static bool is_utf8_text(py::handle value) {
  if (!py::isinstance<py::str>(value))
    return true;
  // A str holding lone surrogates cannot be encoded, and the Python error this sets is cleared so
  // that it does not surface at a later call. Values that are not str count as text here.
  if (PyUnicode_AsUTF8AndSize(value.ptr(), nullptr) != nullptr)
    return true;
  PyErr_Clear(); // lone surrogates: bytes of a name that is not UTF-8
  return false;
}

// The local path of a registered entry; nullopt when its name or path is not
// UTF-8 text.
static std::optional<std::string> registered_local_path(py::handle file_name,
                                                        py::handle stored_path) {
  if (!is_utf8_text(file_name) || !is_utf8_text(stored_path))
    return std::nullopt;
  return local_path_of_stored(text_of(stored_path));
}

static RegisteredEntry not_utf8_entry() {
  return {std::string("its name is not valid UTF-8 text"), std::nullopt, ""};
}

// The judgement of a registered entry from what lstat found at its path.
static RegisteredEntry judged_entry(std::optional<struct stat> st, std::string local) {
  // A missing entry gets no problem and no status; its local path is kept for the read or move
  // that finds it gone.
  if (!st)
    return {std::nullopt, std::nullopt, std::move(local)}; // gone: found out when read or moved
  switch (entry_kind(*st)) {
  case EntryKind::link:
    return {std::string("it is a symbolic link, and links in landing are never followed"), st,
            std::move(local)};
  case EntryKind::special:
    return {std::string("it is a ") + special_file_kind(*st) + ", not a regular file or folder", st,
            std::move(local)};
  case EntryKind::file:
  case EntryKind::folder:
    break;
  }
  return {std::nullopt, st, std::move(local)};
}

RegisteredEntry check_registered_entry(py::handle file_name, py::handle stored_path) {
  std::optional<std::string> local = registered_local_path(file_name, stored_path);
  if (!local)
    return not_utf8_entry();
  std::optional<struct stat> st = entry_status(*local);
  return judged_entry(st, std::move(*local));
}

TakenStatuses::TakenStatuses(py::handle entries) {
  for (py::handle entry : entries) {
    py::object stored_path = entry["FilePath"];
    // The key is object identity, so only the first entry holding this stored-path object gets a
    // slot; an equal path in another object gets its own slot.
    if (by_stored_path_.contains(stored_path.ptr()))
      continue;
    std::optional<std::string> local = registered_local_path(entry["FileName"], stored_path);
    if (!local)
      continue; // its check says why, without a status
    // The index is recorded before push_back, so it equals the slot the entry is about to fill.
    by_stored_path_.emplace(stored_path.ptr(), taken_.size());
    taken_.push_back({stored_path, std::move(*local)});
  }
  side_by_side(taken_.size(), status_workers(), Interpreter::without, [&](size_t i) {
    Taken &t = taken_[i];
    // Each worker writes only its own Taken, and reads errno right after its own lstat on the same
    // thread.
    t.error = ::lstat(t.local.c_str(), &t.status) == 0 ? 0 : errno;
  });
}

RegisteredEntry TakenStatuses::check(py::handle file_name, py::handle stored_path) {
  auto found = by_stored_path_.find(stored_path.ptr());
  // A path that was not taken up front, or whose status was already used, gets a fresh lstat,
  // exactly as without the batch.
  if (found == by_stored_path_.end() || taken_[found->second].used)
    return check_registered_entry(file_name, stored_path);
  Taken &t = taken_[found->second];
  t.used = true;
  // The batch was keyed only on the stored path, so the file name given to this call is checked
  // here.
  if (!is_utf8_text(file_name))
    return not_utf8_entry();
  // An lstat errno other than ENOENT or ENOTDIR raises OSError here, just as a fresh check would.
  std::optional<struct stat> st = status_or_gone(t.local, t.error, t.status);
  return judged_entry(st, t.local);
}

// ---- statuses without the interpreter ----------------------------------------

// lstat's result: 0, or the errno of its failure.
static int lstat_error(const std::string &path, struct stat &st) {
  // errno is read inside the call, before the interpreter is taken back.
  return without_gil([&] { return ::lstat(path.c_str(), &st) == 0 ? 0 : errno; });
}

std::optional<struct stat> entry_status(const std::string &path) {
  struct stat st {};
  int error = lstat_error(path, st);
  return status_or_gone(path, error, st);
}

bool is_there(const std::string &path) {
  return entry_status(path).has_value();
}

bool is_gone(const std::string &path) {
  struct stat st {};
  int error = lstat_error(path, st);
  // Any error other than "nothing there" yields false (the entry counts as there), so this never
  // raises.
  return error == ENOENT || error == ENOTDIR;
}

std::string volume_of(const std::string &local) {
  size_t start = 0;
  // For "//Volumes/c/s/v", start becomes 1 and the rest is read as "/Volumes/c/s/v".
  while (start + 1 < local.size() && local[start] == '/' && local[start + 1] == '/')
    ++start; // "//Volumes/..." is the same path
  constexpr std::string_view kVolumes = "/Volumes/";
  if (local.compare(start, kVolumes.size(), kVolumes) != 0)
    return "";
  // at starts on the slash that ends "/Volumes/". Each of the three finds then passes one part
  // (catalog, schema, volume). For "/Volumes/c/s/v/d", the slashes at 10, 12 and 14 give
  // "/Volumes/c/s/v". A shorter path returns whole.
  size_t at = start + kVolumes.size() - 1;
  for (int part = 0; part < 3; ++part) {
    at = local.find('/', at + 1);
    if (at == std::string::npos)
      return local.substr(start);
  }
  return local.substr(start, at - start);
}

void require_volume_of(const std::string &local) {
  const std::string volume = volume_of(local);
  // An empty volume means the path lies outside /Volumes, so there is nothing to require.
  if (volume.empty() || is_directory(volume))
    return;
  raise_error(PyExc_FileNotFoundError, "the volume " + volume +
                                           " does not exist (a volume is created in the catalog, "
                                           "never by a folder)");
}

void make_parent_folders(const std::string &path) {
  const std::string folder = parent_folder(path);
  // Its status calls are round trips on a cluster: other movers go on meanwhile.
  if (without_gil([&] { return is_directory(folder); }))
    return;
  // The volume is required before anything is created, so create_directories never makes a plain
  // folder where a volume should be.
  require_volume_of(folder);
  std::error_code error;
  // The error_code overload keeps failures from throwing while the interpreter is released; the
  // OSError is raised only after it is held again.
  without_gil([&] { std::filesystem::create_directories(folder, error); });
  if (error)
    raise_os_error(folder, error.value());
}

} // namespace mp
