"""Base of both estimators: solves run with progress reporting on the threads asked for, no fitted
state unless done."""

import numbers
import sys
import warnings

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import ConvergenceWarning

from ._compat import CallbackSupportMixin, Interval, StrOptions
from ._dispatch import run_solves
from ._fit_callbacks import FitCallbackBridge, wants_fit_callbacks
from ._progress import ProgressBar
from ._solver import converged, table_period
from ._threads import pair_plan, thread_count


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

    def _run_solves(self, kind, tasks, options_for, X, y, metadata):
        """Solves the tasks on the estimator's threads: class pairs side by side where there are
        threads for several (one after another where the module prints its table, so that each
        table reads whole). options_for(sharing) gives the module's options where `sharing` solves
        run at once. Returns the compact results in task order, the options and the callback bridge
        (or None)."""
        threads = thread_count(self.n_jobs)
        at_once, own = pair_plan([task.size for task in tasks], threads)
        if table_period(self.verbose):
            at_once, own = 1, [threads] * len(tasks)
        options = options_for(at_once)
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
        try:
            results = run_solves(kind, X, tasks, options, monitors, at_once, own)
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
        return results, options, bridge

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
