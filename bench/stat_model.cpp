// Status calls through a volume mount, at a cluster's latency: a library
// that bench/cluster_model.py preloads (LD_PRELOAD) into its own process.
//
// On a cluster /Volumes is a FUSE mount over cloud storage, so every status
// call (stat, lstat, fstatat, statx) on a path under it is a round trip.
// Locally it takes a microsecond. This library stands in front of glibc's
// status calls: a call on a path under /Volumes waits the configured latency
// (without holding anything: a thread blocked in the kernel holds no lock of
// the interpreter's that it did not hold before) and is counted. Calls on
// other paths, on file descriptors, and calls made while counting is paused
// on the calling thread (the stand-ins' own file-system work, which the
// model charges as one ls or mv) pass straight through.
//
// Controlled from Python through ctypes (all C symbols):
//   stat_model_set(double ms)     latency per call, counting on (ms >= 0)
//   stat_model_off()              counting off, no latency
//   stat_model_reset()            calls and busy time back to 0
//   stat_model_calls()            calls counted
//   stat_model_busy_seconds()     wall time during which at least one call waited
//   stat_model_pause(int on)      pause (1) or resume (0) counting on this thread
//   stat_model_jitter(double ms)  each call also waits a random 0 to ms more, so
//                                 calls side by side finish in no set order
//
// glibc 2.33 and later export stat, lstat, fstatat (and their 64 aliases)
// as functions; older binaries call __xstat and friends, covered as well.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> latency_ns{0};
std::atomic<long long> jitter_ns{0};
std::atomic<long long> calls{0};
thread_local int paused = 0;

std::mutex busy_lock;
int waiting = 0;
std::chrono::steady_clock::time_point busy_since;
double busy_seconds = 0;

// Whether a path names something under /Volumes: any number of leading
// slashes (a stored path given a "/" in front reads "//Volumes/...").
bool on_volume(const char *path) {
  if (path == nullptr || path[0] != '/')
    return false;
  while (*path == '/')
    ++path;
  return std::strncmp(path, "Volumes/", 8) == 0;
}

void charge(const char *path) {
  if (!counting.load(std::memory_order_relaxed) || paused > 0 || !on_volume(path))
    return;
  {
    std::lock_guard<std::mutex> hold(busy_lock);
    if (waiting++ == 0)
      busy_since = std::chrono::steady_clock::now();
  }
  long long ns = latency_ns.load(std::memory_order_relaxed);
  if (long long jitter = jitter_ns.load(std::memory_order_relaxed); jitter > 0) {
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    ns += static_cast<long long>(random() % static_cast<unsigned long long>(jitter));
  }
  if (ns > 0)
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  std::lock_guard<std::mutex> hold(busy_lock);
  ++calls;
  if (--waiting == 0)
    busy_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - busy_since).count();
}

template <typename F> F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The next definition of a status call, found once; errno ENOSYS if absent.
#define FORWARD(name, type, ...)                                                                   \
  static type real = next<type>(#name);                                                            \
  if (real == nullptr) {                                                                           \
    errno = ENOSYS;                                                                                \
    return -1;                                                                                     \
  }                                                                                                \
  return real(__VA_ARGS__)

} // namespace

extern "C" {

void stat_model_set(double ms) {
  latency_ns = static_cast<long long>(ms * 1e6);
  counting = true;
}
void stat_model_off() {
  counting = false;
  latency_ns = 0;
  jitter_ns = 0;
}
void stat_model_jitter(double ms) {
  jitter_ns = static_cast<long long>(ms * 1e6);
}
void stat_model_reset() {
  std::lock_guard<std::mutex> hold(busy_lock);
  calls = 0;
  busy_seconds = 0;
}
long long stat_model_calls() {
  return calls.load();
}
double stat_model_busy_seconds() {
  std::lock_guard<std::mutex> hold(busy_lock);
  return busy_seconds;
}
void stat_model_pause(int on) {
  paused += on ? 1 : -1;
}

using stat_fn = int (*)(const char *, struct stat *);
using fstatat_fn = int (*)(int, const char *, struct stat *, int);
using stat64_fn = int (*)(const char *, struct stat64 *);
using fstatat64_fn = int (*)(int, const char *, struct stat64 *, int);
using statx_fn = int (*)(int, const char *, int, unsigned, struct statx *);
using xstat_fn = int (*)(int, const char *, struct stat *);
using fxstatat_fn = int (*)(int, int, const char *, struct stat *, int);

int stat(const char *path, struct stat *buf) {
  charge(path);
  FORWARD(stat, stat_fn, path, buf);
}
int lstat(const char *path, struct stat *buf) {
  charge(path);
  FORWARD(lstat, stat_fn, path, buf);
}
int stat64(const char *path, struct stat64 *buf) {
  charge(path);
  FORWARD(stat64, stat64_fn, path, buf);
}
int lstat64(const char *path, struct stat64 *buf) {
  charge(path);
  FORWARD(lstat64, stat64_fn, path, buf);
}
int fstatat(int dirfd, const char *path, struct stat *buf, int flags) {
  charge(path);
  FORWARD(fstatat, fstatat_fn, dirfd, path, buf, flags);
}
int fstatat64(int dirfd, const char *path, struct stat64 *buf, int flags) {
  charge(path);
  FORWARD(fstatat64, fstatat64_fn, dirfd, path, buf, flags);
}
int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buf) {
  charge(path);
  FORWARD(statx, statx_fn, dirfd, path, flags, mask, buf);
}
int __xstat(int version, const char *path, struct stat *buf) {
  charge(path);
  FORWARD(__xstat, xstat_fn, version, path, buf);
}
int __lxstat(int version, const char *path, struct stat *buf) {
  charge(path);
  FORWARD(__lxstat, xstat_fn, version, path, buf);
}
int __xstat64(int version, const char *path, struct stat *buf) {
  charge(path);
  FORWARD(__xstat64, xstat_fn, version, path, buf);
}
int __lxstat64(int version, const char *path, struct stat *buf) {
  charge(path);
  FORWARD(__lxstat64, xstat_fn, version, path, buf);
}
int __fxstatat(int version, int dirfd, const char *path, struct stat *buf, int flags) {
  charge(path);
  FORWARD(__fxstatat, fxstatat_fn, version, dirfd, path, buf, flags);
}
int __fxstatat64(int version, int dirfd, const char *path, struct stat *buf, int flags) {
  charge(path);
  FORWARD(__fxstatat64, fxstatat_fn, version, dirfd, path, buf, flags);
}

} // extern "C"
