# How the parameters reach the solve loops: effective shrinking period, weights, defaults against explicit values.
import random

import pytest

import tandil
from conftest import RESULT_KEYS

C = tandil.solveClassification
R = tandil.solveRegression


def dataset():
    """Large enough that the loops run well past n steps, so shrinking matters."""
    rng = random.Random(5)
    x = [[rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0)] for _ in range(40)]
    labels = [1.0 if a * a + b * b < 0.5 else -1.0 for a, b in x]
    targets = [a * a - b for a, b in x]
    return x, labels, targets


def outcome(result):
    return result["steps"], result["a"], result["b"], result["c"], result["value"]


def test_classification_shrinks_every_n_steps_unless_given_a_positive_period():
    x, labels, _ = dataset()

    def run(period):
        return outcome(C(x, labels, 0.1, 2.0, shrinkingPeriod=period))

    assert run(0) == run(-3) == run(len(x))
    assert run(0) != run(10 ** 9)


def test_regression_takes_zero_as_no_shrinking_and_a_negative_period_as_n():
    x, _, targets = dataset()

    def run(**kwargs):
        return outcome(R(x, targets, 0.1, 2.0, epsilon=0.01, **kwargs))

    assert run() == run(shrinkingPeriod=0) == run(shrinkingPeriod=10 ** 9)
    assert run(shrinkingPeriod=-1) == run(shrinkingPeriod=len(x))
    assert run(shrinkingPeriod=0) != run(shrinkingPeriod=len(x))


@pytest.mark.parametrize("function", [C, R])
def test_missing_none_empty_and_unit_weights_train_alike(function):
    x, labels, targets = dataset()
    y = labels if function is C else targets
    reference = outcome(function(x, y, 0.1, 2.0))
    for w in (None, [], [1.0] * len(y), tuple([1.0] * len(y))):
        assert outcome(function(x, y, 0.1, 2.0, w=w)) == reference


@pytest.mark.parametrize("function", [C, R])
def test_weights_and_defaults_matter(function):
    x, labels, targets = dataset()
    y = labels if function is C else targets
    reference = outcome(function(x, y, 0.1, 2.0))
    assert outcome(function(x, y, 0.1, 2.0, w=[0.5] * len(y))) != reference
    assert outcome(function(x, y, 0.1, 2.0, tol=1e-2)) != reference
    assert outcome(function(x, y, 0.1, 2.0, tol=float(1e-6))) == outcome(function(x, y, 0.1, 2.0, tol=1e-6))


def test_regression_loss_parameter_default_is_the_single_precision_micro():
    x, _, targets = dataset()
    assert outcome(R(x, targets, 0.1, 2.0)) == outcome(R(x, targets, 0.1, 2.0, epsilon=9.999999974752427e-07))
    assert outcome(R(x, targets, 0.1, 2.0)) != outcome(R(x, targets, 0.1, 2.0, epsilon=0.1))


def test_classification_shift_default_is_one():
    x, labels, _ = dataset()
    assert outcome(C(x, labels, 0.1, 2.0)) == outcome(C(x, labels, 0.1, 2.0, shift=1.0))
    assert outcome(C(x, labels, 0.1, 2.0)) != outcome(C(x, labels, 0.1, 2.0, shift=0.5))


@pytest.mark.parametrize("function, per_sample", [(C, 1), (R, 2)])
def test_result_dictionary(function, per_sample):
    x, labels, targets = dataset()
    result = function(x, labels if function is C else targets, 0.1, 2.0)
    assert list(result) == RESULT_KEYS
    assert len(result["a"]) == per_sample * len(x)
    assert type(result["steps"]) is int
    assert all(type(result[key]) is float for key in RESULT_KEYS if key not in ("a", "steps"))
    assert all(type(value) is float for value in result["a"])
    assert result["gap"] == 0.0


@pytest.mark.parametrize("function", [C, R])
def test_step_limit_and_short_y(function):
    x, labels, targets = dataset()
    y = labels if function is C else targets
    assert function(x, y, 0.1, 2.0, maxSteps=7)["steps"] == 7
    # A y shorter than x trains on the first len(y) rows only (the default
    # shrinking period follows the rows of x, so the period is fixed here).
    assert (outcome(function(x, y[:10], 0.1, 2.0, shrinkingPeriod=3)) ==
            outcome(function(x[:10], y[:10], 0.1, 2.0, shrinkingPeriod=3)))


@pytest.mark.parametrize("function", [C, R])
def test_empty_data_runs_to_a_result(function):
    assert function([], [], 1.0, 0.5)["a"] == []
