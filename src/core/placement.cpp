#include "placement.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

namespace mp {

using namespace py::literals;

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
  const EntryKind kind = entry_kind(*sa);
  if (kind != entry_kind(*sb))
    return false;
  if (kind == EntryKind::link)
    return link_text(a) == link_text(b);
  if (kind == EntryKind::file)
    return sa->st_size == sb->st_size && without_gil([&] { return same_bytes(a, b); });
  if (kind != EntryKind::folder)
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

// The name parts that a distinct name keeps: "orders_001" and ".csv".
struct NameParts {
  std::string folder, stem, suffix;
};

NameParts name_parts(const std::string &destination) {
  std::string name = last_component(destination);
  std::string suffix = name_suffix(name);
  return {parent_folder(destination), name.substr(0, name.size() - suffix.size()), suffix};
}

// The longest name a volume's file system takes, in bytes.
constexpr size_t kLongestName = 255;

// The text cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string utf8_prefix(const std::string &text, size_t bytes) {
  if (text.size() <= bytes)
    return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

// A name for a file whose name is taken at its destination: the original
// name readable, the file id after a "~", the extension last, and a counter
// when that is taken too: orders_001~42.csv, orders_001~42~2.csv, ... A name
// that would pass 255 bytes has its stem shortened (the extension is kept).
std::string distinct_name(const std::string &destination, py::handle file_id, int attempt) {
  NameParts parts = name_parts(destination);
  std::string tag = "~" + text_of(file_id) + (attempt > 1 ? "~" + std::to_string(attempt) : "");
  std::string suffix = utf8_prefix(parts.suffix, kLongestName - std::min(kLongestName, tag.size()));
  size_t room = kLongestName - std::min(kLongestName, tag.size() + suffix.size());
  return parts.folder + "/" + utf8_prefix(parts.stem, room) + tag + suffix;
}

// Whether `name` is a distinct name the run makes from `stem` + `suffix`:
// stem~<digits> or stem~<digits>~<digits>, then the suffix, the stem as
// distinct_name gives it (shortened when the whole name would not fit).
bool is_distinct_name_of(const std::string &name, const std::string &stem,
                         const std::string &suffix) {
  if (!name.ends_with(suffix) || name.size() < suffix.size() + 2)
    return false;
  std::string_view rest(name.data(), name.size() - suffix.size());
  // The tags are the last one or two "~<digits>" of what precedes the suffix.
  size_t last = rest.rfind('~');
  if (last == std::string_view::npos || !all_digits(rest.substr(last + 1)))
    return false;
  size_t tags = last;
  size_t before = rest.rfind('~', last == 0 ? 0 : last - 1);
  if (before != std::string_view::npos && last > 0 &&
      all_digits(rest.substr(before + 1, last - before - 1)))
    tags = before;
  std::string_view candidate = rest.substr(0, tags);
  if (candidate == stem)
    return true;
  // A shortened stem: a prefix of the stem, cut because the full name did not fit.
  return !candidate.empty() && stem.starts_with(candidate) &&
         utf8_prefix(stem, candidate.size()).size() == candidate.size() &&
         stem.size() + (rest.size() - tags) + suffix.size() > kLongestName;
}

// Files given a distinct name at this destination before (by earlier runs,
// so with other file ids): a copy there with the same bytes is this file.
// Only names the run itself makes count; a delivered orders_a~b.csv does not.
std::vector<std::string> earlier_distinct_names(const std::string &destination) {
  NameParts parts = name_parts(destination);
  std::vector<std::string> found;
  for (const std::string &name : directory_entries(local_path(parts.folder)))
    if (is_distinct_name_of(name, parts.stem, parts.suffix))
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
  if (!is_there(local_path(destination)))
    return {Target::free, destination};
  if (same_content(local_source, local_path(destination)))
    return {Target::holds_it, destination};
  for (const std::string &earlier : earlier_distinct_names(destination))
    if (same_content(local_source, local_path(earlier)))
      return {Target::holds_it, earlier};
  for (int attempt = 1; attempt <= kDistinctNameAttempts; ++attempt) {
    std::string candidate = distinct_name(destination, file_id, attempt);
    if (!is_there(local_path(candidate)))
      return {Target::free, candidate};
  }
  return {Target::none, ""};
}

// The destination folders a batch has made (or found there) so far: each is
// made once per batch, not once per file, since looking for it is a status
// call, a round trip on a cluster. Shared by the movers of the batch.
class MadeFolders {
public:
  void make_parent_of(const std::string &local) {
    const std::string folder = parent_folder(local);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (made_.contains(folder))
        return;
    }
    make_parent_folders(local);
    std::lock_guard<std::mutex> hold(lock_);
    made_.insert(folder);
  }

private:
  std::mutex lock_;
  std::unordered_set<std::string> made_;
};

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

