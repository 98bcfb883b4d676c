"""Runs the solves of a fit: one after another, or side by side on threads, or on joblib's workers."""

import collections
import threading

from ._solver import Cancelled, compact, solve, solve_apart

# One solve of a fit: the rows of X it trains on (an int64 array, or None for all of X), their labels
# and weights (None: all 1) as float64 arrays, its size in samples, the violation it starts from
# (for the progress estimate), snapshot, an optional function that turns a progress record into fitted
# attributes (for callbacks that look at intermediate models), and label, what the progress bar calls
# the solve.
SolveTask = collections.namedtuple("SolveTask", "rows labels weights size start snapshot label")


def _shares_memory():
    """Whether joblib's active backend, threads preferred, runs tasks in this process: threads by
    default, or the sequential backend; processes and clusters (loky, Dask) do not."""
    from joblib.parallel import get_active_backend

    return bool(getattr(get_active_backend(prefer="threads")[0], "supports_sharedmem", False))


class _Watch(object):
    """The monitors of a fit, seen by solves that may run at once: every call to them holds one lock,
    so that the monitors need not guard themselves. Tasks that run count themselves in and out, so
    that a fit given up can wait until none is left."""

    def __init__(self, monitors):
        self.monitors = monitors
        self.guard = threading.Lock()
        self.cancel = threading.Event()
        self.idle = threading.Condition()
        self.running = 0
        self.failure = None

    def tell(self, hook, index, record):
        with self.guard:
            stop = False
            for monitor in self.monitors:
                stop = bool(getattr(monitor, hook)(index, record)) or stop
            return stop

    def observer(self, index):
        if not self.monitors:
            return None
        return lambda progress: self.tell("observe", index, progress)

    def enter(self):
        with self.idle:
            self.running += 1

    def leave(self):
        with self.idle:
            self.running -= 1
            self.idle.notify_all()

    def give_up(self):
        """Stops the solves that run (each at its next progress call) and waits until they have."""
        self.cancel.set()
        with self.idle:
            while self.running:
                self.idle.wait()


def _one_after_another(kind, X, tasks, options, watch, threads):
    results = []
    for index, task in enumerate(tasks):
        watch.tell("begin_task", index, task)
        result = solve(kind, X, task.rows, task.labels, task.weights, options, threads[index],
                       observe=watch.observer(index))
        watch.tell("end_task", index, result)
        results.append(compact(result))
    return results


def _side_by_side(kind, X, tasks, options, watch, at_once, threads):
    from joblib import Parallel, delayed

    def run(index):
        task = tasks[index]
        watch.enter()
        try:
            if watch.cancel.is_set():
                raise Cancelled()
            watch.tell("begin_task", index, task)
            result = solve(kind, X, task.rows, task.labels, task.weights, options, threads[index],
                           observe=watch.observer(index), cancel=watch.cancel)
            watch.tell("end_task", index, result)
            return index, compact(result)
        except Cancelled:
            raise
        except BaseException as failure:
            with watch.guard:
                if watch.failure is None:
                    watch.failure = failure
            watch.cancel.set()
            raise
        finally:
            watch.leave()

    # The largest first, so that the last to finish is a small one.
    order = sorted(range(len(tasks)), key=lambda k: -tasks[k].size)
    try:
        done = Parallel(n_jobs=at_once, prefer="threads")(delayed(run)(k) for k in order)
    except BaseException as raised:
        watch.give_up()
        failure = watch.failure
        if failure is not None and failure is not raised and isinstance(raised, Cancelled):
            raise failure
        raise
    return [result for _, result in sorted(done, key=lambda item: item[0])]


def _apart(kind, X, tasks, options, watch, at_once):
    """On workers of other processes: nothing to observe while they run; the monitors hear of each
    solve once the results are back."""
    from joblib import Parallel, delayed

    # A task each: a solve is worth its own dispatch, and the workers share them out best one by one.
    results = Parallel(n_jobs=at_once, prefer="threads", batch_size=1)(
        delayed(solve_apart)(kind, X, task.rows, task.labels, task.weights, options) for task in tasks)
    for index, (task, result) in enumerate(zip(tasks, results)):
        watch.tell("begin_task", index, task)
        watch.tell("end_task", index, result)
    return results


def run_solves(kind, X, tasks, options, monitors, at_once, threads):
    """The compact results of the tasks, in task order. at_once > 1 runs that many at a time through
    joblib: on threads of this process (where each solve lets go of the interpreter), or, inside a
    process or cluster backend, on its workers. threads[k] is task k's own thread count."""
    watch = _Watch(monitors)
    if at_once <= 1 or len(tasks) <= 1:
        return _one_after_another(kind, X, tasks, options, watch, threads)
    if _shares_memory():
        return _side_by_side(kind, X, tasks, options, watch, at_once, threads)
    return _apart(kind, X, tasks, options, watch, at_once)
