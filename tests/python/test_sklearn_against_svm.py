"""The tandil estimators against SVC/SVR on the same data; labels, weights, mapping, pickling."""

import pickle
import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")

from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.svm import SVC, SVR  # noqa: E402

import tandil_sklearn._solver as solver  # noqa: E402
from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402

# Both solvers stop within this violation; their decision values then agree to a few times it.
TIGHT_TOL = 1e-6
DECISION_ATOL = 1e-4


def scaled_split(X, y, seed=0):
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=seed)
    scaler = StandardScaler().fit(X_train)
    return scaler.transform(X_train), scaler.transform(X_test), y_train, y_test


@pytest.fixture(scope="module")
def cancer():
    return scaled_split(*load_breast_cancer(return_X_y=True))


@pytest.fixture(scope="module")
def iris():
    # Without its repeated rows: the dual coefficients of identical rows are not unique.
    X, y = load_iris(return_X_y=True)
    _, first = np.unique(X, axis=0, return_index=True)
    return scaled_split(X[np.sort(first)], y[np.sort(first)])


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True)
    return scaled_split(X, (y - y.mean()) / y.std())


@pytest.mark.parametrize("C, gamma", [(1.0, "scale"), (10.0, "auto"), (0.3, 0.05)])
def test_binary_classifier_matches_svc(cancer, C, gamma):
    X_train, X_test, y_train, y_test = cancer
    ours = TandilClassifier(C=C, gamma=gamma, tol=TIGHT_TOL).fit(X_train, y_train)
    theirs = SVC(C=C, gamma=gamma, tol=TIGHT_TOL).fit(X_train, y_train)
    np.testing.assert_array_equal(ours.predict(X_test), theirs.predict(X_test))
    np.testing.assert_allclose(
        ours.decision_function(X_test), theirs.decision_function(X_test), atol=DECISION_ATOL
    )
    np.testing.assert_array_equal(ours.support_, theirs.support_)
    np.testing.assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=DECISION_ATOL * C)
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, atol=DECISION_ATOL)


@pytest.mark.parametrize("shape", ["ovr", "ovo"])
def test_multiclass_classifier_matches_svc_layout(iris, shape):
    X_train, X_test, y_train, y_test = iris
    ours = TandilClassifier(tol=TIGHT_TOL, decision_function_shape=shape).fit(X_train, y_train)
    theirs = SVC(tol=TIGHT_TOL, decision_function_shape=shape).fit(X_train, y_train)
    np.testing.assert_array_equal(ours.predict(X_test), theirs.predict(X_test))
    np.testing.assert_allclose(
        ours.decision_function(X_test), theirs.decision_function(X_test), atol=DECISION_ATOL
    )
    np.testing.assert_array_equal(ours.support_, theirs.support_)
    np.testing.assert_array_equal(ours.n_support_, theirs.n_support_)
    np.testing.assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=DECISION_ATOL)
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, atol=DECISION_ATOL)
    assert ours.n_iter_.shape == (3,)


@pytest.mark.parametrize("C, epsilon", [(1.0, 0.1), (10.0, 0.3), (0.5, 0.0)])
def test_regressor_matches_svr(diabetes, C, epsilon):
    X_train, X_test, y_train, y_test = diabetes
    ours = TandilRegressor(C=C, epsilon=epsilon, tol=TIGHT_TOL).fit(X_train, y_train)
    theirs = SVR(C=C, epsilon=epsilon, tol=TIGHT_TOL).fit(X_train, y_train)
    np.testing.assert_allclose(ours.predict(X_test), theirs.predict(X_test), atol=DECISION_ATOL)
    np.testing.assert_array_equal(ours.support_, theirs.support_)
    np.testing.assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=DECISION_ATOL * C)
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, atol=DECISION_ATOL)


@pytest.mark.parametrize(
    "names",
    [
        np.array(["benign", "malignant"]),  # sorted as the classes are
        np.array(["zeta", "alpha"]),  # reversed by sorting
        np.array([7, -3]),
    ],
)
def test_labels_map_to_classes(cancer, names):
    X_train, X_test, y_train, y_test = cancer
    named = TandilClassifier(tol=TIGHT_TOL).fit(X_train, names[y_train])
    plain = TandilClassifier(tol=TIGHT_TOL).fit(X_train, y_train)
    np.testing.assert_array_equal(named.classes_, np.sort(names))
    np.testing.assert_array_equal(named.predict(X_test), names[plain.predict(X_test)])
    # The decision value is positive for classes_[1]: when sorting swaps the names,
    # it changes sign.
    sign = 1.0 if names[1] == named.classes_[1] else -1.0
    np.testing.assert_allclose(
        named.decision_function(X_test), sign * plain.decision_function(X_test), atol=DECISION_ATOL
    )