// Gives the entry at local `from` the local name `to` unless `to` is taken:
// false then, and nothing changed. The name is claimed by the file system
// itself (a rename that refuses to replace, or a hard link), so a file that
// another mover puts there at the same moment is never overwritten.
bool claim_name(const std::string &from, const std::string &to) {
  int result = without_gil([&] {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                            : errno;
  });
  if (result == 0)
    return true;
  if (result == EEXIST)
    return false;
  if (result != EINVAL && result != ENOSYS && result != ENOTSUP)
    raise_os_error(to, result);
  // A file system without a refusing rename: a hard link claims the name.
  int linked = without_gil([&] { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; });
  if (linked == EEXIST)
    return false;
  if (linked == 0) {
    if (::unlink(from.c_str()) != 0)
      raise_os_error(from, errno);
    return true;
  }
  if (linked != EPERM && linked != ENOTSUP && linked != EXDEV && linked != EMLINK)
    raise_os_error(to, linked);
  // Neither (a folder, or a mount of object storage): the name is looked at,
  // then taken by a plain rename. Only a writer outside the run could slip in
  // between: the run holds its template's lock and gives names one at a time.
  if (entry_status(to))
    return false;
  if (without_gil([&] { return ::rename(from.c_str(), to.c_str()); }) != 0)
    raise_os_error(to, errno);
  return true;
}

void remove_entry(const std::string &local) {
  std::optional<struct stat> st = entry_status(local);
  if (!st)
    return;
  if (entry_kind(*st) == EntryKind::folder) {
    std::error_code error;
    std::filesystem::remove_all(local, error);
    if (error)
      raise_os_error(local, error.value());
  } else if (::unlink(local.c_str()) != 0) {
    raise_os_error(local, errno);
  }
}

Placement placed(Placement p, Placed kind, std::string path, std::string note = "") {
  p.kind = kind;
  p.path = std::move(path);
  p.note = std::move(note);
  return p;
}

// A file placed at `target` when `wanted` was its name: moved, or renamed
// because a different file had the name.
Placement placed_at(Placement p, const std::string &target, const std::string &wanted) {
  if (target == wanted)
    return placed(p, Placed::moved, p.destination);
  return placed(p, Placed::renamed, target,
                "a different file of that name was already at " + wanted + ", so it was moved as " +
                    last_component(target));
}

// Why a file was not given a name, and what became of it instead (`so`).
std::string every_name_taken(const std::string &wanted, const std::string &so) {
  return "every name it could be given at " + parent_folder(wanted) + " was taken, so " + so;
}

// The name-claiming loop: a target is chosen for the entry at the local path
// `placing` (the wanted name, a distinct one, or one that already holds the
// same: the entry being placed is then removed), and `claim(target)` takes
// it, false when the name was taken meanwhile: a target is chosen again, a
// few times. nullopt when no name could be had.
template <typename Claim>
std::optional<Placement> claim_a_name(const Placement &p, const std::string &placing,
                                      const std::string &wanted, py::handle file_id,
                                      Claim &&claim) {
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    Target target = choose_target(placing, wanted, file_id);
    if (target.kind == Target::holds_it) {
      remove_entry(placing);
      return placed(p, Placed::already_there, target.path,
                    "the same file was already at " + target.path +
                        ", so the landing copy was removed");
    }
    if (target.kind == Target::none)
      return std::nullopt;
    if (claim(target.path))
      return placed_at(p, target.path, wanted);
  }
  return std::nullopt;
}

