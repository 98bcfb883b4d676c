"""Base of both estimators: solves run with progress reporting, no fitted state unless done."""

import collections
import warnings

from sklearn.base import BaseEstimator
from sklearn.exceptions import ConvergenceWarning

from ._compat import CallbackSupportMixin
from ._fit_callbacks import FitCallbackBridge, wants_fit_callbacks
from ._progress import ProgressBar
from ._solver import converged, solve

# One solve of a fit: training rows, labels and weights as lists for the module, the violation
# the solve starts from (for the progress estimate), and an optional function that turns a
# progress record into fitted attributes (for callbacks that look at intermediate models).
SolveTask = collections.namedtuple("SolveTask", "x y w start snapshot")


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
            bar = ProgressBar(len(tasks), target, type(self).__name__)
            monitors.append(bar)
        bridge = None
        if wants_fit_callbacks(self):
            bridge = FitCallbackBridge(self, len(tasks), target, X, y, metadata)
            monitors.append(bridge)
        observers = [monitor.observe for monitor in monitors]
        results = []
        try:
            for task in tasks:
                for monitor in monitors:
                    monitor.begin_task(task.start, task.snapshot)
                result = solve(function, task.x, task.y, task.w, options, observers)
                for monitor in monitors:
                    monitor.end_task(result)
                results.append(result)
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
        # One dictionary update: an interrupt cannot land between two attributes.
        self.__dict__.update(attributes)
        if bridge is not None:
            bridge.finish()
