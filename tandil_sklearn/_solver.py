"""Calls into the tandil module: SVM parameters mapped onto the solver's, progress relayed."""

# The relay also keeps Python code, and so Ctrl-C, running during a long native solve.

import contextlib
import math
import os
import sys

# The module's default step limit, used when max_iter is -1 (no limit of our own).
UNLIMITED_STEPS = 10 ** 9
# A shrinking period that never comes round: shrinking=False.
NEVER = 2 ** 62
# Steps between two progress calls. Signals are only handled while Python code runs, so this
# bounds how long a Ctrl-C waits; each call also copies the coefficients, so not too often.
CALLBACK_PERIOD = 100
# The regression solver reads a negative shrinking period as "every n steps".
REGRESSION_SHRINK_EVERY_N = -1
# The classification solver reads 0 as "every n steps".
CLASSIFICATION_SHRINK_EVERY_N = 0
# The margin the classifier's hinge loss aims at, as in SVC.
HINGE_SHIFT = 1.0
BYTES_PER_FLOAT = 8
MEBIBYTE = 2 ** 20
# cache_size=None: tandil's rows hold float64 where libsvm's hold float32, so this holds as
# many rows as SVC's default of 200 MB.
DEFAULT_CACHE_MB = 400.0
# Each pair step fetches the rows of the two candidates; fewer rows recompute every row.
MIN_CACHE_ROWS = 2
# How the module reports an interrupt that it converted rather than passed on.
_INTERRUPT_MARK = "<class 'KeyboardInterrupt'>"
# The module reads its number of threads from here at the start of each solve.
THREADS_VARIABLE = "TANDIL_NUM_THREADS"


def load_module():
    """The native module, imported on first use so that this package imports without it."""
    import tandil

    return tandil


def step_limit(max_iter):
    return UNLIMITED_STEPS if max_iter == -1 else int(max_iter)


def cache_rows(cache_size, row_length):
    """cache_size is in MB, as in SVC; the module counts kernel rows of row_length floats."""
    size = DEFAULT_CACHE_MB if cache_size is None else float(cache_size)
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


def solver_options(estimator, gamma, row_length, regression):
    """Keyword arguments for solveClassification / solveRegression from the estimator's params."""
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
        cacheSize=cache_rows(estimator.cache_size, row_length),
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


def available_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def thread_count(n_jobs):
    """scikit-learn's convention: None is 1, -1 every CPU, -2 all but one, and so on."""
    if n_jobs is None:
        return 1
    if n_jobs < 0:
        return max(1, available_cpus() + 1 + n_jobs)
    return int(n_jobs)


@contextlib.contextmanager
def solver_threads(n_jobs):
    """Sets the module's thread count for the solves inside; the caller's setting comes back
    afterwards, also after an error or an interrupt."""
    before = os.environ.get(THREADS_VARIABLE)
    os.environ[THREADS_VARIABLE] = str(thread_count(n_jobs))
    try:
        yield
    finally:
        if before is None:
            os.environ.pop(THREADS_VARIABLE, None)
        else:
            os.environ[THREADS_VARIABLE] = before


class _Relay(object):
    """The callable handed to the module: fans progress out to the observers and keeps the
    first exception raised there, so that it reaches the caller as raised.

    At the first progress call it empties the list of training rows: the module converts x
    to its own arrays before its first step and never reads it again, so the rows, the
    largest Python objects of a fit, need not outlive the start of the solve.
    """

    def __init__(self, observers, rows=None):
        self.observers = observers
        self.rows = rows
        self.error = None

    def __call__(self, progress):
        try:
            if self.rows is not None:
                del self.rows[:]
                self.rows = None
            stop = False
            for observe in self.observers:
                stop = bool(observe(progress)) or stop
            return stop
        except BaseException:
            self.error = sys.exc_info()[1]
            raise


def solve(function, x, y, w, options, observers):
    """Runs one solve with plain lists (the module takes lists and tuples only).

    x is emptied during the solve: the caller hands over a list that nothing else needs.
    """
    relay = _Relay(observers, x)
    try:
        return function(x, y, w=w, callback=relay, **options)
    except BaseException as failure:
        if relay.error is not None and relay.error is not failure:
            raise relay.error from None
        if _INTERRUPT_MARK in str(failure):
            raise KeyboardInterrupt() from None
        raise
