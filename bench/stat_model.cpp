// Calls through a volume mount, at a cluster's latency: a library that
// bench/cluster_model.py preloads (LD_PRELOAD) into its own process.
//
// On a cluster /Volumes is a FUSE mount over cloud storage, so every call on
// a path under it is a round trip (a rename or a link several storage
// requests). Locally it takes a microsecond. This library stands in front of
// glibc's calls and charges two kinds:
//
//   status calls   stat, lstat, fstatat, statx (and their 64 and __xstat forms)
//   volume calls   renames (rename, renameat, renameat2: no-replace renames
//                  too), links (link, linkat, symlink, symlinkat), removals
//                  (unlink, unlinkat, rmdir, remove), folder creation (mkdir,
//                  mkdirat), and the files a process creates, writes and
//                  syncs: an open that creates (O_CREAT, creat, fopen for
//                  writing), then each write or fwrite and each fsync or
//                  fdatasync on what it opened
//
// A call on a path under /Volumes waits the latency of its kind (without
// holding anything: a thread blocked in the kernel holds no lock of the
// interpreter's that it did not hold before) and is counted, whether it
// succeeds or not (a refused rename is a round trip too). A call that takes
// a folder's descriptor and a relative name is charged when the folder is
// under /Volumes. Calls on other paths, reads, and calls made while counting
// is paused on the calling thread (the stand-ins' own file-system work,
// which the model charges as one ls or mv) pass straight through.
//
// Controlled from Python through ctypes (all C symbols):
//   stat_model_set(double ms)          latency per status call, counting on (ms >= 0)
//   stat_model_set_volume(double ms)   latency per volume call, counting on (ms >= 0)
//   stat_model_off()                   counting off, no latency
//   stat_model_reset()                 calls and busy times back to 0
//   stat_model_calls()                 status calls counted
//   stat_model_busy_seconds()          wall time during which at least one status call waited
//   stat_model_volume_calls()          volume calls counted
//   stat_model_volume_busy_seconds()   the same for volume calls
//   stat_model_volume_kinds()          how many kinds of volume call there are
//   stat_model_volume_kind(int k)      the name of kind k ("rename", "create"...)
//   stat_model_volume_calls_of(int k)  volume calls of kind k
//   stat_model_watch(const char *text) count the creates of paths containing text
//   stat_model_watched_creates()       creates counted so
//   stat_model_pause(int on)           pause (1) or resume (0) counting on this thread
//   stat_model_jitter(double ms)       each call also waits a random 0 to ms more, so
//                                      calls side by side finish in no set order
//   stat_model_plain_renames(int on)   on (1): the mount has neither a no-replace
//                                      rename nor hard links, as many mounts of
//                                      object storage: a no-replace renameat2
//                                      under /Volumes fails with EINVAL, a link
//                                      or linkat there with EPERM (calls made
//                                      while paused are left alone)
//   STAT_MODEL_TRACE=1 (environment)   each charged call printed to standard error
//
// glibc 2.33 and later export stat, lstat, fstatat (and their 64 aliases)
// as functions; older binaries call __xstat and friends, covered as well.
// stdio's own file work inside glibc does not go through these symbols, so
// fopen, fwrite and remove are charged themselves.
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum VolumeKind {
  rename_call,
  link_call,
  unlink_call,
  mkdir_call,
  create_call,
  write_call,
  sync_call
};
constexpr std::array<const char *, 7> kVolumeKindNames{"rename", "link",  "unlink", "mkdir",
                                                       "create", "write", "sync"};

std::atomic<bool> counting{false};
std::atomic<long long> stat_latency_ns{0};
std::atomic<long long> volume_latency_ns{0};
std::atomic<long long> jitter_ns{0};
thread_local int paused = 0;
std::atomic<bool> plain_renames{false};

// Calls of one kind: how many, and the wall time during which at least one waited.
class Tally {
public:
  void started() {
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_++ == 0)
      busy_since_ = std::chrono::steady_clock::now();
  }
  void finished() {
    std::lock_guard<std::mutex> hold(lock_);
    ++calls_;
    if (--waiting_ == 0)
      busy_seconds_ +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - busy_since_).count();
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_ = 0;
    busy_seconds_ = 0;
  }
  long long calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  double busy_seconds() {
    std::lock_guard<std::mutex> hold(lock_);
    return busy_seconds_;
  }

private:
  std::mutex lock_;
  int waiting_ = 0;
  long long calls_ = 0;
  std::chrono::steady_clock::time_point busy_since_;
  double busy_seconds_ = 0;
};

