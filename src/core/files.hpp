// Files: facts read directly from the file system (stat, directory
// entries), for paths under /Volumes and other local paths, and the parts of
// a path's text (last component, folder, suffix). Failures raise the
// matching Python OSError (FileNotFoundError for a missing file) with the
// path in the message.
#pragma once

#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace mp {

// What a status (stat or lstat) tells of a file: the one summary the
// attribute readers answer from and a move compares with what the run
// checked.
struct FileStatus {
  std::int64_t size;
  double modified;      // seconds since the epoch, fractional
  double status_change; // ctime, seconds since the epoch, fractional
  bool is_directory;
  // The modification time as the file system keeps it: a change within the
  // same fraction of a second is still a change.
  struct timespec modified_exact {};
};

// stat() of the path; raises OSError when it fails.
FileStatus file_status(const std::string &path);

// What a status (stat or lstat) tells of size, times and kind.
FileStatus file_status_of(const struct stat &st);

// What kind of entry a status shows. From lstat, a link is a link (never
// followed); a special file is a pipe, socket or device.
enum class EntryKind { file, folder, link, special };
EntryKind entry_kind(const struct stat &st);

// The kind of a special file in words ("named pipe", "socket", ...).
const char *special_file_kind(const struct stat &st);

bool is_directory(const std::string &path);

// Names of the entries of a directory (without "." and ".."), unsorted.
std::vector<std::string> directory_entries(const std::string &path);

// The last component of a path: the text after the last "/".
std::string last_component(const std::string &path);

// The folder part of a path: the text before the last "/" ("/" for a file at
// the root, "." for a bare name).
std::string parent_folder(const std::string &path);

// The suffix of a name, dot included, case kept: the text from the last dot
// of the last component when that dot is neither its first nor its last
// character; otherwise empty (".bashrc", "name.", "README").
std::string name_suffix(const std::string &path);

// The path without the "/" a listing puts at the end of a folder's path; a
// path of slashes only stays "/".
std::string without_trailing_slashes(const std::string &path);

// ---- landed entries --------------------------------------------------------

// What discovery can do with one listed entry, judged on the entry itself:
// a symbolic link is never followed to read its time.
struct LandedEntry {
  enum class Kind {
    usable,   // a file record can be made (a link to an existing target too:
              // the run refuses it when it routes the file)
    gone,     // removed after its folder was listed (the folder is still there)
    unusable, // cannot be recorded: `problem` says why
  };
  Kind kind;
  double status_change = 0; // usable: the entry's own ctime (lstat)
  std::string problem;      // gone, unusable: the reason in plain words
};

// Looks at the entry at a local path (trailing slashes ignored).
LandedEntry inspect_landed_entry(const std::string &local_path);

// inspect_landed_entry of each path, in order: status_workers() at a time
// (side_by_side.hpp), since each is a round trip on a cluster.
std::vector<LandedEntry> inspect_landed_entries(const std::vector<std::string> &local_paths);

// Whether the path (trailing slashes ignored) is itself a symbolic link.
bool is_symbolic_link(const std::string &path);

// Why a registered entry cannot be read or moved as a file of the template,
// judged just before anything reads it (`problem`; nullopt when it can). A
// link is never followed: it could point outside the volume, or at another
// template's file. A pipe or device would block or never end when read. A
// name that is not UTF-8 cannot be logged or alerted as it is. A file
// already gone is found out when it is read or moved. (Discovery records a
// link whose target exists, and this refuses it: the run's own check comes
// last.) With the judgement comes what it saw: for an entry that is there,
// its status (one lstat, never following a link) and its local path, so a
// caller that needs the status too asks the file system once.
struct RegisteredEntry {
  std::optional<std::string> problem;
  std::optional<struct stat> status;
  std::string local_path;
};
RegisteredEntry check_registered_entry(py::handle file_name, py::handle stored_path);

// The statuses check_registered_entry needs for a whole batch of registered
// entries (each a dict with "FileName" and "FilePath"), taken up front
// status_workers() at a time. Each is used once: checking the same entry
// again takes a fresh status, as checking it without them would.
class TakenStatuses {
public:
  explicit TakenStatuses(py::handle entries);
  RegisteredEntry check(py::handle file_name, py::handle stored_path);

private:
  struct Taken {
    py::object stored_path; // held: its identity finds the entry again
    std::string local;
    int error = 0; // lstat's errno, 0 when `status` holds what it found
    struct stat status {};
    bool used = false;
  };
  std::vector<Taken> taken_;
  std::unordered_map<PyObject *, size_t> by_stored_path_;
};

// ---- statuses without the interpreter ----------------------------------------

// A call that waits on the file system, made without holding the
// interpreter: on a cluster a status over the volume mount is a round trip,
// and move workers must wait on theirs side by side, not one after another.
template <typename Call> auto without_gil(Call &&call) {
  py::gil_scoped_release release;
  return call();
}

// A local path's status without following a link, read without holding the
// interpreter; nullopt when nothing is there. Any other failure (a folder
// that cannot be searched) is an OSError.
std::optional<struct stat> entry_status(const std::string &path);

// Whether anything (a file, a folder, a dangling link) is at the local path;
// a failure other than "nothing there" is an OSError (entry_status).
bool is_there(const std::string &path);

// Whether nothing is at the local path any more; one that cannot be looked
// at counts as there, so this never raises (for use after a failure).
bool is_gone(const std::string &path);

// The volume a local path under /Volumes lies in ("/Volumes/<catalog>/
// <schema>/<volume>"), or "" for a path elsewhere. A path above a volume
// (a catalog or schema folder) is its own answer.
std::string volume_of(const std::string &local);

// Raises FileNotFoundError naming the volume when a local path under
// /Volumes lies in a volume that does not exist. On a cluster a folder
// directly under a schema is a volume only when it was created as one (in
// the catalog); no file-system call makes one, so the run never tries.
void require_volume_of(const std::string &local);

// Makes the folder a local path is in, and the folders above it, unless they
// are there, never a volume (require_volume_of); raises OSError when it
// cannot. Costs one status call when the folder is there.
void make_parent_folders(const std::string &path);

} // namespace mp
