"""Calls into the tandil module: SVM parameters mapped onto the solver's, progress relayed."""

# The relay also keeps Python code, and so Ctrl-C, running during a long native solve.

import numbers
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
# Each pair step fetches the rows of the two candidates; fewer rows recompute every row.
MIN_CACHE_ROWS = 2
# How the module reports an interrupt that it converted rather than passed on.
_INTERRUPT_MARK = "<class 'KeyboardInterrupt'>"


def load_module():
    """The native module, imported on first use so that this package imports without it."""
    import tandil

    return tandil


def step_limit(max_iter):
    if not isinstance(max_iter, numbers.Integral) or isinstance(max_iter, bool):
        raise ValueError("max_iter must be an int, got {!r}".format(max_iter))
    if max_iter == -1:
        return UNLIMITED_STEPS
    if max_iter < 0:
        raise ValueError("max_iter must be -1 or non-negative, got {}".format(max_iter))
    return int(max_iter)


def positive_float(name, value):
    if not isinstance(value, numbers.Real) or isinstance(value, bool) or not value > 0:
        raise ValueError("{} must be a positive float, got {!r}".format(name, value))
    return float(value)


def cache_rows(cache_size, row_length):
    """cache_size is in MB, as in SVC; the module counts kernel rows of row_length floats."""
    size = positive_float("cache_size", cache_size)
    return max(MIN_CACHE_ROWS, int(size * MEBIBYTE // (BYTES_PER_FLOAT * max(row_length, 1))))


def solver_options(estimator, gamma, row_length, regression):
    """Keyword arguments for solveClassification / solveRegression from the estimator's params."""
    lmbda = 1.0 / positive_float("C", estimator.C)
    max_steps = step_limit(estimator.max_iter)
    if estimator.shrinking:
        period = REGRESSION_SHRINK_EVERY_N if regression else CLASSIFICATION_SHRINK_EVERY_N
    else:
        period = NEVER
    verbose = int(estimator.verbose)
    options = dict(
        lmbda=lmbda,
        gamma=gamma,
        # The module stops when tol > violation * lmbda; SVC stops when violation < tol.
        tol=positive_float("tol", estimator.tol) * lmbda,
        # verbose 1 shows a progress bar only; 2 or more adds the module's own table,
        # a row every `verbose` steps.
        verbose=verbose if verbose >= 2 else 0,
        shrinkingPeriod=period,
        maxSteps=max_steps,
        cacheSize=cache_rows(estimator.cache_size, row_length),
        callbackPeriod=CALLBACK_PERIOD,
    )
    if regression:
        options["epsilon"] = float(estimator.epsilon)
    else:
        options["shift"] = HINGE_SHIFT
    return options


def converged(result, options):
    """Whether the run met the tolerance, rather than stopping at a limit or on request."""
    return options["tol"] > result["violation"] * options["lmbda"]


class _Relay(object):
    """The callable handed to the module: fans progress out to the observers and keeps the
    first exception raised there, so that it reaches the caller as raised."""

    def __init__(self, observers):
        self.observers = observers
        self.error = None

    def __call__(self, progress):
        try:
            stop = False
            for observe in self.observers:
                stop = bool(observe(progress)) or stop
            return stop
        except BaseException:
            self.error = sys.exc_info()[1]
            raise


def solve(function, x, y, w, options, observers):
    """Runs one solve with plain lists (the module takes lists and tuples only)."""
    relay = _Relay(observers)
    try:
        return function(x, y, w=w, callback=relay, **options)
    except BaseException as failure:
        if relay.error is not None and relay.error is not failure:
            raise relay.error from None
        if _INTERRUPT_MARK in str(failure):
            raise KeyboardInterrupt() from None
        raise