// The moved file, whole under its temporary name, given its real name: the
// wanted one, or a distinct one when a different file has it, or none when
// the same file is already there (the temporary copy goes then). When every
// name is taken, the file goes back to landing.
Placement finish_from_temporary(Placement p, const std::string &temporary,
                                const std::string &wanted, py::handle file_id) {
  std::string local_temporary = local_path(temporary);
  // The wanted name is claimed first, without a look: the rename refuses a
  // taken name, and a free one (the usual case) then costs no status call.
  if (claim_name(local_temporary, local_path(wanted)))
    return placed(p, Placed::moved, p.destination);
  if (std::optional<Placement> done =
          claim_a_name(p, local_temporary, wanted, file_id, [&](const std::string &target) {
            return claim_name(local_temporary, local_path(target));
          }))
    return *done;
  if (claim_name(local_temporary, local_path(p.source)))
    return placed(p, Placed::stays_in_landing, p.source,
                  every_name_taken(wanted, "it stays in landing"));
  return placed(p, Placed::stays_in_landing, temporary,
                every_name_taken(wanted, "it waits as " + temporary));
}

// Why the entry may not be placed as it was checked, just before its move:
// it became something else (Error), or its bytes changed or are still being
// written (left in landing for the next run).
std::optional<Placement> changed_since_check(const Placement &p, const FileToPlace &file,
                                             const struct stat &now) {
  if (!file.checked)
    return std::nullopt;
  const FileStatus &was = *file.checked;
  const EntryKind kind = entry_kind(now);
  if (kind == EntryKind::link)
    return placed(
        p, Placed::unusable, p.source,
        "it became a symbolic link after it was checked, and links in landing are never followed");
  if (kind == EntryKind::special)
    return placed(p, Placed::unusable, p.source,
                  "it became a special file after it was checked, not a regular file or folder");
  const bool is_folder = kind == EntryKind::folder;
  if (is_folder != was.is_directory)
    return placed(p, Placed::unusable, p.source,
                  is_folder ? "it became a folder after it was checked"
                            : "it became a file after it was checked as a folder");
  if (!is_folder && (now.st_size != was.size || now.st_mtim.tv_sec != was.modified_exact.tv_sec ||
                     now.st_mtim.tv_nsec != was.modified_exact.tv_nsec))
    return placed(p, Placed::deferred, p.source,
                  "it changed after it was checked, so it stays in landing for the next run");
  return std::nullopt;
}

std::optional<Placement> too_young(const Placement &p, const struct stat &now, double min_age) {
  if (min_age <= 0 || entry_kind(now) == EntryKind::folder)
    return std::nullopt;
  double modified = static_cast<double>(now.st_mtim.tv_sec) + now.st_mtim.tv_nsec / 1e9;
  double age =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      modified;
  if (age >= min_age)
    return std::nullopt;
  return placed(
      p, Placed::deferred, p.source,
      "it was modified less than " + std::to_string(static_cast<long long>(min_age)) +
          " seconds ago and may still be being written, so it stays in landing for the next run");
}

// A file the local file system does not show (storage that is not mounted
// here) is moved by the storage service straight to a free name; a name
// taken meanwhile is seen at the destination after the failed move.
Placement move_unseen(Placement p, py::handle dbutils, const std::string &wanted,
                      py::handle file_id) {
  const std::string local_source = local_path(p.source);
  if (std::optional<Placement> done =
          claim_a_name(p, local_source, wanted, file_id, [&](const std::string &target) {
            try {
              dbutils.attr("fs").attr("mv")(pystr(p.source), pystr(target), "recurse"_a = true);
              return true;
            } catch (py::error_already_set &e) {
              if (e.matches(PyExc_Exception) && is_there(local_path(target)) &&
                  !is_gone(local_source))
                return false; // the name was taken meanwhile: choose again
              throw;
            }
          }))
    return *done;
  return placed(p, Placed::stays_in_landing, p.source,
                every_name_taken(wanted, "it stays in landing"));
}

