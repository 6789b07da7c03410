// File-system facts read directly (stat), for paths under /Volumes and other
// local paths. Failures raise the matching Python OSError (FileNotFoundError
// for a missing file) with the path in the message.
#pragma once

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
// ("dbfs:/Volumes/..."), which are mounted at /Volumes, not under /dbfs.
std::string local_path_of_listed(const std::string &listed);

} // namespace mp
