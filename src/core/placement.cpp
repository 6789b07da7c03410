#include "placement.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "paths.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace mp {

using namespace py::literals;

namespace {

// Python text that prints whatever it holds: a name that is not valid UTF-8
// shows its odd bytes escaped instead of failing the print.
py::str readable(py::handle text) {
  py::str s(text);
  return s.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8");
}

// errno values that speak of the machine or the storage service rather than
// of one file: reading every other file would fail the same way.
bool is_system_trouble(py::handle error) {
  py::object number = py::getattr(error, "errno", py::none());
  if (!py::isinstance<py::int_>(number))
    return false;
  switch (number.cast<int>()) {
  case EIO:
  case ENOTCONN:
  case ESTALE:
  case ETIMEDOUT:
  case ENOMEM:
  case EMFILE:
  case ENFILE:
    return true;
  default:
    return false;
  }
}

} // namespace

bool is_files_own(py::error_already_set &e) {
  if (!e.matches(PyExc_Exception) || e.matches(PyExc_ImportError) || e.matches(PyExc_MemoryError))
    return false;
  return !(e.matches(PyExc_OSError) && is_system_trouble(e.value()));
}

std::string error_text(py::handle error) {
  std::string type = Py_TYPE(error.ptr())->tp_name;
  std::string text = replace_all(one_line_error(utf8(readable(py::str(error)))), "\n", " ");
  return text.empty() ? type : type + ": " + text;
}

namespace {

std::string link_text(const std::string &path) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0)
      raise_os_error(path, errno);
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

bool same_bytes(const std::string &a, const std::string &b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second)
    return false; // unreadable counts as different: both copies are kept
  std::vector<char> left(1 << 16), right(1 << 16);
  for (;;) {
    first.read(left.data(), static_cast<std::streamsize>(left.size()));
    second.read(right.data(), static_cast<std::streamsize>(right.size()));
    std::streamsize n = first.gcount();
    if (n != second.gcount() || !std::equal(left.begin(), left.begin() + n, right.begin()))
      return false;
    if (n == 0 || first.eof() || second.eof())
      return first.eof() == second.eof() && !first.bad() && !second.bad();
  }
}

constexpr int kDeepestCompare = 64;

// Whether two entries hold the same: files with equal bytes, links with the
// same target text, folders whose entries are the same, recursively. Links
// are compared as links, never followed.
bool same_content(const std::string &a, const std::string &b, int depth = 0) {
  std::optional<struct stat> sa = entry_status(a), sb = entry_status(b);
  if (!sa || !sb || depth > kDeepestCompare)
    return false;
  if (S_ISLNK(sa->st_mode) && S_ISLNK(sb->st_mode))
    return link_text(a) == link_text(b);
  if (S_ISREG(sa->st_mode) && S_ISREG(sb->st_mode))
    return sa->st_size == sb->st_size && without_gil([&] { return same_bytes(a, b); });
  if (!S_ISDIR(sa->st_mode) || !S_ISDIR(sb->st_mode))
    return false;
  std::vector<std::string> left = directory_entries(a), right = directory_entries(b);
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  if (left != right)
    return false;
  for (const std::string &name : left)
    if (!same_content(a + "/" + name, b + "/" + name, depth + 1))
      return false;
  return true;
}

bool exists_locally(const std::string &path) {
  return entry_status(local_path(path)).has_value();
}

// The name parts that a distinct name keeps: "orders_001" and ".csv".
struct NameParts {
  std::string folder, stem, suffix;
};

NameParts name_parts(const std::string &destination) {
  std::string name = last_component(destination);
  std::string suffix = name_suffix(name);
  return {parent_folder(destination), name.substr(0, name.size() - suffix.size()), suffix};
}

// A name for a file whose name is taken at its destination: the original
// name readable, the file id after a "~", the extension last, and a counter
// when that is taken too: orders_001~42.csv, orders_001~42~2.csv, ...
std::string distinct_name(const std::string &destination, py::handle file_id, int attempt) {
  NameParts parts = name_parts(destination);
  std::string counter = attempt > 1 ? "~" + std::to_string(attempt) : "";
  return parts.folder + "/" + parts.stem + "~" + text_of(file_id) + counter + parts.suffix;
}

