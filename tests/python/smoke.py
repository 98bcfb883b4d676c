# Smoke run of tandil for interpreters without pytest (Python 2.7 included): import, both solvers, errors, a callback.
from __future__ import print_function

import sys

ARGV_BEFORE = list(sys.argv)
import tandil  # noqa: E402

X = [[0.0, 0.1], [0.2, 0.0], [1.0, 1.1], [1.2, 0.9]]
Y = [1.0, 1.0, -1.0, -1.0]
KEYS = ["a", "b", "c", "steps", "time", "violation", "gap", "value"]


def keys_of(result):
    """Insertion order where dictionaries keep it (Python 2 dictionaries do not)."""
    return list(result) if sys.version_info >= (3, 6) else [key for key in KEYS if key in result]


def check_import():
    assert sys.argv == ARGV_BEFORE, sys.argv
    assert tandil.__doc__ == ""
    assert issubclass(tandil.PyBridgeException, Exception)


def check_classification():
    result = tandil.solveClassification(X, Y, 1.0, 0.5)
    assert keys_of(result) == KEYS and len(result) == len(KEYS), list(result)
    assert len(result["a"]) == len(Y) and result["steps"] >= 1
    assert tandil.solveClassification(tuple(tuple(row) for row in X), tuple(Y), 1.0, 0.5)["a"] == result["a"]


def check_regression():
    result = tandil.solveRegression([[0.0], [1.0], [2.0]], [0.0, 1.0, 4.0], 1.0, 0.5, epsilon=0.01)
    assert keys_of(result) == KEYS and len(result["a"]) == 6


def check_binding_error():
    try:
        tandil.solveRegression(X, Y, 1.0, 0.5, shift=1.0)
    except TypeError as error:
        assert str(error) == "solveRegression() got an unexpected keyword argument shift", str(error)
    else:
        raise AssertionError("no TypeError")


def check_solve_error():
    try:
        tandil.solveClassification(X, Y, 1.0, 0.5, cacheSize=-1)
    except tandil.PyBridgeException as error:
        assert type(error).__name__ == "RangeDefect"
        assert str(error) == "Unexpected error encountered: value out of range: -1 notin 0 .. 9223372036854775807"
    else:
        raise AssertionError("no PyBridgeException")


def check_callback():
    seen = []

    def stop_at_once(progress):
        seen.append(sorted(progress))
        return True

    result = tandil.solveClassification(X, Y, 1.0, 0.5, callback=stop_at_once, callbackPeriod=2)
    assert result["steps"] == 2 and seen == [sorted(KEYS)]

    def failing(progress):
        raise ZeroDivisionError("zero")

    try:
        tandil.solveClassification(X, Y, 1.0, 0.5, callback=failing)
    except tandil.PyBridgeException as error:
        assert type(error).__name__ == "DivByZeroDefect"
        assert str(error).endswith("ZeroDivisionError'>: zero"), str(error)
    else:
        raise AssertionError("no PyBridgeException")

    interrupt = KeyboardInterrupt()

    def interrupting(progress):
        raise interrupt

    try:
        tandil.solveClassification(X, Y, 1.0, 0.5, callback=interrupting)
    except KeyboardInterrupt as error:
        assert error is interrupt
    else:
        raise AssertionError("no KeyboardInterrupt")


def without_time(result):
    return dict((key, value) for key, value in result.items() if key != "time")


def check_companion_entries():
    """The companion's entries on lists: the exported functions' results, on threads of the call, the
    interpreter taken back for the callback; a buffer that is no float64 array is refused."""
    seen = []
    got = tandil._solveClassification(X, Y, 1.0, 0.5, threads=2, callback=lambda progress: seen.append(1))
    assert without_time(got) == without_time(tandil.solveClassification(X, Y, 1.0, 0.5)), got
    assert len(seen) == got["steps"]
    values = tandil._decisionValues(X, X[:2], [[1.0, -1.0]], [0.5], 0.5)
    assert len(values) == len(X) and values[0][0] > 0.5 > values[2][0], values
    try:
        tandil._solveClassification(bytearray(32), Y, 1.0, 0.5)
    except tandil.PyBridgeException as error:
        assert str(error).endswith("C-contiguous float64 buffer of 2 dimensions: x"), str(error)
    else:
        raise AssertionError("no PyBridgeException")


CHECKS = [check_import, check_classification, check_regression, check_binding_error, check_solve_error, check_callback,
          check_companion_entries]


def main():
    failed = 0
    for check in CHECKS:
        try:
            check()
        except Exception as error:  # report every check, then fail as a whole
            failed += 1
            print("FAILED %s: %r" % (check.__name__, error))
    print("smoke (Python %s): %d passed, %d failed" % (sys.version.split()[0], len(CHECKS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
