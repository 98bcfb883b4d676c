"""scikit-learn's estimator checks on TandilClassifier and TandilRegressor."""


import pytest

pytest.importorskip("numpy")
pytest.importorskip("sklearn")

from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402

# Checks the estimators are known to fail, and why (the mechanism marks them xfail).
EXPECTED_FAILURES = {
    "check_sample_weight_equivalence_on_dense_data": (
        "gamma='scale' is computed from X.var(), which repeating samples changes, and the "
        "check asks for agreement to rtol 1e-7, far below the default tol=1e-3 (SVC and SVR "
        "fail it for the same reasons); test_sklearn_against_svm tests the equivalence with "
        "a fixed gamma and a tight tol"
    ),
    # The same check under its name before scikit-learn 1.6, zero weights only.
    "check_sample_weights_invariance": (
        "gamma='scale' is computed from X.var() over all rows, zero-weight rows included, "
        "as in SVC"
    ),
}


def expected_failures(estimator):
    return EXPECTED_FAILURES


ESTIMATORS = [TandilClassifier(), TandilRegressor()]

try:
    with_checks = parametrize_with_checks(ESTIMATORS, expected_failed_checks=expected_failures)
except TypeError:  # scikit-learn before 1.6 has no expected_failed_checks
    with_checks = parametrize_with_checks(ESTIMATORS)


def check_name(check):
    return getattr(check, "func", check).__name__


@with_checks
def test_sklearn_estimator_check(estimator, check):
    reason = EXPECTED_FAILURES.get(check_name(check))
    if reason is None:
        check(estimator)
        return
    # Reached only without expected_failed_checks, where one name can cover several
    # variants of a check: the ones that pass still pass.
    try:
        check(estimator)
    except AssertionError:
        pytest.xfail(reason)


@pytest.mark.parametrize("name", ["tandil_sklearn._classifier", "tandil_sklearn._regressor"])
def test_docstring_examples_give_what_they_show(name):
    import doctest
    import importlib

    failed, tried = doctest.testmod(importlib.import_module(name))
    assert tried > 0 and failed == 0
