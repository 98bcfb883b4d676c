# The progress callback: when it is called, what it sees, what stops a run, and how its errors come back.
import pytest

import tandil
from conftest import RESULT_KEYS, failure_class_name, without_time

PREFIX = "Unexpected error encountered: "


class Recorder(object):
    def __init__(self, answer=None):
        self.seen = []
        self.answer = answer

    def __call__(self, progress):
        self.seen.append(progress)
        return self.answer


@pytest.mark.parametrize("period", [1, 2, 3])
def test_called_at_every_multiple_of_the_period(any_solver, period):
    function, x, y = any_solver
    recorder = Recorder()
    result = function(x, y, 1.0, 0.5, callback=recorder, callbackPeriod=period)
    assert [progress["steps"] for progress in recorder.seen] == list(range(period, result["steps"] + 1, period))
    assert without_time(result) == without_time(function(x, y, 1.0, 0.5))


@pytest.mark.parametrize("period", [0, -1])
def test_period_zero_or_negative_disables_the_callback(any_solver, period):
    function, x, y = any_solver
    recorder = Recorder()
    function(x, y, 1.0, 0.5, callback=recorder, callbackPeriod=period)
    assert recorder.seen == []


def test_each_call_gets_a_fresh_dictionary_in_result_order(any_solver):
    function, x, y = any_solver
    seen = []

    def vandal(progress):
        seen.append(list(progress))
        progress["a"][:] = [1e9] * len(progress["a"])
        progress.clear()

    result = function(x, y, 1.0, 0.5, callback=vandal)
    assert seen and all(keys == RESULT_KEYS for keys in seen)
    assert without_time(result) == without_time(function(x, y, 1.0, 0.5))


def test_the_record_carries_the_dual_variables(any_solver):
    function, x, y = any_solver
    recorder = Recorder()
    result = function(x, y, 1.0, 0.5, callback=recorder)
    assert all(len(progress["a"]) == len(result["a"]) for progress in recorder.seen)
    assert isinstance(recorder.seen[0]["steps"], int)


@pytest.mark.parametrize("answer", [True, 1, 2.5, "stop", [0], {"k": 0}])
def test_a_true_answer_stops_the_run_at_that_step(any_solver, answer, capfd):
    function, x, y = any_solver
    recorder = Recorder(answer)
    result = function(x, y, 1.0, 0.5, callback=recorder, callbackPeriod=2)
    assert len(recorder.seen) == 1
    assert result["steps"] == 2
    assert list(result) == RESULT_KEYS
    assert capfd.readouterr().out.splitlines() == ["terminated by callback"]


@pytest.mark.parametrize("answer", [None, False, 0, 0.0, "", [], {}])
def test_a_false_answer_lets_the_run_finish(any_solver, answer):
    function, x, y = any_solver
    result = function(x, y, 1.0, 0.5, callback=Recorder(answer))
    assert without_time(result) == without_time(function(x, y, 1.0, 0.5))


def test_a_stopped_verbose_run_still_prints_its_summary(any_solver, capfd):
    function, x, y = any_solver
    function(x, y, 1.0, 0.5, callback=lambda progress: True, verbose=1)
    lines = capfd.readouterr().out.splitlines()
    assert "terminated by callback" in lines
    assert lines[-2] == "It took 1 steps in 0.0 seconds..."


class CustomError(Exception):
    pass


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