def test_multiclass_string_labels_predict_names(iris):
    X_train, X_test, y_train, y_test = iris
    names = np.array(["setosa", "versicolor", "virginica"])
    model = TandilClassifier().fit(X_train, names[y_train])
    np.testing.assert_array_equal(model.predict(X_test), names[SVC().fit(X_train, y_train).predict(X_test)])


@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_integer_weights_equal_repeated_and_zero_weights_equal_removed(iris, diabetes, Estimator):
    data = iris if Estimator is TandilClassifier else diabetes
    X, _, y, _ = data
    weights = np.random.RandomState(0).randint(0, 4, size=y.shape[0])
    # A fixed gamma: 'scale' depends on X.var(), which repeating rows changes.
    params = dict(gamma=0.2, tol=1e-8)
    weighted = Estimator(**params).fit(X, y, sample_weight=weights)
    repeated = Estimator(**params).fit(np.repeat(X, weights, axis=0), np.repeat(y, weights))
    assert not np.isin(np.flatnonzero(weights == 0), weighted.support_).any()
    probe = X[:40]
    method = "decision_function" if Estimator is TandilClassifier else "predict"
    np.testing.assert_allclose(
        getattr(weighted, method)(probe), getattr(repeated, method)(probe), atol=1e-5
    )


@pytest.mark.parametrize(
    "Estimator, Reference", [(TandilClassifier, SVC), (TandilRegressor, SVR)]
)
def test_sample_weight_rescales_C_as_in_sklearn(cancer, diabetes, Estimator, Reference):
    X, _, y, _ = cancer if Estimator is TandilClassifier else diabetes
    weights = np.random.RandomState(1).uniform(0.2, 3.0, size=y.shape[0])
    ours = Estimator(tol=TIGHT_TOL).fit(X, y, sample_weight=weights)
    theirs = Reference(tol=TIGHT_TOL).fit(X, y, sample_weight=weights)
    np.testing.assert_array_equal(ours.support_, theirs.support_)
    np.testing.assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=DECISION_ATOL * 3)


class Recorder(object):
    """Stands in for the module: records the keyword arguments, then solves for real."""

    def __init__(self, real):
        self.real = real
        self.calls = []

    def solveClassification(self, *args, **kwargs):
        self.calls.append(kwargs)
        return self.real.solveClassification(*args, **kwargs)

    def solveRegression(self, *args, **kwargs):
        self.calls.append(kwargs)
        return self.real.solveRegression(*args, **kwargs)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize(
    "Estimator, params, expected",
    [
        (TandilClassifier, dict(C=4.0, tol=1e-3), dict(lmbda=0.25, tol=0.25e-3, shift=1.0)),
        (TandilClassifier, dict(max_iter=-1), dict(maxSteps=10 ** 9, shrinkingPeriod=0)),
        (TandilClassifier, dict(max_iter=7, shrinking=False), dict(maxSteps=7, shrinkingPeriod=2 ** 62)),
        # 1 MB of 40-float rows: 2**20 / (8 * 40) rows.
        (TandilClassifier, dict(cache_size=1), dict(cacheSize=3276, verbose=0)),
        (TandilClassifier, dict(verbose=250), dict(verbose=250)),
        (TandilRegressor, dict(C=2.0, epsilon=0.25), dict(lmbda=0.5, epsilon=0.25, shrinkingPeriod=-1)),
        # Regression rows hold two entries per sample: 80 floats here.
        (TandilRegressor, dict(cache_size=1, shrinking=False), dict(cacheSize=1638, shrinkingPeriod=2 ** 62)),
    ],
)
def test_parameters_reach_the_module_mapped(monkeypatch, Estimator, params, expected):
    recorder = Recorder(solver.load_module())
    monkeypatch.setitem(sys.modules, "tandil", recorder)
    rng = np.random.RandomState(0)
    X = rng.normal(size=(40, 3))
    y = (X[:, 0] > 0).astype(int) if Estimator is TandilClassifier else X[:, 0]
    Estimator(**params).fit(X, y)
    (call,) = recorder.calls
    for name, value in expected.items():
        assert call[name] == pytest.approx(value), name
    assert call["callbackPeriod"] > 0  # Ctrl-C is only seen while Python code runs


@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_pickled_estimator_predicts_the_same(cancer, Estimator):
    X_train, X_test, y_train, _ = cancer
    model = Estimator().fit(X_train, y_train)
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(X_test), model.predict(X_test))
    assert restored.get_params() == model.get_params()


def test_step_limit_warns_of_no_convergence(cancer):
    from sklearn.exceptions import ConvergenceWarning

    X_train, _, y_train, _ = cancer
    with pytest.warns(ConvergenceWarning, match="max_iter=5"):
        model = TandilClassifier(max_iter=5).fit(X_train, y_train)
    assert model.n_iter_[0] == 5