// Files given a distinct name at this destination before (by earlier runs,
// so with other file ids): a copy there with the same bytes is this file.
std::vector<std::string> earlier_distinct_names(const std::string &destination) {
  NameParts parts = name_parts(destination);
  std::vector<std::string> found;
  for (const std::string &name : directory_entries(local_path(parts.folder)))
    if (name.starts_with(parts.stem + "~") && name.ends_with(parts.suffix))
      found.push_back(parts.folder + "/" + name);
  std::sort(found.begin(), found.end());
  return found;
}

constexpr int kDistinctNameAttempts = 20;
constexpr int kPlacementAttempts = 3;

// Where the file should go: a free name, or a path that already holds it.
struct Target {
  enum { free, holds_it, none } kind;
  std::string path;
};

Target choose_target(const std::string &local_source, const std::string &destination,
                     py::handle file_id) {
  if (!exists_locally(destination))
    return {Target::free, destination};
  if (same_content(local_source, local_path(destination)))
    return {Target::holds_it, destination};
  for (const std::string &earlier : earlier_distinct_names(destination))
    if (same_content(local_source, local_path(earlier)))
      return {Target::holds_it, earlier};
  for (int attempt = 1; attempt <= kDistinctNameAttempts; ++attempt) {
    std::string candidate = distinct_name(destination, file_id, attempt);
    if (!exists_locally(candidate))
      return {Target::free, candidate};
  }
  return {Target::none, ""};
}

void make_parent_folders(const std::string &path) {
  std::error_code error;
  std::filesystem::create_directories(parent_folder(path), error);
  if (error)
    raise_os_error(parent_folder(path), error.value());
}

// A link is moved as a link: a new link with the same target text, then the
// old one removed. Its target is never opened. False when the name was taken
// meanwhile.
bool move_link(const std::string &local_source, const std::string &target) {
  std::string local_target = local_path(target);
  std::string text = link_text(local_source);
  make_parent_folders(local_target);
  if (::symlink(text.c_str(), local_target.c_str()) != 0) {
    if (errno == EEXIST)
      return false;
    raise_os_error(local_target, errno);
  }
  if (::unlink(local_source.c_str()) != 0)
    raise_os_error(local_source, errno);
  return true;
}

// Moves the entry to `target`; false when the name was taken meanwhile
// (nothing moved).
bool move_to(py::handle dbutils, const std::string &source, const std::string &local_source,
             const std::string &target) {
  std::optional<struct stat> st = entry_status(local_source);
  if (st && S_ISLNK(st->st_mode))
    return move_link(local_source, target);
  try {
    dbutils.attr("fs").attr("mv")(pystr(source), pystr(target), "recurse"_a = true);
    return true;
  } catch (py::error_already_set &e) {
    if (e.matches(PyExc_FileExistsError))
      return false;
    throw;
  }
}

void remove_landing_copy(const std::string &local_source) {
  std::optional<struct stat> st = entry_status(local_source);
  if (!st)
    return;
  if (S_ISDIR(st->st_mode)) {
    std::error_code error;
    std::filesystem::remove_all(local_source, error);
    if (error)
      raise_os_error(local_source, error.value());
  } else if (::unlink(local_source.c_str()) != 0) {
    raise_os_error(local_source, errno);
  }
}

Placement placed(Placement p, Placed kind, std::string path, std::string note = "") {
  p.kind = kind;
  p.path = std::move(path);
  p.note = std::move(note);
  return p;
}

Placement place_file(py::handle dbutils, const std::string &source, const std::string &destination,
                     py::handle file_id) {
  Placement p;
  p.source = source;
  p.destination = destination;
  std::string local_source = local_path(source);
  std::string wanted = without_trailing_slashes(destination);
  try {
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
      Target target = choose_target(local_source, wanted, file_id);
      if (target.kind == Target::holds_it) {
        remove_landing_copy(local_source);
        return placed(p, Placed::already_there, target.path,
                      "the same file was already at " + target.path +
                          ", so the landing copy was removed");
      }
      if (target.kind == Target::none)
        break;
      if (!move_to(dbutils, source, local_source, target.path))
        continue; // the name was taken while moving: choose again
      if (target.path == wanted)
        return placed(p, Placed::moved, destination);
      return placed(p, Placed::renamed, target.path,
                    "a different file of that name was already at " + wanted +
                        ", so it was moved as " + last_component(target.path));
    }
    return placed(p, Placed::stays_in_landing, source,
                  "every name it could be given at " + parent_folder(wanted) +
                      " was taken, so it stays in landing");
  } catch (py::error_already_set &e) {
    if (is_gone(local_source))
      return placed(p, Placed::vanished, "", "it was no longer in landing when it was to be moved");
    if (is_files_own(e))
      return placed(p, Placed::stays_in_landing, source,
                    "it could not be moved (" + error_text(e.value()) +
                        "), so it stays in landing");
    p.kind = Placed::run_failure;
    p.error = e;
    return p;
  }
}

