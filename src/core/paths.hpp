// The platform's path rules: how a path that dbutils lists, the database
// stores or a routing record names becomes a path of the local file system,
// and how deep a listing goes.
//
// Paths are texts that also carry file names, and a name may hold any of the
// texts these rules look for ("orders_dbfs:x.csv", a source system called
// "camVolumes", "a:b.csv"). So every rule looks only at the start of a path.
#pragma once

#include <string>

namespace mp {

// The folders of a template's layer-path mapping that routing sends files
// to: the run requires all three before any file is registered, and each is
// checked against the landing folder.
inline constexpr const char *kRoutingFolders[] = {"Success", "Error", "Suspense"};

// A path as dbutils names it ("dbfs:/mnt/x") with the colon of its URI scheme
// dropped ("dbfs/mnt/x"); a path without a scheme unchanged. Only the scheme's
// colon goes: a colon inside a file name is part of the name, and dropping it
// would point at another file (or none), so "a:b.csv" could never be read,
// registered or moved.
std::string without_scheme_colon(const std::string &path);

// The local file-system path of a path as the platform names it: the colon of
// its URI scheme dropped and a leading "/" added where it has none
// ("dbfs:/mnt/x" -> "/dbfs/mnt/x", "/Volumes/c/x" unchanged).
std::string local_path(const std::string &path);

// The local path a file's stored path (its FilePath) is read at: "/" put
// before it and its scheme's colon dropped ("dbfs:/mnt/x" -> "/dbfs/mnt/x"),
// as local_path gives it; a path that starts with "/" gets one more, so
// "/Volumes/c/x.csv" reads as "//Volumes/c/x.csv" (the same file: Linux
// reads two leading slashes as one). The attribute retriever keeps and shows
// this form as its `path`, and the run looks at the file it read by it.
std::string local_path_of_stored(const std::string &stored);

// The local file-system path of a listed path: "/" + the path without its
// scheme's colon ("dbfs:/mnt/x" -> "/dbfs/mnt/x"), except volume files
// ("dbfs:/Volumes/..."), which are mounted at /Volumes, not under /dbfs, and
// paths that are local already (they start with "/").
std::string local_path_of_listed(const std::string &listed);

// The local path of a listed folder, without the "/" a listing puts at the
// end of a folder's path.
std::string local_folder_of_listed(const std::string &listed);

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

} // namespace mp
