# Property-based calls of both functions with arbitrary, hostile and mutating arguments: a result or a clean exception.
import ctypes
import os
import sys

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import tandil  # noqa: E402
from conftest import RESULT_KEYS  # noqa: E402

# A few seconds per interpreter by default; the sanitizer stage asks for more.
EXAMPLES = int(os.environ.get("TANDIL_FUZZ_EXAMPLES", "40"))
FUZZ_SETTINGS = settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
                         suppress_health_check=list(HealthCheck))

# Every call is bounded: a few samples and a few hundred steps at most.
MAX_SAMPLES = 6
MAX_STEPS = 300

PARAMETERS = {
    "solveClassification": ["x", "y", "lmbda", "gamma", "w", "shift", "smoothingParam", "maxAsum", "tol", "verbose",
                            "shrinkingPeriod", "maxSteps", "cacheSize", "logObjective", "timeLimit", "callback",
                            "callbackPeriod"],
}
PARAMETERS["solveRegression"] = [name if name != "shift" else "epsilon" for name in PARAMETERS["solveClassification"]]
VARIABLES_PER_SAMPLE = {"solveClassification": 1, "solveRegression": 2}

error_occurred = ctypes.pythonapi.PyErr_Occurred
error_occurred.restype = ctypes.c_void_p
error_occurred.argtypes = []


class Escape(BaseException):
    """Raised by callbacks; not an Exception, so it must come out of the call unchanged."""


class Hostile(Exception):
    """Raised by the hostile objects' special methods."""


class HostileNumber(object):
    """A number whose every conversion raises."""

    def __float__(self):
        raise Hostile("float")

    def __index__(self):
        raise Hostile("index")

    __int__ = __index__

    def __bool__(self):
        raise Hostile("bool")

    __nonzero__ = __bool__

    def __eq__(self, other):
        raise Hostile("eq")

    __hash__ = object.__hash__


class WrongFloat(object):
    """__float__ returns something that is not a float."""

    def __float__(self):
        return "not a float"

    def __index__(self):
        return "not an int"


class NoneLike(object):
    """Compares equal to None, so as w it counts as no weights."""

    def __eq__(self, other):
        return other is None

    __hash__ = object.__hash__


class ClearingFloat(object):
    """Empties the list it sits in while that list is being converted."""

    def __init__(self, container):
        self.container = container

    def __float__(self):
        del self.container[:]
        return 1.0


class ShrinkingList(list):
    """A list subclass whose elements empty it as they are converted."""


class ShrinkingTuple(tuple):
    pass


def float_values():
    return st.one_of(
        st.floats(allow_nan=True, allow_infinity=True),
        st.sampled_from([0.0, -0.0, 1.0, -1.0, 1e308, -1e308, 5e-324, 1e-300]),
        st.integers(min_value=-(2 ** 70), max_value=2 ** 70),
        st.booleans(),
    )


def scalars():
    """Anything a scalar parameter may be given."""
    return st.one_of(
        float_values(),
        st.just(None),
        st.text(max_size=3),
        st.binary(max_size=3),
        st.complex_numbers(max_magnitude=10),
        st.builds(HostileNumber),
        st.builds(WrongFloat),
        st.lists(st.floats(), max_size=2),
    )


def elements():
    return st.one_of(float_values(), float_values(), st.builds(HostileNumber), st.builds(WrongFloat),
                     st.just(None), st.text(max_size=2))


def sequences(element_strategy, max_size=MAX_SAMPLES):
    return st.one_of(
        st.lists(element_strategy, max_size=max_size),
        st.lists(element_strategy, max_size=max_size).map(tuple),
        st.lists(element_strategy, max_size=max_size).map(ShrinkingTuple),
    )


def shrinking_list(values):
    """A list whose first element empties the list when converted."""
    container = ShrinkingList(values)
    if container:
        container[0] = ClearingFloat(container)
    return container


