// File-system facts read directly (stat), for paths under /Volumes and other
// local paths. Failures raise the matching Python OSError (FileNotFoundError
// for a missing file) with the path in the message.
#pragma once

#include "text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace mp {

struct FileStatus {
  std::int64_t size;
  double modified;      // seconds since the epoch, fractional
  double status_change; // ctime, seconds since the epoch, fractional
  bool is_directory;
};

// stat() of the path; raises OSError when it fails.
FileStatus file_status(const std::string &path);

// lstat() of the path: a symbolic link's own status, never its target's.
// Raises OSError when it fails.
FileStatus link_status(const std::string &path);

bool is_directory(const std::string &path);

// Whether anything (a file, a folder, a dangling link) is at the path.
bool path_exists(const std::string &path);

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

// The absolute, normalised form of a path, as Python's os.path.abspath gives
// it: a relative path is joined to the working directory; ".", ".." and
// repeated slashes are resolved lexically (no links are followed); exactly
// two leading slashes are kept, as POSIX allows them a meaning of their own.
std::string absolute_path(const std::string &path);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

// `text` without any of the given character.
std::string without_char(std::string text, char c);

// A path as dbutils names it ("dbfs:/mnt/x") with the colon of its URI scheme
// dropped ("dbfs/mnt/x"); a path without a scheme unchanged. Only the scheme's
// colon goes: a colon inside a file name is part of the name, and dropping it
// would point at another file (or none), so "a:b.csv" could never be read,
// registered or moved.
std::string without_scheme_colon(const std::string &path);

// The local file-system path of a listed path: "/" + the path without its
// scheme's colon ("dbfs:/mnt/x" -> "/dbfs/mnt/x"), except volume files
// ("dbfs:/Volumes/..."), which are mounted at /Volumes, not under /dbfs, and
// paths that are local already (they start with "/").
std::string local_path_of_listed(const std::string &listed);

// The local path of a listed folder, without the "/" a listing puts at the
// end of a folder's path.
std::string local_folder_of_listed(const std::string &listed);

// ---- path rules of discovery and routing -----------------------------------
//
// Paths are texts that also carry file names, and a name may hold any of the
// texts these rules look for ("orders_dbfs:x.csv", a source system called
// "camVolumes"). So every rule looks only at the start of a path.

// A listed path without its leading "dbfs:" scheme ("dbfs:/Volumes/c/x.csv"
// -> "/Volumes/c/x.csv"); "dbfs:" anywhere else is part of a name and stays.
std::string without_dbfs_scheme(const std::string &listed);

// A path the local file system can read: one without a leading "/" gets it.
std::string rooted_path(const std::string &path);

// The path a routing record's source names for the move. The path
// calculation gives the landing path without its first character
// ("Volumes/c/x.csv"); only that leading "Volumes/" gets its slash back. A
// path that already starts with "/" and every later "Volumes/" (a folder
// "camVolumes/") stay as they are.
std::string local_source_path(const std::string &source);

// A listing below its starting folder goes at most this many folders deep:
// a folder nested deeper (or a loop the platform presents as folders) is
// reported instead of listed, so the recursion always ends.
inline constexpr int kMaxListingDepth = 32;

// ---- names in messages -----------------------------------------------------

// Whether the text is valid UTF-8. A name read from the file system that is
// not carries the raw bytes (kept by surrogateescape); such a name cannot be
// stored by the database or printed as text.
bool is_valid_utf8(const std::string &text);

// The text with each byte that is not part of valid UTF-8 written as \xNN
// (as Python's backslashreplace does): valid text for a message or a printed
// line that still shows which name was meant.
std::string readable_text(const std::string &text);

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

// Whether the path (trailing slashes ignored) is itself a symbolic link.
bool is_symbolic_link(const std::string &path);

// Prints "Skipping <item>: <reason>" for an entry or folder that discovery
// leaves out, with the item as readable text.
void print_skipped(const std::string &item, const std::string &reason);

// An entry or folder that discovery could not take, reported to the run:
// printed as print_skipped does, and appended to `problems` as the
// dictionary {"step": "discovery", "item": item, "message": message}, with
// both texts readable (see readable_text).
void report_discovery_problem(py::list problems, const std::string &item,
                              const std::string &message);

} // namespace mp
