"""Calls into the tandil module: SVM parameters mapped onto the solver's, arrays handed over in place,
progress relayed."""

import math
import sys

import numpy as np

from ._rows import python_rows

# The module's default step limit, used when max_iter is -1 (no limit of our own).
UNLIMITED_STEPS = 10 ** 9
# A shrinking period that never comes round: shrinking=False.
NEVER = 2 ** 62
# Steps between two progress calls where the fit observes its solves (a bar, fit callbacks, several
# solves at once that a failure or Ctrl-C must stop): each call takes the interpreter back and copies
# the coefficients, so not too often.
CALLBACK_PERIOD = 100
# The regression solver reads a negative shrinking period as "every n steps".
REGRESSION_SHRINK_EVERY_N = -1
# The classification solver reads 0 as "every n steps".
CLASSIFICATION_SHRINK_EVERY_N = 0
# The margin the classifier's hinge loss aims at, as in SVC.
HINGE_SHIFT = 1.0
BYTES_PER_FLOAT = 8
MEBIBYTE = 2 ** 20
# cache_size=None: half SVC's default of 200 MB. A reset of the solver's active set keeps the
# rows cached before it beside the new ones it caches, up to about as many again, so the rows a
# fit holds stay within SVC's 200 MB (which hold twice these rows: libsvm's are float32).
DEFAULT_CACHE_MB = 100.0
# Each pair step fetches the rows of the two candidates; fewer rows recompute every row.
MIN_CACHE_ROWS = 2
# How the module reports an interrupt that it converted rather than passed on.
_INTERRUPT_MARK = "<class 'KeyboardInterrupt'>"
# How the module refuses an array it cannot read in place (no buffer protocol in this interpreter, or
# not a C-contiguous float64 array): the solve then gets the same values as lists.
ARRAY_REFUSED = "Cannot convert python object to a C-contiguous"
# The module's entries for the companion, by kind of problem.
ENTRIES = {"classification": "_solveClassification", "regression": "_solveRegression"}


def load_module():
    """The native module, imported on first use so that this package imports without it."""
    import tandil

    return tandil


def resolve_gamma(gamma, X):
    """The kernel width for X: "scale" and "auto" as SVC computes them, or the float given."""
    n_features = X.shape[1]
    if isinstance(gamma, str) and gamma == "scale":
        variance = X.var()
        return 1.0 / (n_features * variance) if variance != 0 else 1.0
    if isinstance(gamma, str) and gamma == "auto":
        return 1.0 / n_features
    # A float, checked by the estimator's parameter constraints; 0 gives the constant kernel.
    return float(gamma)


def step_limit(max_iter):
    return UNLIMITED_STEPS if max_iter == -1 else int(max_iter)