// The family of names a placement at `path` can take or look at: the name
// itself and the distinct names made from it (orders_001.csv,
// orders_001~42.csv, orders_001~42~2.csv all belong to orders_001.csv).
std::string name_family(const std::string &path) {
  std::string normal = std::filesystem::path(local_path(without_trailing_slashes(path)))
                           .lexically_normal()
                           .generic_string();
  NameParts parts = name_parts(normal);
  return parts.folder + "/" + parts.stem.substr(0, parts.stem.find('~')) + parts.suffix;
}

// The files of a batch in groups that can be placed side by side: files that
// share a family of names, at their source or at their destination (the same
// name delivered twice, a name that is another's distinct name), are in one
// group, in batch order. A group is placed one file after another, so each
// file finds what it would find in a run that moves one file at a time.
std::vector<std::vector<size_t>> placement_groups(const std::vector<std::string> &sources,
                                                  const std::vector<std::string> &destinations) {
  const size_t count = sources.size();
  std::vector<size_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](size_t i) {
    while (parent[i] != i)
      i = parent[i] = parent[parent[i]];
    return i;
  };
  std::unordered_map<std::string, size_t> first_in_family;
  auto join = [&](size_t i, const std::string &path) {
    auto [known, added] = first_in_family.emplace(name_family(path), i);
    if (!added)
      parent[root(i)] = root(known->second);
  };
  for (size_t i = 0; i < count; ++i) {
    join(i, sources[i]);
    join(i, destinations[i]);
  }
  std::vector<std::vector<size_t>> groups;
  std::unordered_map<size_t, size_t> group_of_root;
  for (size_t i = 0; i < count; ++i) {
    auto [known, added] = group_of_root.emplace(root(i), groups.size());
    if (added)
      groups.emplace_back();
    groups[known->second].push_back(i);
  }
  return groups;
}

// The batch placed by `workers` threads, each taking the next group. A
// thread lets go of the interpreter whenever it waits: on a status or a
// comparison of bytes here, on storage inside the move (the platform's mv
// waits on the network without it). After a failure of the run no further
// file is started, as a run that moves one file at a time stops at it.
Placements place_side_by_side(const std::vector<std::string> &sources,
                              const std::vector<std::string> &destinations,
                              const std::vector<FileToPlace> &files, py::handle dbutils,
                              size_t workers) {
  std::vector<std::vector<size_t>> groups = placement_groups(sources, destinations);
  Placements placements(sources.size());
  std::atomic<size_t> next_group{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::exception_ptr failure;

  auto work = [&] {
    py::gil_scoped_acquire gil;
    try {
      for (size_t g = next_group++; g < groups.size() && !stop; g = next_group++)
        for (size_t i : groups[g]) {
          if (stop)
            break;
          placements[i] = place_file(dbutils, sources[i], destinations[i], files[i].file_id);
          if (placements[i]->kind == Placed::run_failure)
            stop = true;
        }
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure)
        failure = std::current_exception();
      stop = true;
    }
  };

  std::vector<std::thread> threads;
  auto join_all = [&] {
    py::gil_scoped_release release;
    for (std::thread &thread : threads)
      thread.join();
  };
  try {
    for (size_t t = 0; t < std::min(workers, groups.size()); ++t)
      threads.emplace_back(work);
  } catch (...) { // no more threads to be had: the ones started finish first
    stop = true;
    join_all();
    throw;
  }
  join_all();
  if (failure)
    std::rethrow_exception(failure);
  return placements;
}

} // namespace

Placements place_batch(const std::vector<FileToPlace> &files, py::handle dbutils,
                       long long workers) {
  std::vector<std::string> sources, destinations;
  for (const FileToPlace &file : files) {
    sources.push_back(file.source);
    destinations.push_back(file.destination);
  }
  if (workers > 1 && files.size() > 1)
    return place_side_by_side(sources, destinations, files, dbutils, static_cast<size_t>(workers));
  Placements placements(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    placements[i] = place_file(dbutils, sources[i], destinations[i], files[i].file_id);
    if (placements[i]->kind == Placed::run_failure)
      break;
  }
  return placements;
}

bool is_placed(Placed kind) {
  return kind == Placed::moved || kind == Placed::renamed || kind == Placed::already_there;
}

} // namespace mp
