# References to x, y, w, the callback and what it returns are released on every path, success or failure.
import sys

import pytest

import tandil
from conftest import CLASS_X, CLASS_Y, fresh

REPEATS = 50


class Falsy(object):
    def __bool__(self):
        return False

    __nonzero__ = __bool__


def raising(progress):
    raise ValueError("from the callback")


# (label, keyword arguments on top of x, y, w, callback, whether the call fails)
PATHS = [
    ("success", {}, False),
    ("argument check", {"bogus": 1}, True),
    ("scalar conversion", {"tol": "bad"}, True),
    ("truth test at binding", {"logObjective": {}.keys}, False),
    ("data conversion", {"y": CLASS_Y[:-1] + ["bad"]}, True),
    ("cache construction", {"cacheSize": -1}, True),
    ("parameter check", {"lmbda": 0.0}, True),
    ("raising callback", {"callback": raising}, True),
    ("stopping callback", {"callback": lambda progress: True}, False),
]


@pytest.mark.parametrize("label, kwargs, fails", PATHS, ids=[p[0] for p in PATHS])
def test_reference_counts_do_not_drift(label, kwargs, fails):
    answer = Falsy()
    arguments = {"x": fresh(CLASS_X), "y": list(CLASS_Y), "lmbda": 1.0, "gamma": 0.5,
                 "w": [1.0] * len(CLASS_Y), "callback": lambda progress: answer}
    arguments.update(kwargs)
    arguments["y"] = list(arguments["y"])
    watched = [arguments["x"], arguments["x"][0], arguments["y"], arguments["w"], arguments["callback"], answer]
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(REPEATS):
        try:
            tandil.solveClassification(**arguments)
            assert not fails
        except (TypeError, tandil.PyBridgeException):
            assert fails
    assert [sys.getrefcount(obj) for obj in watched] == before


def test_results_and_progress_records_hold_no_extra_references():
    kept = []
    result = tandil.solveRegression([[0.0], [1.0], [2.0]], [0.0, 1.0, 4.0], 1.0, 0.5, callback=kept.append)
    assert kept
    # The same expressions over plain Python objects give the expected counts.
    plain = {"a": [0.0]}
    plain_kept = [{"a": [0.0]} for _ in kept]
    assert sys.getrefcount(result) == sys.getrefcount(plain)
    assert sys.getrefcount(result["a"]) == sys.getrefcount(plain["a"])
    assert [sys.getrefcount(record) for record in kept] == [sys.getrefcount(record) for record in plain_kept]
    assert [sys.getrefcount(record["a"]) for record in kept] == [sys.getrefcount(record["a"]) for record in plain_kept]
