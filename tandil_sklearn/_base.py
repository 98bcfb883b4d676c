"""Base of both estimators: solves run with progress reporting, no fitted state unless done."""

import collections
import numbers
import sys
import warnings

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import ConvergenceWarning

from ._compat import CallbackSupportMixin, Interval, StrOptions
from ._fit_callbacks import FitCallbackBridge, wants_fit_callbacks
from ._progress import ProgressBar
from ._solver import converged, solve, solver_threads, table_period

# One solve of a fit. rows() gives the training rows, labels and weights as lists for the
# module; they are made just before the solve and dropped right after it, so that a
# multi-class fit holds the lists of one class pair at a time. start is the violation the solve
# starts from (for the progress estimate), snapshot an optional function that turns a progress
# record into fitted attributes (for callbacks that look at intermediate models), label what
# the progress bar calls the solve.
SolveTask = collections.namedtuple("SolveTask", "rows start snapshot label")


# The largest finite float: an upper bound keeps infinities out of the parameters.
LARGEST_FLOAT = sys.float_info.max

# What both estimators accept, checked by scikit-learn before a fit.
SHARED_CONSTRAINTS = {
    "C": [Interval(numbers.Real, 0.0, LARGEST_FLOAT, closed="right")],
    "gamma": [
        StrOptions({"scale", "auto"}),
        Interval(numbers.Real, 0.0, LARGEST_FLOAT, closed="both"),
    ],
    "tol": [Interval(numbers.Real, 0.0, LARGEST_FLOAT, closed="right")],
    "max_iter": [Interval(numbers.Integral, -1, None, closed="left")],
    "cache_size": [Interval(numbers.Real, 0.0, LARGEST_FLOAT, closed="right"), None],
    "shrinking": ["boolean"],
    "verbose": ["verbose"],
    "n_jobs": [
        Interval(numbers.Integral, 1, None, closed="left"),
        Interval(numbers.Integral, None, -1, closed="right"),
        None,
    ],
}


def compact(result):
    """The result with its coefficients as an array: one float64 each instead of a float
    object and a list slot, for as long as the other solves of the fit run."""
    kept = dict(result)
    kept["a"] = np.asarray(result["a"], dtype=np.float64)
    return kept


class TandilEstimator(CallbackSupportMixin, BaseEstimator):
    """Base of the tandil estimators; not meant to be used directly."""

    def __sklearn_is_fitted__(self):
        return hasattr(self, "dual_coef_")

    def _forget_fit(self):
        for name in [key for key in vars(self) if key.endswith("_") and not key.startswith("__")]:
            delattr(self, name)

    def _fit_or_forget(self, X, y, sample_weight):
        """Runs the subclass's _fit; a fit that fails or is interrupted leaves no fitted state."""
        self._forget_fit()
        try:
            return self._fit(X, y, sample_weight)
        except BaseException:
            self._forget_fit()
            raise

    def _run_solves(self, function, tasks, options, X, y, metadata):
        """Solves the tasks in order; returns their results and the callback bridge (or None)."""
        target = options["tol"] / options["lmbda"]
        monitors = []
        bar = None
        if int(self.verbose) >= 1:
            bar = ProgressBar(len(tasks), target, type(self).__name__, table_period(self.verbose))
            monitors.append(bar)
        bridge = None
        if wants_fit_callbacks(self):
            bridge = FitCallbackBridge(self, len(tasks), target, X, y, metadata)
            monitors.append(bridge)
        observers = [monitor.observe for monitor in monitors]
        results = []
        try:
            with solver_threads(self.n_jobs):
                for task in tasks:
                    for monitor in monitors:
                        monitor.begin_task(task)
                    x, labels, weights = task.rows()
                    result = solve(function, x, labels, weights, options, observers)
                    del x, labels, weights
                    for monitor in monitors:
                        monitor.end_task(result)
                    results.append(compact(result))
        finally:
            if bar is not None:
                bar.close()
        if not all(converged(result, options) for result in results):
            if any(result["steps"] >= options["maxSteps"] for result in results):
                warnings.warn(
                    "Solver terminated early (max_iter={}). Consider pre-processing your data "
                    "with StandardScaler or MinMaxScaler.".format(self.max_iter),
                    ConvergenceWarning,
                )
        return results, bridge

    def _set_fit(self, attributes, bridge):
        coefficients = [attributes["dual_coef_"], attributes["intercept_"]]
        if not all(np.isfinite(values).all() for values in coefficients):
            raise ValueError(
                "The dual coefficients or intercepts are not finite. The input data may "
                "contain large values and need to be preprocessed."
            )
        # One dictionary update: an interrupt cannot land between two attributes.
        self.__dict__.update(attributes)
        if bridge is not None:
            bridge.finish()