# (exception raised by the callable, failure class that reaches the caller)
TRANSLATIONS = [
    (IndexError("i"), "pybridge.IndexDefect"),
    (KeyError("k"), "pybridge.KeyError"),
    (ValueError("bad"), "pybridge.ValueError"),
    (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid"), "pybridge.ValueError"),
    (OSError("os"), "pybridge.OSError"),
    (IOError("io"), "pybridge.OSError"),
    (FileNotFoundError("missing"), "pybridge.OSError"),
    (EOFError("eof"), "pybridge.EOFError"),
    (ArithmeticError("arith"), "pybridge.ArithmeticDefect"),
    (OverflowError("over"), "pybridge.OverflowDefect"),
    (ZeroDivisionError("zero"), "pybridge.DivByZeroDefect"),
    (FloatingPointError("fp"), "pybridge.FloatingPointDefect"),
    (AssertionError("assert"), "pybridge.AssertionDefect"),
    (MemoryError("mem"), "pybridge.OutOfMemDefect"),
    (RuntimeError("run"), "pybridge.Exception"),
    (TypeError("type"), "pybridge.Exception"),
    (CustomError("custom"), "pybridge.Exception"),
]


@pytest.mark.parametrize("raised, class_name", TRANSLATIONS, ids=[type(e).__name__ for e, _ in TRANSLATIONS])
def test_errors_of_the_callable_are_translated(any_solver, raised, class_name):
    function, x, y = any_solver

    def failing(progress):
        raise raised

    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(x, y, 1.0, 0.5, callback=failing)
    assert failure_class_name(excinfo) == class_name
    assert str(excinfo.value) == PREFIX + str(type(raised)) + ": " + str(raised)
    assert not isinstance(excinfo.value, (LookupError, ValueError, OSError, ArithmeticError, AssertionError))


def test_key_error_text_end_to_end():
    def failing(progress):
        raise KeyError("k")

    with pytest.raises(tandil.PyBridgeException) as excinfo:
        tandil.solveClassification([[0.0], [1.0]], [1.0, -1.0], 1.0, 0.5, callback=failing)
    assert str(excinfo.value) == "Unexpected error encountered: <class 'KeyError'>: 'k'"


def test_an_error_without_text_is_an_assertion_defect(any_solver):
    function, x, y = any_solver

    def failing(progress):
        raise Unprintable()

    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(x, y, 1.0, 0.5, callback=failing)
    assert failure_class_name(excinfo) == "pybridge.AssertionDefect"
    assert str(excinfo.value) == PREFIX + "Can not stringify exception"


@pytest.mark.parametrize("raised", [KeyboardInterrupt("ctrl-c"), SystemExit(3), GeneratorExit("gen")],
                         ids=lambda e: type(e).__name__)
def test_errors_that_are_not_exceptions_pass_through_unchanged(any_solver, raised):
    function, x, y = any_solver

    def interrupting(progress):
        raise raised

    with pytest.raises(type(raised)) as excinfo:
        function(x, y, 1.0, 0.5, callback=interrupting)
    assert excinfo.value is raised


class FailingTruth(object):
    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error

    __nonzero__ = __bool__


def test_an_answer_whose_truth_test_raises_ends_the_call(any_solver):
    function, x, y = any_solver
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(x, y, 1.0, 0.5, callback=lambda progress: FailingTruth(ValueError("ambiguous")))
    assert failure_class_name(excinfo) == "pybridge.ValueError"
    assert str(excinfo.value) == PREFIX + "<class 'ValueError'>: ambiguous"
    interrupt = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt) as excinfo:
        function(x, y, 1.0, 0.5, callback=lambda progress: FailingTruth(interrupt))
    assert excinfo.value is interrupt


def test_log_objective_whose_truth_test_raises_fails_at_binding():
    with pytest.raises(TypeError) as excinfo:
        tandil.solveClassification([[0.0]], [1.0], 1.0, 0.5, logObjective=FailingTruth(ValueError("nope")))
    assert type(excinfo.value) is TypeError
    assert str(excinfo.value) == "<class 'ValueError'>: nope"
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        tandil.solveClassification([[0.0]], [1.0], 1.0, 0.5, logObjective=FailingTruth(RuntimeError("nope")))
    assert failure_class_name(excinfo) == "pybridge.Exception"


def test_a_non_callable_fails_at_its_first_call_only(any_solver):
    function, x, y = any_solver
    function(x, y, 1.0, 0.5, callback=42, callbackPeriod=0)
    with pytest.raises(tandil.PyBridgeException) as excinfo:
        function(x, y, 1.0, 0.5, callback=42)
    assert failure_class_name(excinfo) == "pybridge.Exception"
    assert str(excinfo.value) == PREFIX + "<class 'TypeError'>: 'int' object is not callable"


def test_each_failure_gets_its_own_class_under_the_generic_one(any_solver):
    function, x, y = any_solver
    caught = []
    for _ in range(2):
        try:
            function(x, y, 1.0, 0.5, cacheSize=-1)
        except tandil.PyBridgeException as error:
            caught.append(type(error))
    first, second = caught
    assert first is not second
    assert first.__name__ == second.__name__ == "RangeDefect"
    assert first.__bases__ == (tandil.PyBridgeException,)
    assert tandil.PyBridgeException.__bases__ == (Exception,)
    assert str(tandil.PyBridgeException) == "<class 'pybridge.PyBridgeException'>"
