# Argument verification, fetching and conversions: which stage refuses what, with which text.
import math
import sys

import pytest

import tandil
from conftest import without_time, CLASS_X, CLASS_Y, REG_X, REG_Y, failure_class_name, fresh

C = tandil.solveClassification
R = tandil.solveRegression
X, Y = CLASS_X, CLASS_Y


def eighteen():
    return [X, Y, 1.0, 0.5, None, 1.0, 0.0, float("inf"), 1e-3, 0, 0, 1000, 100, False, 0.0, None, 1, 99]


# (function, positional arguments, keyword arguments, TypeError text)
ARGUMENT_ERRORS = [
    (C, [X, Y, 1.0], {}, "solveClassification() takes exactly 17 arguments (3 given)"),
    (C, eighteen(), {}, "solveClassification() takes exactly 17 arguments (18 given)"),
    (C, [], {}, "solveClassification() takes exactly 17 arguments (0 given)"),
    (C, [X, Y], {"lmbda": 1.0}, "solveClassification() takes exactly 17 arguments (3 given)"),
    (C, [X, Y, 1.0], {"verbose": 1}, "solveClassification() missing 1 required positional argument: gamma"),
    (C, [X, Y], {"gamma": 1.0, "verbose": 0}, "solveClassification() missing 1 required positional argument: lmbda"),
    (R, [X], {"lmbda": 1.0, "gamma": 1.0, "tol": 1e-3},
     "solveRegression() missing 1 required positional argument: y"),
    (C, [X, Y, 1.0, 0.5], {"lmbda": 1.0}, "solveClassification() got multiple values for argument lmbda"),
    (C, [X, Y, 1.0, 0.5], {"verbose": 0, "x": X}, "solveClassification() got multiple values for argument x"),
    (C, [X, Y], {"lmbda": 1.0, "gamma": 0.5, "bogus": 1},
     "solveClassification() got an unexpected keyword argument bogus"),
    (C, [X, Y, 1.0, 0.5], {"first": 1, "second": 2},
     "solveClassification() got an unexpected keyword argument first"),
    (C, [X, Y, 1.0, 0.5], {"second": 2, "first": 1},
     "solveClassification() got an unexpected keyword argument second"),
    (R, [REG_X, REG_Y, 1.0, 0.5], {"shift": 1.0}, "solveRegression() got an unexpected keyword argument shift"),
    (C, [X, Y, 1.0, 0.5], {"epsilon": 0.1}, "solveClassification() got an unexpected keyword argument epsilon"),
]


