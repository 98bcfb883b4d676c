# What a verbose call prints: run description, summary and cache statistics, and nothing when verbose is 0.
import re

import pytest

import tandil
from conftest import CLASS_X, CLASS_Y, REG_X, REG_Y, fresh

SUMMARY = re.compile(r"^It took (\d+) steps in (\d+\.\d) seconds\.\.\.$")
CACHE = re.compile(r"^Cache misses: \d+ of \d+ = \S+%$")


def description(start, shape, rows):
    return [start, shape, "with parameters"] + rows


def default_rows(loss_row, weighted="false"):
    return [
        " isWeighted      = " + weighted,
        " lmbda           = 1.0",
        " gamma           = 0.5",
        loss_row,
        " smoothingParam  = 0.0",
        " maxAsum         = inf",
        " tol             = 9.999999974752427e-07",
        " shrinkingPeriod = 0",
        " cacheSize       = 10000",
    ]


@pytest.mark.parametrize("function, x, y, start, loss_row", [
    (tandil.solveClassification, CLASS_X, CLASS_Y, "Starting classification SMO on dataset", " shift           = 1.0"),
    (tandil.solveRegression, REG_X, REG_Y, "Starting regression SMO on dataset",
     " epsilon         = 9.999999974752427e-07"),
])
def test_defaults_in_the_run_description_and_summary(function, x, y, start, loss_row, capfd):
    result = function(fresh(x), list(y), 1.0, 0.5, verbose=1)
    lines = capfd.readouterr().out.splitlines()
    shape = " %d x %d" % (len(x), len(x[0]))
    assert lines[:12] == description(start, shape, default_rows(loss_row))
    summary = SUMMARY.match(lines[-2])
    assert summary, lines[-2]
    assert int(summary.group(1)) == result["steps"]
    assert summary.group(2) == "%.1f" % result["time"]
    assert CACHE.match(lines[-1]), lines[-1]


def test_given_values_in_the_float_rule_and_as_passed(capfd):
    tandil.solveClassification(fresh(CLASS_X), list(CLASS_Y), 0.1, 1e20, w=None, shift=-0.0, smoothingParam=2,
                               maxAsum=12345678901234567.0, tol=1e-6, verbose=3, shrinkingPeriod=-4, cacheSize=0,
                               maxSteps=0)
    rows = capfd.readouterr().out.splitlines()[3:12]
    assert rows == [
        " isWeighted      = false",
        " lmbda           = 0.1",
        " gamma           = 1e+20",
        " shift           = -0.0",
        " smoothingParam  = 2.0",
        " maxAsum         = 1.234567890123457e+16",
        " tol             = 1e-06",
        " shrinkingPeriod = -4",
        " cacheSize       = 0",
    ]


class EqualsNone(list):
    def __eq__(self, other):
        return other is None or list.__eq__(self, other)

    __hash__ = None


class RaisingEquality(list):
    def __eq__(self, other):
        raise RuntimeError("no comparison")

    __hash__ = None


@pytest.mark.parametrize("kwargs, weighted", [
    ({}, "false"),
    ({"w": None}, "false"),
    ({"w": []}, "true"),
    ({"w": [2.0] * len(CLASS_Y)}, "true"),
    ({"w": EqualsNone([2.0] * len(CLASS_Y))}, "false"),
    ({"w": RaisingEquality([2.0] * len(CLASS_Y))}, "true"),
])
def test_is_weighted(kwargs, weighted, capfd):
    tandil.solveClassification(fresh(CLASS_X), list(CLASS_Y), 1.0, 0.5, verbose=1, maxSteps=1, **kwargs)
    assert capfd.readouterr().out.splitlines()[3] == " isWeighted      = " + weighted


def test_verbose_zero_prints_nothing(solver, capfd):
    function, x, y = solver
    function(x, y, 1.0, 0.5)
    function(x, y, 1.0, 0.5, verbose=-3)
    assert capfd.readouterr().out == ""


def test_conversions_finish_before_anything_is_printed(solver, capfd):
    function, x, y = solver
    with pytest.raises(tandil.PyBridgeException):
        function(x, y[:-1] + ["one"], 1.0, 0.5, verbose=1)
    with pytest.raises(tandil.PyBridgeException):
        function(x, y, 1.0, 0.5, w=[1.0, None], verbose=1)
    assert capfd.readouterr().out == ""


def test_empty_data_shape_reads_zero_by_zero(solver, capfd):
    function = solver[0]
    result = function([], [], 1.0, 0.5, verbose=1)
    lines = capfd.readouterr().out.splitlines()
    assert lines[1] == " 0 x 0"
    assert result["a"] == []
    assert SUMMARY.match(lines[-2])


def test_shape_line_counts_the_first_row_only(capfd):
    tandil.solveClassification([[0.0, 1.0, 2.0], [1.0]], [1.0, -1.0], 1.0, 0.5, verbose=1)
    assert capfd.readouterr().out.splitlines()[1] == " 2 x 3"


def test_failure_after_the_description_keeps_what_was_printed(capfd):
    with pytest.raises(tandil.PyBridgeException):
        tandil.solveClassification(fresh(CLASS_X), list(CLASS_Y), 1.0, 0.5, cacheSize=-1, verbose=1)
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == "Starting classification SMO on dataset"
    assert lines[-1] == " cacheSize       = -1"