// What is left to do for a file after the first part of its placement.
enum class Next { nothing, finish_from_temporary, move_link, move_unseen };

// The first part of placing a file: the part that takes time and touches no
// name another file could want, so files can go through it side by side.
struct FirstPart {
  Placement p;
  Next next = Next::nothing;
  // An error that is no file's own, raised by a move that finished its copy:
  // the file is placed all the same, then the run fails with it.
  std::optional<py::error_already_set> run_error;
};

FirstPart done(Placement p) {
  return {std::move(p), Next::nothing};
}

// What became of a file whose move to its temporary name raised: a move
// that finished its copy and removed the landing copy is to be finished from
// the temporary name (and an error that is no file's own, such as memory
// running out, then fails the run); a partial temporary copy is removed, and
// the file stays in landing.
FirstPart after_failed_move(Placement p, py::error_already_set &e, const std::string &temporary) {
  std::string local_temporary = local_path(temporary);
  bool source_gone = is_gone(local_path(p.source));
  bool copied = !is_gone(local_temporary);
  if (source_gone && copied) {
    FirstPart copied_part{std::move(p), Next::finish_from_temporary};
    if (!is_files_own(e))
      copied_part.run_error = e;
    return copied_part;
  }
  if (copied)
    remove_entry(local_temporary);
  if (source_gone)
    return done(
        placed(p, Placed::vanished, "", "it was no longer in landing when it was to be moved"));
  if (is_files_own(e))
    return done(
        placed(p, Placed::stays_in_landing, p.source,
               "it could not be moved (" + error_text(e.value()) + "), so it stays in landing"));
  p.kind = Placed::run_failure;
  p.error = e;
  return done(std::move(p));
}

// The checks at move time, then the move to the temporary name beside the
// destination that nothing else uses: a move cut short never leaves a
// partial file under a real name, and a mv that would replace a destination
// has none to replace. Raises only what is no file's own.
FirstPart move_to_temporary(py::handle dbutils, const FileToPlace &file,
                            const PlacementRules &rules, MadeFolders &folders) {
  Placement p;
  p.source = file.source;
  p.destination = file.destination;
  const std::string &temporary = file.temporary;
  try {
    std::optional<struct stat> st = entry_status(local_path(file.source));
    if (!st) // not visible to the file system here: the storage service alone moves it
      return {p, Next::move_unseen};
    if (std::optional<Placement> changed = changed_since_check(p, file, *st))
      return done(*changed);
    if (std::optional<Placement> young = too_young(p, *st, rules.min_file_age_seconds))
      return done(*young);
    if (entry_kind(*st) == EntryKind::link) // registered before links were refused: moved as a link
      return {p, Next::move_link};
    folders.make_parent_of(local_path(temporary));
    dbutils.attr("fs").attr("mv")(pystr(file.source), pystr(temporary), "recurse"_a = true);
    return {p, Next::finish_from_temporary};
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw; // an interrupt or exit is never a file's outcome
    return after_failed_move(p, e, temporary);
  }
}

Placement place_link(Placement p, const std::string &wanted, py::handle file_id) {
  const std::string local_source = local_path(p.source);
  if (std::optional<Placement> done =
          claim_a_name(p, local_source, wanted, file_id,
                       [&](const std::string &target) { return move_link(local_source, target); }))
    return *done;
  return placed(p, Placed::stays_in_landing, p.source,
                every_name_taken(wanted, "it stays in landing"));
}