Tally status_calls, volume_calls;
std::array<std::atomic<long long>, kVolumeKindNames.size()> volume_calls_by_kind{};

std::mutex watch_lock;
std::string watched; // creates of paths containing it are counted; none when empty
std::atomic<long long> watched_creates{0};

// Descriptors of files created under /Volumes: their writes and syncs are
// volume calls. A descriptor leaves when it is closed (its number is reused).
constexpr int kTrackedDescriptors = 1 << 16;
std::array<std::atomic<bool>, kTrackedDescriptors> on_volume_fd{};

void track(int fd, bool on) {
  if (fd >= 0 && fd < kTrackedDescriptors)
    on_volume_fd[static_cast<size_t>(fd)].store(on, std::memory_order_relaxed);
}

bool tracked(int fd) {
  return fd >= 0 && fd < kTrackedDescriptors &&
         on_volume_fd[static_cast<size_t>(fd)].load(std::memory_order_relaxed);
}

// Whether a path names something under /Volumes: any number of leading
// slashes (a stored path given a "/" in front reads "//Volumes/...").
bool on_volume(const char *path) {
  if (path == nullptr || path[0] != '/')
    return false;
  while (*path == '/')
    ++path;
  return std::strncmp(path, "Volumes/", 8) == 0;
}

// The same for a name relative to a folder's descriptor (the *at calls).
bool on_volume_at(int dirfd, const char *path) {
  if (path == nullptr)
    return false;
  if (path[0] == '/' || dirfd == AT_FDCWD)
    return on_volume(path);
  char link[64], folder[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  ssize_t length = ::readlink(link, folder, sizeof folder - 1);
  if (length <= 0)
    return false;
  folder[length] = '\0';
  return on_volume(folder);
}

bool model_on() {
  return counting.load(std::memory_order_relaxed) && paused == 0;
}

void wait(long long ns) {
  if (long long jitter = jitter_ns.load(std::memory_order_relaxed); jitter > 0) {
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    ns += static_cast<long long>(random() % static_cast<unsigned long long>(jitter));
  }
  if (ns > 0)
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

void trace(const char *kind, const char *path) {
  static const bool tracing = std::getenv("STAT_MODEL_TRACE") != nullptr;
  if (tracing)
    std::fprintf(stderr, "stat_model: %s %s\n", kind, path == nullptr ? "(descriptor)" : path);
}

void charge_status(const char *path) {
  if (!model_on() || !on_volume(path))
    return;
  trace("stat", path);
  status_calls.started();
  wait(stat_latency_ns.load(std::memory_order_relaxed));
  status_calls.finished();
}

void charge_volume(VolumeKind kind, const char *path) {
  trace(kVolumeKindNames[kind], path);
  volume_calls.started();
  wait(volume_latency_ns.load(std::memory_order_relaxed));
  ++volume_calls_by_kind[kind];
  volume_calls.finished();
}

void charge_path(VolumeKind kind, const char *path) {
  if (model_on() && on_volume(path))
    charge_volume(kind, path);
}

// A call on two paths (a rename, a link): charged once when either is on a volume.
void charge_paths_at(VolumeKind kind, int from_fd, const char *from, int to_fd, const char *to) {
  if (model_on() && (on_volume_at(from_fd, from) || on_volume_at(to_fd, to)))
    charge_volume(kind, to);
}

void charge_path_at(VolumeKind kind, int dirfd, const char *path) {
  if (model_on() && on_volume_at(dirfd, path))
    charge_volume(kind, path);
}

void charge_descriptor(VolumeKind kind, int fd) {
  if (model_on() && tracked(fd))
    charge_volume(kind, nullptr);
}

// An open of a file under /Volumes that may create it: charged before the
// call; its descriptor is tracked afterwards (see opened).
bool charge_create(int dirfd, const char *path, int flags) {
  if (!model_on() || (flags & O_CREAT) == 0 || !on_volume_at(dirfd, path))
    return false;
  charge_volume(create_call, path);
  std::lock_guard<std::mutex> hold(watch_lock);
  if (!watched.empty() && std::strstr(path, watched.c_str()) != nullptr)
    ++watched_creates;
  return true;
}

int opened(bool created, int fd) {
  if (fd >= 0)
    track(fd, created);
  return fd;
}

bool writes(const char *mode) {
  return mode != nullptr &&
         (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr);
}

template <typename F> F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The next definition of a call, found once; errno ENOSYS if absent.
#define FORWARD(name, type, ...)                                                                   \
  static type real = next<type>(#name);                                                            \
  if (real == nullptr) {                                                                           \
    errno = ENOSYS;                                                                                \
    return -1;                                                                                     \
  }                                                                                                \
  return real(__VA_ARGS__)

// The mode argument of an open that creates (read only when it is there).
#define MODE_OF(flags, last)                                                                       \
  mode_t mode = 0;                                                                                 \
  if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) {                                \
    va_list arguments;                                                                             \
    va_start(arguments, last);                                                                     \
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));                                       \
    va_end(arguments);                                                                             \
  }

} // namespace

