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


class _SolveState(object):
    """Where one solve of the fit stands in the task tree."""

    def __init__(self, context, tracker, snapshot):
        self.context = context
        self.tracker = tracker
        self.snapshot = snapshot
        self.units = 0
        self.leaf = None


class FitCallbackBridge(object):
    """Drives the callback hooks of one fit from the solver's progress calls; solves are told apart
    by their index, so that several can run at once."""

    def __init__(self, estimator, n_tasks, target, X, y, metadata):
        self.estimator = estimator
        self.n_tasks = n_tasks
        self.target = target
        self.data = dict(X=X, y=y, metadata=metadata)
        subtasks = n_tasks if n_tasks > 1 else TASK_UNITS
        self.root = estimator._init_callback_context(max_subtasks=subtasks)
        self.root.call_on_fit_task_begin(estimator=estimator, **self.data)
        self.solves = {}

    def _begin(self, context):
        context.call_on_fit_task_begin(estimator=self.estimator, **self.data)
        return context

    def begin_task(self, index, task):
        """task.snapshot(progress), where given, is the fitted attributes of a model stopped
        at progress."""
        if self.n_tasks > 1:
            context = self._begin(self.root.subcontext(task_name=PAIR_TASK, max_subtasks=TASK_UNITS))
        else:
            context = self.root
        solve = _SolveState(context, ConvergenceTracker(task.start, self.target), task.snapshot)
        solve.leaf = self._begin(context.subcontext(task_name=LEAF_TASK))
        self.solves[index] = solve

    def observe(self, index, progress):
        """Ends the leaf tasks the progress has passed; true when a callback asks to stop."""
        solve = self.solves[index]
        reached = int(solve.tracker.advance(progress["violation"]) * TASK_UNITS)
        snapshot = solve.snapshot
        attributes = (lambda: snapshot(progress)) if snapshot is not None else None
        stop = False
        while solve.leaf is not None and solve.units < reached:
            stop = bool(
                solve.leaf.call_on_fit_task_end(
                    estimator=self.estimator, reconstruction_attributes=attributes, **self.data
                )
            ) or stop
            solve.units += 1
            solve.leaf = None
            if solve.units < TASK_UNITS:
                solve.leaf = self._begin(solve.context.subcontext(task_name=LEAF_TASK))
        return stop

    def end_task(self, index, result):
        solve = self.solves.pop(index)
        if solve.leaf is not None:
            # The solve ended inside this unit: an empty task, as for an iteration not run.
            solve.leaf.call_on_fit_task_end(estimator=self.estimator)
        if self.n_tasks > 1:
            solve.context.call_on_fit_task_end(estimator=self.estimator, **self.data)

    def finish(self):
        """The fit succeeded: the estimator holds its fitted attributes now."""
        self.root.call_on_fit_task_end(
            estimator=self.estimator, reconstruction_attributes={}, **self.data
        )
