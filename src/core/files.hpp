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

} // namespace mp