// The second part: the file given its real name. Names are chosen here, so
// this part runs for one file after another, in batch order: each file finds
// what it would find in a run that moves one file at a time.
Placement finish_placing(py::handle dbutils, const FileToPlace &file, FirstPart first) {
  std::string wanted = without_trailing_slashes(file.destination);
  Placement &p = first.p;
  try {
    switch (first.next) {
    case Next::nothing:
      return p;
    case Next::finish_from_temporary:
      return finish_from_temporary(p, file.temporary, wanted, file.file_id);
    case Next::move_link:
      return place_link(p, wanted, file.file_id);
    case Next::move_unseen:
      return move_unseen(p, dbutils, wanted, file.file_id);
    }
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    if (!is_gone(local_path(file.temporary)) && is_gone(local_path(p.source)))
      return placed(p, Placed::stays_in_landing, file.temporary,
                    "it could not be given its name (" + error_text(e.value()) +
                        "), so it waits as " + file.temporary);
    return after_failed_move(p, e, file.temporary)
        .p; // gone, still in landing, or the run's failure
  }
  return p;
}

// One file placed; `run_error` is what fails the run after it (see FirstPart).
Placement place_file(py::handle dbutils, const FileToPlace &file, const PlacementRules &rules,
                     MadeFolders &folders, std::optional<py::error_already_set> &run_error) {
  FirstPart first = move_to_temporary(dbutils, file, rules, folders);
  run_error = first.run_error;
  return finish_placing(dbutils, file, std::move(first));
}

// A file moved to its temporary name after the run failed at an earlier file
// goes back to landing, as a run that moves one file at a time would never
// have moved it. False when it could not (it then waits at the temporary name
// for the next run's recovery).
bool back_to_landing(const FileToPlace &file, const FirstPart &first) {
  if (first.next != Next::finish_from_temporary)
    return true; // nothing of it was moved
  try {
    return claim_name(local_path(file.temporary), local_path(file.source));
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_Exception))
      throw;
    return false;
  }
}

// Where the side-by-side placement of a batch stands, shared by its threads.
struct SideBySide {
  explicit SideBySide(size_t count) : firsts(count), stop_at(count) {}
  std::vector<std::optional<FirstPart>> firsts;
  std::atomic<size_t> stop_at; // the earliest file whose placement failed the run
  std::mutex lock;
  std::exception_ptr escaped;
  size_t escaped_at = SIZE_MAX;

  void stop_after(size_t index) {
    size_t known = stop_at.load();
    while (index < known && !stop_at.compare_exchange_weak(known, index)) {
    }
  }
  void escape(size_t index, std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(lock);
    if (index < escaped_at) {
      escaped = std::move(error);
      escaped_at = index;
    }
  }
};

// The first parts of the batch's files by `workers` threads (side_by_side),
// each taking the next file in batch order. A thread holds the interpreter
// but lets go of it whenever it waits: on a status here, on storage inside
// the move (the platform's mv waits on the network without it). After a
// failure of the run at a file, no later file is started; after an
// interrupt, no file at all, and the interrupt is what the batch raises once
// the files placed are reported.
void first_parts_side_by_side(SideBySide &s, const std::vector<FileToPlace> &files,
                              py::handle dbutils, const PlacementRules &rules, MadeFolders &folders,
                              size_t workers) {
  auto first_part = [&](size_t i) {
    try {
      s.firsts[i] = move_to_temporary(dbutils, files[i], rules, folders);
      if (s.firsts[i]->p.kind == Placed::run_failure || s.firsts[i]->run_error)
        s.stop_after(i);
    } catch (...) {
      s.escape(i, std::current_exception());
      s.stop_after(i);
    }
  };
  try {
    side_by_side(files.size(), static_cast<long long>(workers), Interpreter::held, first_part,
                 [&](size_t i) { return i >= s.stop_at; });
  } catch (py::error_already_set &) { // the interrupt: the parts never throw
    s.escaped = std::current_exception();
  }
}

