"""How far a solve has come, read from the violation, and the tqdm bar that shows it."""

import math
import sys
import time
import warnings

# Progress units of one solve, for the bar and for scikit-learn's callback tasks.
TASK_UNITS = 100
# Longest wall time between two redraws while progress calls come in, so that a bar whose
# violation sits on a plateau still shows the steps and the time going on.
REDRAW_SECONDS = 0.5
# With the module's table, the bar is drawn only when a row is due, never on its own clock.
NO_AUTOMATIC_DRAWS = float("inf")


def convergence_fraction(violation, start, target):
    """Where violation lies between start and target on a log scale: 0 at start, 1 at target.

    This is 1 - log(violation / target) / log(start / target): the log of the violation's
    distance to the tolerance, as a share of the distance it started at. SMO drives the
    violation down roughly geometrically, so the log scale advances roughly evenly through a
    run; it is an estimate, not a count of remaining steps.
    """
    if math.isnan(violation):
        return 0.0
    if violation <= target:
        return 1.0
    if not start > target or violation >= start:
        return 0.0
    return math.log(start / violation) / math.log(start / target)


class ConvergenceTracker(object):
    """The fraction of one solve, never moving back.

    The violation is not monotone (a restore of the full active set can raise it), so the
    tracker keeps the furthest point reached.
    """

    def __init__(self, start, target):
        self.start = start
        self.target = target
        self.fraction = 0.0

    def advance(self, violation):
        self.fraction = max(self.fraction, convergence_fraction(violation, self.start, self.target))
        return self.fraction


def tqdm_factory():
    """The tqdm class to draw with, or None when tqdm is not installed."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm


def step_rate(steps, seconds):
    rate = steps / seconds if seconds > 0 else 0.0
    if rate >= 1e6:
        return "{:.1f}M steps/s".format(rate / 1e6)
    if rate >= 1e3:
        return "{:.1f}k steps/s".format(rate / 1e3)
    return "{:.0f} steps/s".format(rate)


def describe(progress, target, seconds):
    """The bar's postfix: step, step rate, violation against the tolerance, CPU time."""
    return "step {:,} ({}) | violation {:.2e} > tol {:.1e} | cpu {:.1f}s".format(
        progress["steps"], step_rate(progress["steps"], seconds), progress["violation"], target,
        progress["time"],
    )


class ProgressBar(object):
    """One tqdm bar on standard error over the solves of a fit (one per class pair of a
    multi-class fit), leaving standard output to the module's table.

    Solves are told apart by their index, so that several can run at once: the bar shows the sum of
    their progress, the description names the pair begun last and the postfix the solve that
    reported last. With the table (table_period > 0, where solves run one after another) the bar ends
    its line before every row, so that bar and rows never share a line where both streams go to one
    terminal.
    """

    def __init__(self, n_tasks, target, description, table_period=0):
        factory = tqdm_factory()
        self.table_period = table_period
        self.description = description
        if factory is None:
            warnings.warn("verbose=1 draws a progress bar with tqdm, which is not installed")
            self.bar = None
        else:
            self.bar = factory(
                total=n_tasks * TASK_UNITS,
                desc=description,
                bar_format="{desc}: {percentage:3.0f}%|{bar}| {elapsed}{postfix}",
                file=sys.stderr,
                mininterval=NO_AUTOMATIC_DRAWS if table_period else REDRAW_SECONDS,
            )
        self.n_tasks = n_tasks
        self.target = target
        self.drawn = 0
        self.units = [0] * n_tasks
        self.trackers = {}
        self.started = {}
        self.last_draw = time.monotonic()

    def _end_line(self):
        """Leaves the bar as drawn and moves to a new line for the table's next row."""
        self.bar.refresh()
        stream = getattr(self.bar, "fp", None)
        if stream is not None:
            stream.write("\n")
            stream.flush()

    def _draw(self, postfix, row_due=False):
        if self.bar is None:
            return
        if postfix is not None:
            self.bar.set_postfix_str(postfix, refresh=False)
        units = sum(self.units)
        self.bar.update(units - self.drawn)
        self.drawn = units
        now = time.monotonic()
        if self.table_period:
            if row_due:
                self._end_line()
        elif now - self.last_draw >= REDRAW_SECONDS:
            self.bar.refresh()
            self.last_draw = now

    def begin_task(self, index, task):
        self.trackers[index] = ConvergenceTracker(task.start, self.target)
        self.started[index] = time.monotonic()
        if self.bar is None:
            return
        if task.label:
            self.bar.set_description_str(
                "{} pair {}/{}: {}".format(self.description, index + 1, self.n_tasks, task.label),
                refresh=False,
            )
        if self.table_period:
            # The module writes its table's header first.
            self._end_line()

    def observe(self, index, progress):
        fraction = self.trackers[index].advance(progress["violation"])
        self.units[index] = int(fraction * TASK_UNITS)
        seconds = time.monotonic() - self.started[index]
        row_due = self.table_period > 0 and progress["steps"] % self.table_period == 0
        self._draw(describe(progress, self.target, seconds), row_due)
        return False

    def end_task(self, index, result):
        seconds = time.monotonic() - self.started.pop(index)
        text = "step {:,} ({}) | violation {:.2e} | cpu {:.1f}s".format(
            result["steps"], step_rate(result["steps"], seconds), result["violation"], result["time"]
        )
        self.units[index] = TASK_UNITS
        self._draw(text)
        if self.bar is not None and not self.table_period:
            self.bar.refresh()
            self.last_draw = time.monotonic()

    def close(self):
        if self.bar is not None:
            self.bar.close()
