#include "paths.hpp"

#include "files.hpp"

#include <string_view>

namespace mp {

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

std::string local_path(const std::string &path) {
  return rooted_path(without_scheme_colon(path));
}

std::string local_path_of_stored(const std::string &stored) {
  return stored.starts_with("/") ? "/" + stored : local_path(stored);
}

std::string local_path_of_listed(const std::string &listed) {
  if (listed.starts_with("dbfs:/Volumes/"))
    return listed.substr(kDbfsScheme.size());
  return local_path(listed);
}

std::string local_folder_of_listed(const std::string &listed) {
  return without_trailing_slashes(local_path_of_listed(listed));
}

std::string without_dbfs_scheme(const std::string &listed) {
  return listed.starts_with(kDbfsScheme) ? listed.substr(kDbfsScheme.size()) : listed;
}

std::string rooted_path(const std::string &path) {
  return path.starts_with("/") ? path : "/" + path;
}

std::string local_source_path(const std::string &source) {
  return source.starts_with("Volumes/") ? "/" + source : source;
}

} // namespace mp
