"""Reports a fit to scikit-learn's callback framework (sklearn.callback, 1.9 and later).

Task tree: the fit is the root; a multi-class fit has one subtask per class pair; each solve
has TASK_UNITS leaf tasks, one ended each time the convergence estimate passes another unit,
so that ProgressBar fills as the violation falls towards the tolerance.
"""

from ._compat import HAS_FIT_CALLBACKS
from ._progress import TASK_UNITS, ConvergenceTracker

LEAF_TASK = "smo-progress"
PAIR_TASK = "class-pair"


def wants_fit_callbacks(estimator):
    """Whether the fit has callbacks of its own, or runs inside a meta-estimator's task tree."""
    return HAS_FIT_CALLBACKS and (
        bool(getattr(estimator, "_skl_callbacks", None))
        or hasattr(estimator, "_parent_callback_ctx")
    )


class FitCallbackBridge(object):
    """Drives the callback hooks of one fit from the solver's progress calls."""

    def __init__(self, estimator, n_tasks, target, X, y, metadata):
        self.estimator = estimator
        self.n_tasks = n_tasks
        self.target = target
        self.data = dict(X=X, y=y, metadata=metadata)
        subtasks = n_tasks if n_tasks > 1 else TASK_UNITS
        self.root = estimator._init_callback_context(max_subtasks=subtasks)
        self.root.call_on_fit_task_begin(estimator=estimator, **self.data)
        self.task = None
        self.leaf = None

    def _begin(self, context):
        context.call_on_fit_task_begin(estimator=self.estimator, **self.data)
        return context

    def begin_task(self, task):
        """task.snapshot(progress), where given, is the fitted attributes of a model stopped
        at progress."""
        if self.n_tasks > 1:
            self.task = self._begin(self.root.subcontext(task_name=PAIR_TASK, max_subtasks=TASK_UNITS))
        else:
            self.task = self.root
        self.tracker = ConvergenceTracker(task.start, self.target)
        self.snapshot = task.snapshot
        self.units = 0
        self.leaf = self._begin(self.task.subcontext(task_name=LEAF_TASK))

    def observe(self, progress):
        """Ends the leaf tasks the progress has passed; true when a callback asks to stop."""
        reached = int(self.tracker.advance(progress["violation"]) * TASK_UNITS)
        snapshot = self.snapshot
        attributes = (lambda: snapshot(progress)) if snapshot is not None else None
        stop = False
        while self.leaf is not None and self.units < reached:
            stop = bool(
                self.leaf.call_on_fit_task_end(
                    estimator=self.estimator, reconstruction_attributes=attributes, **self.data
                )
            ) or stop
            self.units += 1
            self.leaf = None
            if self.units < TASK_UNITS:
                self.leaf = self._begin(self.task.subcontext(task_name=LEAF_TASK))
        return stop

    def end_task(self, result):
        if self.leaf is not None:
            # The solve ended inside this unit: an empty task, as for an iteration not run.
            self.leaf.call_on_fit_task_end(estimator=self.estimator)
            self.leaf = None
        if self.n_tasks > 1:
            self.task.call_on_fit_task_end(estimator=self.estimator, **self.data)

    def finish(self):
        """The fit succeeded: the estimator holds its fitted attributes now."""
        self.root.call_on_fit_task_end(
            estimator=self.estimator, reconstruction_attributes={}, **self.data
        )
