// Work side by side: the round trips of a batch, a few at a time.
//
// On a cluster every status call on a volume path is a round trip through
// the volume's FUSE mount, and every move one through cloud storage. A run
// with IntakeRun.move_workers above 1 lets its moves, and the status calls
// of its listings and batches, go that many at a time; with 1 (the default)
// each goes after the other on the run's thread, as always. What each call
// finds is used in the same order either way, so the outcome does not depend
// on the setting.
#pragma once

#include "run_context.hpp"

#include <cstddef>
#include <functional>

namespace mp {

// How many status calls may go side by side here and now: the running
// run's IntakeRun.move_workers, 1 outside a run.
long long status_workers();

// Makes `workers` that number in the current context until the scope ends.
class StatusWorkers {
public:
  explicit StatusWorkers(long long workers);

private:
  ContextSetting setting_;
};

// How a worker thread treats the interpreter: `without` never takes it (its
// task must not touch a Python object); `held` holds it over its tasks, and
// a task lets go of it wherever it waits.
enum class Interpreter { without, held };

// Runs task(i) for every i below count by up to `workers` threads, each
// taking the next index in order; the calling thread (which holds the
// interpreter) waits. With one worker, or one task, the tasks run on the
// calling thread one after another. While it waits the calling thread
// handles signals, since only it can: after an interrupt no task starts, the
// ones under way finish, and the interrupt is raised. A task that throws
// stops the tasks not yet started; the first error is rethrown once the
// others are done. `should_stop` (when given) is asked before each task:
// true ends that thread's work. Every task taken is run unless should_stop
// says otherwise, and tasks are taken in order, so a task may wait for an
// earlier one that should_stop lets run: it is under way or done.
void side_by_side(size_t count, long long workers, Interpreter interpreter,
                  const std::function<void(size_t)> &task,
                  const std::function<bool(size_t)> &should_stop = nullptr);

} // namespace mp
