// The file-system floor of an intake run: the least work any implementation
// must do for N landed files (list the landing folder, stat each file, create
// the hour folder, rename each file into it). bench/intake_run.py compares a
// whole run against this.
//
// Usage: fs_floor <landing folder> <target folder>
// Prints: files=<n> seconds=<s>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

static std::vector<std::string> list_files(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

static std::string hour_partition() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "/%Y/%m/%d/%H/", &local);
  return buffer;
}

static void make_folders(const std::string &path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
    mkdir(path.substr(0, at).c_str(), 0755);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fs_floor <landing folder> <target folder>\n");
    return 2;
  }
  const std::string landing = argv[1], target = argv[2];
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> names = list_files(landing);
  std::string destination = target + hour_partition();
  make_folders(destination);
  size_t moved = 0;
  for (const std::string &name : names) {
    struct stat st {};
    std::string source = landing + "/" + name;
    if (stat(source.c_str(), &st) != 0)
      continue;
    if (rename(source.c_str(), (destination + name).c_str()) == 0)
      ++moved;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("files=%zu seconds=%.6f\n", moved, seconds);
  return 0;
}