def rows_values():
    plain_row = st.lists(st.floats(min_value=-10, max_value=10), min_size=2, max_size=2)
    return st.one_of(
        st.lists(plain_row, max_size=MAX_SAMPLES),
        st.lists(plain_row, max_size=MAX_SAMPLES).map(lambda rows: tuple(tuple(row) for row in rows)),
        sequences(sequences(elements(), max_size=3)),
        st.lists(st.lists(st.floats(min_value=-10, max_value=10), max_size=2).map(shrinking_list),
                 max_size=MAX_SAMPLES),
        st.lists(st.lists(st.floats(), max_size=2), max_size=MAX_SAMPLES).map(shrinking_list),
        scalars(),
        st.just(iter([[0.0], [1.0]])),
        st.just({"a": [0.0]}),
    )


def labels():
    return st.one_of(
        st.lists(st.sampled_from([1.0, -1.0, 0.5, 0.0]), max_size=MAX_SAMPLES),
        sequences(elements()),
        st.lists(st.floats(min_value=-10, max_value=10), max_size=MAX_SAMPLES).map(shrinking_list),
        scalars(),
    )


def weights():
    return st.one_of(
        st.just(None),
        st.builds(NoneLike),
        st.lists(st.floats(min_value=0, max_value=10), max_size=MAX_SAMPLES + 1),
        sequences(elements()),
        scalars(),
    )


def make_callback(behaviour, answer):
    def callback(progress):
        assert sorted(progress) == sorted(RESULT_KEYS)
        if behaviour == "raise":
            raise Hostile("callback")
        if behaviour == "escape":
            raise callback.escape
        if behaviour == "recurse":
            tandil.solveRegression([[0.0], [1.0]], [1.0, -1.0], 1.0, 0.5, maxSteps=3, callback=lambda inner: True)
        if behaviour == "mutate":
            progress.clear()
        return answer
    callback.escape = Escape()
    return callback


def callbacks():
    answers = st.one_of(st.booleans(), st.just(None), st.builds(HostileNumber), st.integers(), st.text(max_size=1))
    behaviours = st.sampled_from(["return", "raise", "escape", "recurse", "mutate"])
    return st.one_of(st.just(None), st.builds(make_callback, behaviours, answers), scalars())


def rarely():
    """True about one time in eight."""
    return st.tuples(st.booleans(), st.booleans(), st.booleans()).map(all)


RARE = rarely()
SCALARS = scalars()


def mostly(valid):
    """A valid value about seven times in eight, anything else otherwise."""
    return st.tuples(RARE, valid, SCALARS).map(lambda drawn: drawn[2] if drawn[0] else drawn[1])


def plain_problem(rows):
    """Rows of two coordinates and labels of the same length."""
    coordinates = st.floats(min_value=-10, max_value=10)
    return st.tuples(st.lists(st.lists(coordinates, min_size=2, max_size=2), min_size=rows, max_size=rows),
                     st.lists(st.sampled_from([1.0, -1.0, 0.25]), min_size=rows, max_size=rows))


def steps():
    return mostly(st.integers(min_value=-2, max_value=MAX_STEPS))


def optional_arguments():
    return st.fixed_dictionaries({}, optional={
        "w": weights(), "loss": mostly(st.floats(-2, 2)), "smoothingParam": mostly(st.floats(0, 1)),
        "maxAsum": mostly(st.floats(0, float("inf"))), "tol": mostly(st.floats(0, 1)),
        "verbose": mostly(st.sampled_from([0, 0, 0, 1, 2, -1])), "shrinkingPeriod": mostly(st.integers(-2, 5)),
        "cacheSize": mostly(st.one_of(st.integers(-2, 10), st.sampled_from([2 ** 62, 2 ** 63 - 1]))),
        "logObjective": scalars(), "timeLimit": mostly(st.floats(0, 1)), "callback": callbacks(),
        "callbackPeriod": mostly(st.integers(-1, 4)),
    })


