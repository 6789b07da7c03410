#include "side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mp {

namespace {

PyObject *workers_variable() {
  static PyObject *variable = package_variable("_status_workers", py::int_(1));
  return variable;
}

// How often the waiting thread looks for a signal: an interrupt takes effect
// within this time.
constexpr std::chrono::milliseconds kSignalSlice{20};

// Where the tasks stand, shared by the threads.
struct Tasks {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable finished;
  size_t running = 0;
  std::exception_ptr failed;

  void fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> hold(lock);
    if (!failed)
      failed = std::move(error);
    stopped = true;
  }
};

void run_tasks(Tasks &t, size_t count, const std::function<void(size_t)> &task,
               const std::function<bool(size_t)> &should_stop) {
  // Stopped is asked before an index is taken, so every index taken is
  // run (unless should_stop says otherwise): a task may wait for an earlier
  // one.
  while (!t.stopped) {
    const size_t i = t.next++;
    if (i >= count || (should_stop && should_stop(i)))
      break;
    try {
      task(i);
    } catch (...) {
      t.fail(std::current_exception());
    }
  }
}

// Starts up to `wanted` threads running `work`; how many started. None
// started is an error; fewer than wanted is not (the ones started take all
// the tasks).
std::vector<std::thread> started_threads(Tasks &t, size_t wanted,
                                         const std::function<void()> &work) {
  std::vector<std::thread> threads;
  for (size_t n = 0; n < wanted; ++n) {
    {
      std::lock_guard<std::mutex> hold(t.lock);
      ++t.running;
    }
    try {
      threads.emplace_back(work);
    } catch (...) {
      {
        std::lock_guard<std::mutex> hold(t.lock);
        --t.running;
      }
      if (threads.empty())
        throw;
      break;
    }
  }
  return threads;
}

} // namespace

long long status_workers() {
  py::object workers = context_value(workers_variable());
  return std::max(1LL, workers.cast<long long>());
}

StatusWorkers::StatusWorkers(long long workers) : setting_(workers_variable(), py::int_(workers)) {}

void side_by_side(size_t count, long long workers, Interpreter interpreter,
                  const std::function<void(size_t)> &task,
                  const std::function<bool(size_t)> &should_stop) {
  const size_t wanted = std::min(count, static_cast<size_t>(std::max(1LL, workers)));
  if (wanted <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (should_stop && should_stop(i))
        break;
      task(i);
    }
    return;
  }
  Tasks t;
  auto work = [&] {
    if (interpreter == Interpreter::held) {
      py::gil_scoped_acquire gil;
      run_tasks(t, count, task, should_stop);
    } else {
      run_tasks(t, count, task, should_stop);
    }
    std::lock_guard<std::mutex> hold(t.lock);
    --t.running;
    t.finished.notify_all();
  };
  std::vector<std::thread> threads = started_threads(t, wanted, work);
  std::optional<py::error_already_set> interrupt;
  for (bool all_done = false; !all_done;) {
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(t.lock);
      all_done = t.finished.wait_for(hold, kSignalSlice, [&] { return t.running == 0; });
    }
    if (!all_done && !interrupt && PyErr_CheckSignals() != 0) {
      t.stopped = true; // no new task starts; the ones under way finish
      interrupt.emplace();
    }
  }
  {
    py::gil_scoped_release release;
    for (std::thread &thread : threads)
      thread.join();
  }
  if (interrupt) // the cancel the user asked for is what is raised
    throw std::move(*interrupt);
  if (t.failed)
    std::rethrow_exception(t.failed);
}

} // namespace mp