extern "C" {

void stat_model_set(double ms) {
  stat_latency_ns = static_cast<long long>(ms * 1e6);
  counting = true;
}
void stat_model_set_volume(double ms) {
  volume_latency_ns = static_cast<long long>(ms * 1e6);
  counting = true;
}
void stat_model_off() {
  counting = false;
  stat_latency_ns = 0;
  volume_latency_ns = 0;
  jitter_ns = 0;
}
void stat_model_plain_renames(int on) {
  plain_renames = on != 0;
}
void stat_model_jitter(double ms) {
  jitter_ns = static_cast<long long>(ms * 1e6);
}
void stat_model_reset() {
  status_calls.reset();
  volume_calls.reset();
  for (std::atomic<long long> &calls : volume_calls_by_kind)
    calls = 0;
  watched_creates = 0;
}
long long stat_model_calls() {
  return status_calls.calls();
}
double stat_model_busy_seconds() {
  return status_calls.busy_seconds();
}
long long stat_model_volume_calls() {
  return volume_calls.calls();
}
double stat_model_volume_busy_seconds() {
  return volume_calls.busy_seconds();
}
int stat_model_volume_kinds() {
  return static_cast<int>(kVolumeKindNames.size());
}
const char *stat_model_volume_kind(int kind) {
  if (kind < 0 || kind >= stat_model_volume_kinds())
    return "";
  const char *name = kVolumeKindNames[static_cast<size_t>(kind)];
  return name;
}
long long stat_model_volume_calls_of(int kind) {
  return kind >= 0 && kind < stat_model_volume_kinds() ? volume_calls_by_kind[kind].load() : 0;
}
void stat_model_watch(const char *text) {
  std::lock_guard<std::mutex> hold(watch_lock);
  watched = text == nullptr ? "" : text;
}
long long stat_model_watched_creates() {
  return watched_creates.load();
}
void stat_model_pause(int on) {
  paused += on ? 1 : -1;
}

// ---- status calls ------------------------------------------------------------

using stat_fn = int (*)(const char *, struct stat *);
using fstatat_fn = int (*)(int, const char *, struct stat *, int);
using stat64_fn = int (*)(const char *, struct stat64 *);
using fstatat64_fn = int (*)(int, const char *, struct stat64 *, int);
using statx_fn = int (*)(int, const char *, int, unsigned, struct statx *);
using xstat_fn = int (*)(int, const char *, struct stat *);
using fxstatat_fn = int (*)(int, int, const char *, struct stat *, int);

int stat(const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(stat, stat_fn, path, buf);
}
int lstat(const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(lstat, stat_fn, path, buf);
}
int stat64(const char *path, struct stat64 *buf) {
  charge_status(path);
  FORWARD(stat64, stat64_fn, path, buf);
}
int lstat64(const char *path, struct stat64 *buf) {
  charge_status(path);
  FORWARD(lstat64, stat64_fn, path, buf);
}
int fstatat(int dirfd, const char *path, struct stat *buf, int flags) {
  charge_status(path);
  FORWARD(fstatat, fstatat_fn, dirfd, path, buf, flags);
}
int fstatat64(int dirfd, const char *path, struct stat64 *buf, int flags) {
  charge_status(path);
  FORWARD(fstatat64, fstatat64_fn, dirfd, path, buf, flags);
}
int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buf) {
  charge_status(path);
  FORWARD(statx, statx_fn, dirfd, path, flags, mask, buf);
}
int __xstat(int version, const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(__xstat, xstat_fn, version, path, buf);
}
int __lxstat(int version, const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(__lxstat, xstat_fn, version, path, buf);
}
int __xstat64(int version, const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(__xstat64, xstat_fn, version, path, buf);
}
int __lxstat64(int version, const char *path, struct stat *buf) {
  charge_status(path);
  FORWARD(__lxstat64, xstat_fn, version, path, buf);
}
int __fxstatat(int version, int dirfd, const char *path, struct stat *buf, int flags) {
  charge_status(path);
  FORWARD(__fxstatat, fxstatat_fn, version, dirfd, path, buf, flags);
}
int __fxstatat64(int version, int dirfd, const char *path, struct stat *buf, int flags) {
  charge_status(path);
  FORWARD(__fxstatat64, fxstatat_fn, version, dirfd, path, buf, flags);
}