PlacedBatch place_side_by_side(const std::vector<FileToPlace> &files, py::handle dbutils,
                               const PlacementRules &rules, MadeFolders &folders, size_t workers) {
  SideBySide s(files.size());
  first_parts_side_by_side(s, files, dbutils, rules, folders, workers);
  PlacedBatch batch;
  batch.placements.resize(files.size());
  batch.escaped = s.escaped;
  // Files after the one whose placement failed the run were started beside
  // it, but one-at-a-time placement would not have tried them: they go back.
  auto send_back = [&](size_t i) {
    if (s.firsts[i] && i != s.escaped_at && !back_to_landing(files[i], *s.firsts[i]))
      batch.placements[i] = placed(s.firsts[i]->p, Placed::stays_in_landing, files[i].temporary,
                                   "the run failed before its turn, and it could not go back to "
                                   "landing, so it waits as " +
                                       files[i].temporary);
  };
  const size_t stop = std::min(s.stop_at.load(), s.escaped_at);
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > stop) {
      send_back(i);
      continue;
    }
    if (!s.firsts[i] || i == s.escaped_at)
      continue; // not started, or its outcome is not known
    try {
      batch.placements[i] = finish_placing(dbutils, files[i], *s.firsts[i]);
      if (s.firsts[i]->run_error && !batch.escaped) // placed; the files after it go back
        batch.escaped = std::make_exception_ptr(*s.firsts[i]->run_error);
    } catch (...) {
      if (!batch.escaped)
        batch.escaped = std::current_exception();
      for (size_t later = i + 1; later < files.size(); ++later)
        send_back(later);
      break;
    }
  }
  return batch;
}

} // namespace

std::string temporary_name(const std::string &destination, const std::string &batch, size_t index) {
  return parent_folder(without_trailing_slashes(destination)) + "/" + kTemporaryPrefix + batch +
         "~" + std::to_string(index);
}

// Where a file of a record that left both landing and its temporary name
// was placed: a distinct name carrying its id, or its wanted name.
std::optional<Placement> found_placed(const Placement &p, const FileToPlace &file) {
  std::string wanted = without_trailing_slashes(file.destination);
  for (int attempt = 1; attempt <= kDistinctNameAttempts; ++attempt) {
    std::string candidate = distinct_name(wanted, file.file_id, attempt);
    if (is_there(local_path(candidate)))
      return placed(p, Placed::renamed, candidate,
                    "it had been moved as " + last_component(candidate));
  }
  if (is_there(local_path(wanted)))
    return placed(p, Placed::moved, wanted, "it had been moved to " + wanted);
  return std::nullopt;
}

std::optional<Placement> recover_file(const FileToPlace &file) {
  std::string local_temporary = local_path(file.temporary);
  Placement p;
  p.source = file.source;
  p.destination = file.destination;
  if (is_gone(local_temporary))
    return is_gone(local_path(file.source)) ? found_placed(p, file) : std::nullopt;
  if (!is_gone(local_path(file.source))) { // the copy may be partial; landing holds the file whole
    remove_entry(local_temporary);
    return placed(p, Placed::stays_in_landing, file.source,
                  "an unfinished copy at " + file.temporary +
                      " was removed; the file is in landing");
  }
  return finish_from_temporary(p, file.temporary, without_trailing_slashes(file.destination),
                               file.file_id);
}

PlacedBatch place_batch(std::vector<FileToPlace> files, py::handle dbutils,
                        const PlacementRules &rules, long long workers) {
  MadeFolders folders;
  if (workers > 1 && files.size() > 1)
    return place_side_by_side(files, dbutils, rules, folders, static_cast<size_t>(workers));
  PlacedBatch batch;
  batch.placements.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::optional<py::error_already_set> run_error;
    try {
      if (PyErr_CheckSignals() != 0) // cancelled between two moves
        throw py::error_already_set();
      batch.placements[i] = place_file(dbutils, files[i], rules, folders, run_error);
    } catch (...) {
      batch.escaped = std::current_exception();
      break;
    }
    if (run_error) {
      batch.escaped = std::make_exception_ptr(*run_error);
      break;
    }
    if (batch.placements[i]->kind == Placed::run_failure)
      break;
  }
  return batch;
}

bool is_placed(Placed kind) {
  return kind == Placed::moved || kind == Placed::renamed || kind == Placed::already_there;
}

} // namespace mp