# Built once: strategies are costly to build, cheap to draw from.
PLAIN_PROBLEMS = st.integers(0, MAX_SAMPLES).flatmap(plain_problem)
ARBITRARY_ROWS = rows_values()
ARBITRARY_LABELS = labels()
LMBDAS = mostly(st.floats(1e-3, 10))
GAMMAS = mostly(st.floats(0, 10))
STEPS = steps()
OPTIONAL_ARGUMENTS = optional_arguments()


def plain_copy(value):
    """A copy to compare with, for plain lists and tuples of plain numbers; None for anything else."""
    if type(value) in (list, tuple):
        items = [plain_copy(item) for item in value]
        if any(item is None for item in items):
            return None
        return (type(value), items)
    if type(value) in (float, int, bool):
        return (type(value), repr(value))
    return None


def check_result(result, function, y):
    assert list(result) == RESULT_KEYS
    assert isinstance(result["a"], list) and all(isinstance(value, float) for value in result["a"])
    per_sample = VARIABLES_PER_SAMPLE[function]
    if type(y) in (list, tuple):
        assert len(result["a"]) == per_sample * len(y)
    else:
        assert len(result["a"]) % per_sample == 0
    assert isinstance(result["steps"], int) and not isinstance(result["steps"], bool)
    for key in RESULT_KEYS[1:]:
        if key != "steps":
            assert isinstance(result[key], float)
    assert result["time"] >= 0.0


def call_and_check(function, positional, keywords):
    arguments = positional + list(keywords.values())
    callback = keywords.get("callback", positional[15] if len(positional) > 15 else None)
    snapshots = [plain_copy(argument) for argument in arguments]
    # Only objects of this call: numbers and strings may be shared singletons.
    counted = [type(argument) in (list, tuple) or callable(argument) for argument in arguments]
    counts = [sys.getrefcount(argument) for argument in arguments]
    try:
        result = getattr(tandil, function)(*positional, **keywords)
    except (TypeError, tandil.PyBridgeException):
        result = None
    except Escape as error:
        assert error is getattr(callback, "escape", None)
        result = None
    assert error_occurred() is None
    if result is not None:
        check_result(result, function, positional[1] if len(positional) > 1 else keywords["y"])
    del result
    # Counted the same way as before the call, so that only the call's references differ.
    counts_after = [sys.getrefcount(argument) for argument in arguments]
    for argument, is_counted, count, count_after in zip(arguments, counted, counts, counts_after):
        assert count_after == count or not is_counted, (argument, count, count_after)
    assert [plain_copy(argument) if snapshot is not None else None
            for argument, snapshot in zip(arguments, snapshots)] == snapshots


@pytest.mark.parametrize("function", sorted(PARAMETERS))
@FUZZ_SETTINGS
@given(data=st.data())
def test_arbitrary_calls_give_a_result_or_a_clean_exception(function, data):
    names = PARAMETERS[function]
    # Mostly well-formed data and scalars, so that many calls reach the solve stage.
    if data.draw(st.booleans()):
        x, y = data.draw(PLAIN_PROBLEMS)
    else:
        x, y = data.draw(ARBITRARY_ROWS), data.draw(ARBITRARY_LABELS)
    values = {"x": x, "y": y, "lmbda": data.draw(LMBDAS), "gamma": data.draw(GAMMAS), "maxSteps": data.draw(STEPS)}
    for name, value in data.draw(OPTIONAL_ARGUMENTS).items():
        values[names[5] if name == "loss" else name] = value
    given_names = [name for name in names if name in values]
    positional_count = data.draw(st.integers(0, len(given_names)))
    in_order = all(given_names[k] == names[k] for k in range(positional_count))
    if not in_order:
        positional_count = 0
    positional = [values[name] for name in given_names[:positional_count]]
    keywords = dict((name, values[name]) for name in given_names[positional_count:])
    if data.draw(RARE):
        keywords[data.draw(st.sampled_from(["shift", "epsilon", "bogus", names[0]]))] = 1.0
    call_and_check(function, positional, keywords)