// ---- renames and links -------------------------------------------------------

// Whether a rename or link on these paths meets a mount without no-replace
// renames and hard links (stat_model_plain_renames).
static bool without_claims(int from_fd, const char *from, int to_fd, const char *to) {
  return plain_renames.load(std::memory_order_relaxed) && paused == 0 &&
         (on_volume_at(from_fd, from) || on_volume_at(to_fd, to));
}

static int refused(int error) {
  errno = error;
  return -1;
}

using rename_fn = int (*)(const char *, const char *);
using renameat_fn = int (*)(int, const char *, int, const char *);
using renameat2_fn = int (*)(int, const char *, int, const char *, unsigned);
using linkat_fn = int (*)(int, const char *, int, const char *, int);
using symlinkat_fn = int (*)(const char *, int, const char *);

int rename(const char *from, const char *to) {
  charge_paths_at(rename_call, AT_FDCWD, from, AT_FDCWD, to);
  FORWARD(rename, rename_fn, from, to);
}
int renameat(int from_fd, const char *from, int to_fd, const char *to) {
  charge_paths_at(rename_call, from_fd, from, to_fd, to);
  FORWARD(renameat, renameat_fn, from_fd, from, to_fd, to);
}
int renameat2(int from_fd, const char *from, int to_fd, const char *to, unsigned flags) {
  charge_paths_at(rename_call, from_fd, from, to_fd, to);
  if ((flags & RENAME_NOREPLACE) != 0 && without_claims(from_fd, from, to_fd, to))
    return refused(EINVAL);
  FORWARD(renameat2, renameat2_fn, from_fd, from, to_fd, to, flags);
}
int link(const char *from, const char *to) {
  charge_paths_at(link_call, AT_FDCWD, from, AT_FDCWD, to);
  if (without_claims(AT_FDCWD, from, AT_FDCWD, to))
    return refused(EPERM);
  FORWARD(link, rename_fn, from, to);
}
int linkat(int from_fd, const char *from, int to_fd, const char *to, int flags) {
  charge_paths_at(link_call, from_fd, from, to_fd, to);
  if (without_claims(from_fd, from, to_fd, to))
    return refused(EPERM);
  FORWARD(linkat, linkat_fn, from_fd, from, to_fd, to, flags);
}
int symlink(const char *target, const char *path) {
  charge_path(link_call, path); // the target is text, not a path looked at
  FORWARD(symlink, rename_fn, target, path);
}
int symlinkat(const char *target, int dirfd, const char *path) {
  charge_path_at(link_call, dirfd, path);
  FORWARD(symlinkat, symlinkat_fn, target, dirfd, path);
}

// ---- removals and folders ----------------------------------------------------

using path_fn = int (*)(const char *);
using unlinkat_fn = int (*)(int, const char *, int);
using mkdir_fn = int (*)(const char *, mode_t);
using mkdirat_fn = int (*)(int, const char *, mode_t);

int unlink(const char *path) {
  charge_path(unlink_call, path);
  FORWARD(unlink, path_fn, path);
}
int unlinkat(int dirfd, const char *path, int flags) {
  charge_path_at(unlink_call, dirfd, path);
  FORWARD(unlinkat, unlinkat_fn, dirfd, path, flags);
}
int rmdir(const char *path) {
  charge_path(unlink_call, path);
  FORWARD(rmdir, path_fn, path);
}
int remove(const char *path) {
  charge_path(unlink_call, path);
  // glibc's remove unlinks or removes the folder itself, past these symbols: one call
  int paused_before = paused;
  paused = 1;
  static path_fn real = next<path_fn>("remove");
  int result = real == nullptr ? (errno = ENOSYS, -1) : real(path);
  paused = paused_before;
  return result;
}
int mkdir(const char *path, mode_t mode) {
  charge_path(mkdir_call, path);
  FORWARD(mkdir, mkdir_fn, path, mode);
}
int mkdirat(int dirfd, const char *path, mode_t mode) {
  charge_path_at(mkdir_call, dirfd, path);
  FORWARD(mkdirat, mkdirat_fn, dirfd, path, mode);
}

// ---- files created, written and synced ---------------------------------------

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);
using creat_fn = int (*)(const char *, mode_t);
using fopen_fn = FILE *(*)(const char *, const char *);
using fclose_fn = int (*)(FILE *);
using fwrite_fn = size_t (*)(const void *, size_t, size_t, FILE *);
using write_fn = ssize_t (*)(int, const void *, size_t);
using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
using fd_fn = int (*)(int);