def cache_rows(cache_size, row_length, sharing=1):
    """cache_size is in MB, as in SVC, for the whole fit: solves that run at once (`sharing`) split it.
    The module counts kernel rows of row_length floats."""
    size = (DEFAULT_CACHE_MB if cache_size is None else float(cache_size)) / max(sharing, 1)
    return max(MIN_CACHE_ROWS, int(size * MEBIBYTE // (BYTES_PER_FLOAT * max(row_length, 1))))


def table_period(verbose):
    """Steps between two rows of the module's own table; 0 for no table (verbose 0 or 1)."""
    verbose = int(verbose)
    return verbose if verbose >= 2 else 0


def callback_period(verbose):
    """Progress calls land on every row of the module's table, so the bar can end its line
    before the row is written."""
    period = table_period(verbose)
    return math.gcd(period, CALLBACK_PERIOD) if period else CALLBACK_PERIOD


def solver_options(estimator, gamma, row_length, regression, sharing=1):
    """Keyword arguments for the module's solve from the estimator's params."""
    lmbda = 1.0 / float(estimator.C)
    if estimator.shrinking:
        period = REGRESSION_SHRINK_EVERY_N if regression else CLASSIFICATION_SHRINK_EVERY_N
    else:
        period = NEVER
    options = dict(
        lmbda=lmbda,
        gamma=gamma,
        # The module stops when tol > violation * lmbda; SVC stops when violation < tol.
        tol=float(estimator.tol) * lmbda,
        # verbose 1 shows a progress bar only; 2 or more adds the module's own table,
        # a row every `verbose` steps.
        verbose=table_period(estimator.verbose),
        shrinkingPeriod=period,
        maxSteps=step_limit(estimator.max_iter),
        cacheSize=cache_rows(estimator.cache_size, row_length, sharing),
        callbackPeriod=callback_period(estimator.verbose),
    )
    if regression:
        options["epsilon"] = float(estimator.epsilon)
    else:
        options["shift"] = HINGE_SHIFT
    return options


def converged(result, options):
    """Whether the run met the tolerance, rather than stopping at a limit or on request.

    A run of no step (max_iter=0) reports a violation of 0 it never measured.
    """
    return result["steps"] >= 1 and options["tol"] > result["violation"] * options["lmbda"]


class Cancelled(Exception):
    """A solve stopped because its fit was given up (another solve failed, or Ctrl-C)."""


class _Relay(object):
    """The callable handed to the module: passes progress to observe(progress), keeps the first
    exception raised there, so that it reaches the caller as raised, and stops the solve once `cancel`
    is set.

    Given the list of training rows (the list fallback), it empties it at the first progress call: the
    module converts x to its own arrays before its first step and never reads it again, so the rows,
    the largest Python objects of a fit, need not outlive the start of the solve.
    """

    def __init__(self, observe, cancel, rows=None):
        self.observe = observe
        self.cancel = cancel
        self.rows = rows
        self.error = None

    def __call__(self, progress):
        try:
            if self.rows is not None:
                del self.rows[:]
                self.rows = None
            if self.cancel is not None and self.cancel.is_set():
                return True
            return bool(self.observe(progress)) if self.observe is not None else False
        except BaseException:
            self.error = sys.exc_info()[1]
            raise


def _call(function, relay, x, y, arguments):
    try:
        return function(x, y, callback=relay, **arguments)
    except BaseException as failure:
        if relay is not None and relay.error is not None and relay.error is not failure:
            raise relay.error from None
        if _INTERRUPT_MARK in str(failure):
            raise KeyboardInterrupt() from None
        raise


def solve(kind, X, rows, labels, weights, options, threads, observe=None, cancel=None):
    """One solve over the rows of X at `rows` (None: all of X), with labels and weights (None: all 1)
    of those rows, on `threads` threads; the interpreter is free for other threads meanwhile.

    X is read in place; where the module refuses it (an interpreter without the buffer protocol),
    the same values go as lists. observe(progress) sees the progress every callbackPeriod steps and
    stops the solve with a true answer; with neither it nor `cancel` the module is given no callback.
    A solve stopped by `cancel` raises Cancelled.
    """
    function = getattr(load_module(), ENTRIES[kind])
    watched = observe is not None or cancel is not None
    relay = _Relay(observe, cancel) if watched else None
    arguments = dict(options, w=weights, threads=threads, rows=rows)
    try:
        result = _call(function, relay, X, labels, arguments)
    except load_module().PyBridgeException as refused:
        if ARRAY_REFUSED not in str(refused):
            raise
        x = python_rows(X if rows is None else X[rows])
        relay = _Relay(observe, cancel, x)
        arguments.update(rows=None, w=None if weights is None else weights.tolist())
        result = _call(function, relay, x, labels.tolist(), arguments)
    if cancel is not None and cancel.is_set():
        raise Cancelled()
    return result


def compact(result):
    """The result with its coefficients as an array: one float64 each instead of a float
    object and a list slot, for as long as the other solves of the fit run."""
    kept = dict(result)
    kept["a"] = np.asarray(result["a"], dtype=np.float64)
    return kept


def solve_apart(kind, X, rows, labels, weights, options):
    """One solve of a fit whose solves run in other processes (joblib's process or cluster backends):
    one thread, no observers; the compact result travels back."""
    return compact(solve(kind, X, rows, labels, weights, dict(options, callbackPeriod=0), threads=1))


def decision_values(X, vectors, coefficients, intercepts, gamma, threads):
    """intercepts + K(X, vectors) @ coefficients.T, one column per row of coefficients, with the
    training kernel's own arithmetic (a training row's kernel values are those the solver used), on
    `threads` threads; as lists where the module cannot read the arrays in place."""
    arrays = [np.ascontiguousarray(a, dtype=np.float64) for a in (X, vectors, coefficients, intercepts)]
    out = np.empty((arrays[0].shape[0], arrays[2].shape[0]))
    module = load_module()
    try:
        module._decisionValues(*arrays, gamma=gamma, out=out, threads=threads)
    except module.PyBridgeException as refused:
        if ARRAY_REFUSED not in str(refused):
            raise
        listed = module._decisionValues(*[a.tolist() for a in arrays], gamma=gamma, threads=threads)
        out = np.asarray(listed, dtype=np.float64).reshape(out.shape)
    return out