@pytest.mark.parametrize("function, args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors_are_plain_type_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        function(*args, **kwargs)
    assert type(excinfo.value) is TypeError
    assert str(excinfo.value) == message


@pytest.mark.parametrize("args, kwargs", [
    ([X, Y], {"lmbda": 1.0, "gamma": 0.5}),
    ([], {"x": X, "y": Y, "lmbda": 1.0, "gamma": 0.5}),
    ([X, Y, 1.0, 0.5, None, 1.0, 0.0, float("inf"), 1e-3, 0, 0, 1000, 100, False, 0.0, None, 1], {}),
    ([X, Y, 1.0, 0.5], {"callbackPeriod": 1, "w": None, "tol": 1e-3}),
])
def test_accepted_ways_of_passing_arguments(args, kwargs):
    assert sorted(C(*args, **kwargs)) == sorted(["a", "b", "c", "steps", "time", "violation", "gap", "value"])


# Scalar parameters are converted at binding: a refusal is a plain TypeError,
# reported for the first bad parameter, before anything about x, y or w.
@pytest.mark.parametrize("kwargs, message", [
    ({"lmbda": "1.0"}, "Cannot convert python object to float"),
    ({"gamma": None}, "Cannot convert python object to float"),
    ({"tol": [1e-3]}, "Cannot convert python object to float"),
    ({"verbose": "1"}, "Cannot convert python object to int"),
    ({"callbackPeriod": None}, "Cannot convert python object to int"),
    ({"maxSteps": 2 ** 70}, "Cannot convert python object to int"),
    ({"cacheSize": "10"}, "Cannot convert python object to int"),
    ({"lmbda": "bad", "verbose": "worse"}, "Cannot convert python object to float"),
    ({"verbose": "bad", "lmbda": "worse"}, "Cannot convert python object to float"),
    ({"x": "not rows", "y": 7, "w": {}, "timeLimit": "bad"}, "Cannot convert python object to float"),
])
def test_scalar_conversion_errors_surface_at_binding(kwargs, message):
    check_binding_refusal(kwargs, message)


@pytest.mark.skipif(sys.version_info < (3, 10), reason="older interpreters take a float as an integer")
def test_floats_are_not_integers():
    check_binding_refusal({"verbose": 1.5}, "Cannot convert python object to int")


def check_binding_refusal(kwargs, message):
    arguments = {"x": X, "y": Y, "lmbda": 1.0, "gamma": 0.5}
    arguments.update(kwargs)
    with pytest.raises(TypeError) as excinfo:
        C(**arguments)
    assert type(excinfo.value) is TypeError
    assert str(excinfo.value) == message


class Floaty(object):
    def __float__(self):
        return 2.0


class Listish(list):
    pass


@pytest.mark.parametrize("lmbda", [1, True, Floaty(), 2.0])
def test_float_parameters_take_anything_with_a_float_conversion(lmbda, capfd):
    C(X, Y, lmbda, 0.5, verbose=1, maxSteps=1)
    expected = " lmbda           = " + repr(float(lmbda))
    assert expected in capfd.readouterr().out.splitlines()


def test_minus_one_is_a_genuine_value_not_an_error(capfd):
    C(X, Y, 1.0, -1.0, verbose=1, maxSteps=1, shrinkingPeriod=-1)
    lines = capfd.readouterr().out.splitlines()
    assert " gamma           = -1.0" in lines
    assert " shrinkingPeriod = -1" in lines


# The data arguments are converted in the solve stage: lists and tuples (and
# their subtypes) only, anything else is a pybridge.ValueError.
ROWS = "Cannot convert python object to seq[seq[float64]]"
SEQ = "Cannot convert python object to seq[float64]"
FLOAT = "Cannot convert python object to float"


@pytest.mark.parametrize("kwargs, message", [
    ({"x": "abc"}, ROWS),
    ({"x": range(3)}, ROWS),
    ({"x": iter([[0.0], [1.0]])}, ROWS),
    ({"x": set()}, ROWS),
    ({"x": {0: [0.0]}}, ROWS),
    ({"x": [[0.0], "ab", [1.0]]}, SEQ),
    ({"x": [[0.0], range(1)]}, SEQ),
    ({"x": [[0.0], [1.0, "a"]]}, FLOAT),
    ({"x": [[0.0], [None]]}, FLOAT),
    ({"y": "ab"}, SEQ),
    ({"y": (v for v in CLASS_Y)}, SEQ),
    ({"y": [1.0, "a"]}, FLOAT),
    ({"w": set([1.0])}, SEQ),
    ({"w": 1.0}, SEQ),
    ({"w": [1.0, "heavy"]}, FLOAT),
    ({"x": "abc", "y": "abc"}, ROWS),
    ({"y": "abc", "w": "abc"}, SEQ),
])
def test_data_conversion_errors_surface_as_pybridge_value_errors(solver, kwargs, message):
    function, x, y = solver
    arguments = {"x": x, "y": y, "lmbda": 1.0, "gamma": 0.5}
    arguments.update(kwargs)
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(**arguments)
    assert failure_class_name(excinfo) == "pybridge.ValueError"
    assert str(excinfo.value) == "Unexpected error encountered: " + message


def test_array_objects_are_not_sequences():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        C(numpy.array(X), Y, 1.0, 0.5)
    assert str(excinfo.value) == "Unexpected error encountered: " + ROWS


@pytest.mark.parametrize("convert", [tuple, Listish, lambda rows: rows])
def test_tuples_and_list_subtypes_are_accepted_like_lists(solver, convert):
    function, x, y = solver
    reference = function(x, y, 1.0, 0.5)
    converted = function(convert([convert(row) for row in x]), convert(y), 1.0, 0.5, w=convert([1.0] * len(y)))
    assert [converted[key] for key in ("a", "b", "c", "steps")] == [reference[key] for key in ("a", "b", "c", "steps")]


# (keyword arguments, failure class, message after the common prefix)
SOLVE_FAILURES = [
    ({"cacheSize": -1}, "pybridge.RangeDefect", "value out of range: -1 notin 0 .. 9223372036854775807"),
    ({"y": CLASS_Y + [1.0]}, "pybridge.IndexDefect", "index 7 not in 0 .. 6"),
    ({"x": [], "y": [1.0, -1.0]}, "pybridge.IndexDefect", "index out of bounds, the container is empty"),
    ({"w": [1.0, 1.0]}, "pybridge.IndexDefect", "index 2 not in 0 .. 1"),
]


@pytest.mark.parametrize("kwargs, class_name, message", SOLVE_FAILURES)
def test_solve_stage_failures(kwargs, class_name, message):
    arguments = {"x": fresh(X), "y": list(Y), "lmbda": 1.0, "gamma": 0.5}
    arguments.update(kwargs)
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        C(**arguments)
    assert failure_class_name(excinfo) == class_name
    assert str(excinfo.value) == "Unexpected error encountered: " + message


@pytest.mark.parametrize("kwargs, message", [
    ({"lmbda": 0.0}, "lmbda must be a positive number, got 0.0"),
    ({"lmbda": -2.5}, "lmbda must be a positive number, got -2.5"),
    ({"lmbda": float("nan")}, "lmbda must be a positive number, got nan"),
    ({"w": [1.0, -1.0]}, "w must hold non-negative numbers, got -1.0 at index 1"),
    ({"w": [float("nan")]}, "w must hold non-negative numbers, got nan at index 0"),
    ({"maxAsum": -1.0}, "maxAsum must be a non-negative number, got -1.0"),
    ({"maxAsum": float("nan")}, "maxAsum must be a non-negative number, got nan"),
])
def test_invalid_parameter_values_are_refused_before_anything_is_printed(solver, kwargs, message, capfd):
    function, x, y = solver
    arguments = {"x": x, "y": y, "lmbda": 1.0, "gamma": 0.5, "verbose": 1}
    arguments.update(kwargs)
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(**arguments)
    assert failure_class_name(excinfo) == "pybridge.ValueError"
    assert str(excinfo.value) == "Unexpected error encountered: " + message
    assert capfd.readouterr().out == ""


def test_zero_weights_and_infinite_bounds_are_allowed(solver):
    function, x, y = solver
    result = function(x, y, 1.0, 0.5, w=[0.0] * len(y), maxAsum=0.0)
    assert all(value == 0.0 for value in result["a"])
    assert not math.isnan(function(x, y, float("inf"), 0.5)["value"])


def test_surplus_weights_are_ignored_whatever_their_value(solver):
    function, x, y = solver
    plain = function(fresh(x), list(y), 1.0, 0.5, w=[1.0] * len(y))
    surplus = function(fresh(x), list(y), 1.0, 0.5, w=[1.0] * len(y) + [-1.0, float("nan")])
    assert without_time(surplus) == without_time(plain)
