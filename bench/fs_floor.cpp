// The file-system floor of an intake run: the least work any implementation
// must do for N landed files (list the landing folder, stat each file, create
// the hour folder, rename each file into it). bench/intake_run.py compares a
// whole run against this.
//
// Usage: fs_floor <landing folder> <target folder>
// Prints: files=<n> seconds=<s> cpu=<process CPU seconds, user and system>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

static double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
  const double cpu_start = cpu_seconds();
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
  double cpu = cpu_seconds() - cpu_start;
  std::printf("files=%zu seconds=%.6f cpu=%.6f\n", moved, seconds, cpu);
  return 0;
}
