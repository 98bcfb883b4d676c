# Shared data and helpers of the Python tests; tandil is imported from sys.path (PYTHONPATH or site-packages).
import math
import os
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Run against an installation (as CI does, from outside the source tree), both modules must
# come from the installation; run from the source tree, the companion package comes from the
# repository root beside tandil.so from PYTHONPATH.
TESTING_INSTALLED = os.environ.get("TANDIL_TEST_INSTALLED") == "1"
if not TESTING_INSTALLED and os.path.isdir(os.path.join(ROOT, "tandil_sklearn")):
    sys.path.insert(0, ROOT)

import tandil  # noqa: E402


def installed_location(module):
    """Where the module was imported from, checked to lie in site-packages when testing an
    installation."""
    location = os.path.abspath(module.__file__)
    if TESTING_INSTALLED:
        assert "site-packages" in location.split(os.sep), location
    return location


installed_location(tandil)

# Two well-separated classes in two dimensions, and a smooth curve to regress.
CLASS_X = [[0.0, 0.1], [0.2, 0.0], [0.1, 0.3], [1.0, 1.1], [1.2, 0.9], [0.9, 1.0], [0.5, 0.4]]
CLASS_Y = [1.0, 1.0, 1.0, -1.0, -1.0, -1.0, 1.0]
REG_X = [[0.0], [0.5], [1.0], [1.5], [2.0], [2.5]]
REG_Y = [0.0, 0.25, 1.0, 2.25, 4.0, 6.25]

SOLVERS = {
    "solveClassification": (tandil.solveClassification, CLASS_X, CLASS_Y),
    "solveRegression": (tandil.solveRegression, REG_X, REG_Y),
}

RESULT_KEYS = ["a", "b", "c", "steps", "time", "violation", "gap", "value"]


def plain_kernel(u, v, gamma):
    """The solver's kernel value, one rounded operation after another in Python floats: the squared
    norms, their sum, the cross terms in feature order, then the C library's exp."""
    norm_u = 0.0
    for a in u:
        norm_u = norm_u + a * a
    norm_v = 0.0
    for b in v:
        norm_v = norm_v + b * b
    s = norm_u + norm_v
    for a, b in zip(u, v):
        s = s - 2.0 * (a * b)
    return math.exp(-(s * gamma))


def fresh(rows):
    """A deep copy, so that reference counts and mutations touch only this test's objects."""
    return [list(row) if isinstance(row, (list, tuple)) else row for row in rows]


def without_time(result):
    return dict((key, value) for key, value in result.items() if key != "time")


def failure_class_name(excinfo):
    kind = type(excinfo.value)
    return kind.__module__ + "." + kind.__name__


@pytest.fixture(params=sorted(SOLVERS))
def solver(request):
    """(function, x, y) for each exported solver."""
    function, x, y = SOLVERS[request.param]
    return function, fresh(x), list(y)


# The companion's entries, which take the same lists and share the exported functions' callback,
# its failures and their translation, though they let go of the interpreter while solving.
ENTRIES = dict(SOLVERS, _solveClassification=(tandil._solveClassification, CLASS_X, CLASS_Y),
               _solveRegression=(tandil._solveRegression, REG_X, REG_Y))


@pytest.fixture(params=sorted(ENTRIES))
def any_solver(request):
    """(function, x, y) for each exported solver and each of the companion's entries."""
    function, x, y = ENTRIES[request.param]
    return function, fresh(x), list(y)


def pytest_report_header(config):
    lines = ["tandil: %s (Python %s)" % (installed_location(tandil), sys.version.split()[0])]
    try:
        import tandil_sklearn
    except ImportError as missing:  # scikit-learn or numpy not installed here
        lines.append("tandil_sklearn: not importable (%s)" % missing)
    else:
        lines.append("tandil_sklearn: %s" % installed_location(tandil_sklearn))
    return lines
