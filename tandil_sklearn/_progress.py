"""How far a solve has come, read from the violation, and the tqdm bar that shows it."""

import math
import warnings

# Progress units of one solve, for the bar and for scikit-learn's callback tasks.
TASK_UNITS = 100


def convergence_fraction(violation, start, target):
    """Where violation lies between start and target on a log scale: 0 at start, 1 at target.

    SMO drives the violation down roughly geometrically, so the log scale advances roughly
    evenly through a run; it is an estimate, not a count of remaining steps.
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


def describe(progress, target):
    """The bar's postfix: step, violation against the tolerance, CPU time of the solve."""
    return "step {:,} | violation {:.2e} > tol {:.1e} | cpu {:.1f}s".format(
        progress["steps"], progress["violation"], target, progress["time"]
    )


class ProgressBar(object):
    """One tqdm bar over the solves of a fit (one per class pair for a multi-class fit)."""

    def __init__(self, n_tasks, target, description):
        factory = tqdm_factory()
        if factory is None:
            warnings.warn("verbose=1 draws a progress bar with tqdm, which is not installed")
            self.bar = None
        else:
            self.bar = factory(
                total=n_tasks * TASK_UNITS,
                desc=description,
                bar_format="{desc}: {percentage:3.0f}%|{bar}| {elapsed}{postfix}",
            )
        self.n_tasks = n_tasks
        self.target = target
        self.task = -1
        self.drawn = 0
        self.tracker = None

    def _draw_to(self, units, postfix):
        if self.bar is None:
            return
        if postfix is not None:
            self.bar.set_postfix_str(postfix, refresh=False)
        self.bar.update(units - self.drawn)
        self.drawn = units

    def begin_task(self, start, snapshot=None):
        self.task += 1
        self.tracker = ConvergenceTracker(start, self.target)

    def observe(self, progress):
        fraction = self.tracker.advance(progress["violation"])
        units = self.task * TASK_UNITS + int(fraction * TASK_UNITS)
        self._draw_to(units, describe(progress, self.target))
        return False

    def end_task(self, result):
        text = "step {:,} | violation {:.2e} | cpu {:.1f}s".format(
            result["steps"], result["violation"], result["time"]
        )
        self._draw_to((self.task + 1) * TASK_UNITS, text)

    def close(self):
        if self.bar is not None:
            self.bar.close()