#define OPEN(name)                                                                                 \
  int name(const char *path, int flags, ...) {                                                     \
    MODE_OF(flags, flags);                                                                         \
    bool created = charge_create(AT_FDCWD, path, flags);                                           \
    static open_fn real = next<open_fn>(#name);                                                    \
    return real == nullptr ? (errno = ENOSYS, -1) : opened(created, real(path, flags, mode));      \
  }
#define OPENAT(name)                                                                               \
  int name(int dirfd, const char *path, int flags, ...) {                                          \
    MODE_OF(flags, flags);                                                                         \
    bool created = charge_create(dirfd, path, flags);                                              \
    static openat_fn real = next<openat_fn>(#name);                                                \
    return real == nullptr ? (errno = ENOSYS, -1)                                                  \
                           : opened(created, real(dirfd, path, flags, mode));                      \
  }
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)

// _FORTIFY_SOURCE's forms of an open without O_CREAT: tracked, never a create.
int __open_2(const char *path, int flags) {
  static open2_fn real = next<open2_fn>("__open_2");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(false, real(path, flags));
}
int __open64_2(const char *path, int flags) {
  static open2_fn real = next<open2_fn>("__open64_2");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(false, real(path, flags));
}
int __openat_2(int dirfd, const char *path, int flags) {
  static openat2_fn real = next<openat2_fn>("__openat_2");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(false, real(dirfd, path, flags));
}
int __openat64_2(int dirfd, const char *path, int flags) {
  static openat2_fn real = next<openat2_fn>("__openat64_2");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(false, real(dirfd, path, flags));
}

int creat(const char *path, mode_t mode) {
  bool created = charge_create(AT_FDCWD, path, O_CREAT);
  static creat_fn real = next<creat_fn>("creat");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(created, real(path, mode));
}
int creat64(const char *path, mode_t mode) {
  bool created = charge_create(AT_FDCWD, path, O_CREAT);
  static creat_fn real = next<creat_fn>("creat64");
  return real == nullptr ? (errno = ENOSYS, -1) : opened(created, real(path, mode));
}

// stdio opens, writes and closes inside glibc: charged here, once per call.
FILE *fopen(const char *path, const char *mode) {
  bool created = writes(mode) && charge_create(AT_FDCWD, path, O_CREAT);
  static fopen_fn real = next<fopen_fn>("fopen");
  FILE *file = real == nullptr ? (errno = ENOSYS, nullptr) : real(path, mode);
  if (file != nullptr)
    track(fileno(file), created);
  return file;
}
FILE *fopen64(const char *path, const char *mode) {
  bool created = writes(mode) && charge_create(AT_FDCWD, path, O_CREAT);
  static fopen_fn real = next<fopen_fn>("fopen64");
  FILE *file = real == nullptr ? (errno = ENOSYS, nullptr) : real(path, mode);
  if (file != nullptr)
    track(fileno(file), created);
  return file;
}
size_t fwrite(const void *data, size_t size, size_t count, FILE *file) {
  charge_descriptor(write_call, fileno(file));
  static fwrite_fn real = next<fwrite_fn>("fwrite");
  return real == nullptr ? (errno = ENOSYS, 0) : real(data, size, count, file);
}
int fclose(FILE *file) {
  if (file != nullptr)
    track(fileno(file), false);
  static fclose_fn real = next<fclose_fn>("fclose");
  return real == nullptr ? (errno = ENOSYS, EOF) : real(file);
}

ssize_t write(int fd, const void *data, size_t size) {
  charge_descriptor(write_call, fd);
  FORWARD(write, write_fn, fd, data, size);
}
ssize_t pwrite(int fd, const void *data, size_t size, off_t at) {
  charge_descriptor(write_call, fd);
  FORWARD(pwrite, pwrite_fn, fd, data, size, at);
}
ssize_t pwrite64(int fd, const void *data, size_t size, off_t at) {
  charge_descriptor(write_call, fd);
  FORWARD(pwrite64, pwrite_fn, fd, data, size, at);
}
int fsync(int fd) {
  charge_descriptor(sync_call, fd);
  FORWARD(fsync, fd_fn, fd);
}
int fdatasync(int fd) {
  charge_descriptor(sync_call, fd);
  FORWARD(fdatasync, fd_fn, fd);
}
int close(int fd) {
  track(fd, false);
  FORWARD(close, fd_fn, fd);
}

} // extern "C"
