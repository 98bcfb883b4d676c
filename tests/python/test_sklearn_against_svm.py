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
        self.PyBridgeException = real.PyBridgeException
        self.calls = []

    def _solveClassification(self, *args, **kwargs):
        self.calls.append(kwargs)
        return self.real._solveClassification(*args, **kwargs)

    def _solveRegression(self, *args, **kwargs):
        self.calls.append(kwargs)
        return self.real._solveRegression(*args, **kwargs)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize(
    "Estimator, params, expected",
    [
        (TandilClassifier, dict(C=4.0, tol=1e-3), dict(lmbda=0.25, tol=0.25e-3, shift=1.0)),
        (TandilClassifier, dict(max_iter=-1), dict(maxSteps=10 ** 9, shrinkingPeriod=0)),
        (TandilClassifier, dict(max_iter=7, shrinking=False), dict(maxSteps=7, shrinkingPeriod=2 ** 62)),
        # 1 MB of 40-float rows: 2**20 / (8 * 40) rows.
        (TandilClassifier, dict(cache_size=1), dict(cacheSize=3276, verbose=0)),
        # The default: 100 MB of float64 rows, half SVC's 200 MB, since a reset can hold as much again.
        (TandilClassifier, dict(), dict(cacheSize=100 * 2 ** 20 // (8 * 40))),
        (TandilClassifier, dict(verbose=250), dict(verbose=250)),
        (TandilRegressor, dict(C=2.0, epsilon=0.25), dict(lmbda=0.5, epsilon=0.25, shrinkingPeriod=-1)),
        # A regression row holds one entry per sample too (both variables share it): 40 floats.
        (TandilRegressor, dict(cache_size=1, shrinking=False), dict(cacheSize=3276, shrinkingPeriod=2 ** 62)),
        (TandilRegressor, dict(), dict(cacheSize=100 * 2 ** 20 // (8 * 40))),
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


@pytest.mark.parametrize(
    "class_weight",
    [
        {0: 1.0, 1: 3.0, 2: 0.5},
        {1: 2.5},  # classes left out weigh 1
        "balanced",
    ],
)
def test_class_weight_matches_svc(iris, class_weight):
    X_train, X_test, y_train, _ = iris
    # Unbalanced classes, so that "balanced" weighs them differently.
    keep = (y_train != 2) | (np.arange(y_train.shape[0]) % 3 == 0)
    X_train, y_train = X_train[keep], y_train[keep]
    weights = np.random.RandomState(3).uniform(0.5, 2.0, size=y_train.shape[0])
    ours = TandilClassifier(tol=TIGHT_TOL, class_weight=class_weight)
    theirs = SVC(tol=TIGHT_TOL, class_weight=class_weight)
    ours.fit(X_train, y_train, sample_weight=weights)
    theirs.fit(X_train, y_train, sample_weight=weights)
    np.testing.assert_allclose(ours.class_weight_, theirs.class_weight_)
    np.testing.assert_array_equal(ours.support_, theirs.support_)
    np.testing.assert_allclose(ours.dual_coef_, theirs.dual_coef_, atol=DECISION_ATOL * 3)
    np.testing.assert_allclose(
        ours.decision_function(X_test), theirs.decision_function(X_test), atol=DECISION_ATOL
    )


def test_fitted_attributes_have_svc_types(iris, diabetes):
    X, _, y, _ = iris
    ours, theirs = TandilClassifier().fit(X, y), SVC().fit(X, y)
    for name in ["n_iter_", "n_support_", "intercept_", "dual_coef_", "support_"]:
        assert getattr(ours, name).dtype == getattr(theirs, name).dtype, name
        assert getattr(ours, name).shape == getattr(theirs, name).shape, name
    assert ours.fit_status_ == theirs.fit_status_ == 0
    assert ours.shape_fit_ == theirs.shape_fit_ == X.shape
    X, _, y, _ = diabetes
    regressor = TandilRegressor().fit(X, y)
    assert regressor.shape_fit_ == X.shape and regressor.fit_status_ == 0


def test_break_ties_predicts_as_svc():
    # Four classes drawn at random over one cloud: one-vs-one votes often tie.
    rng = np.random.RandomState(0)
    X, y = rng.normal(size=(400, 2)), rng.randint(0, 4, 400)
    probe = rng.uniform(-2, 2, size=(1000, 2))
    ours = TandilClassifier(tol=TIGHT_TOL, break_ties=True).fit(X, y)
    theirs = SVC(tol=TIGHT_TOL, break_ties=True).fit(X, y)
    voted = TandilClassifier(tol=TIGHT_TOL).fit(X, y).predict(probe)
    predicted = ours.predict(probe)
    np.testing.assert_array_equal(predicted, theirs.predict(probe))
    assert np.any(predicted != voted), "no tie in the probe: the test shows nothing"
    with pytest.raises(ValueError, match="break_ties must be False"):
        TandilClassifier(break_ties=True, decision_function_shape="ovo").fit(X, y)


def test_gamma_zero_is_the_constant_kernel_as_in_svc(cancer):
    X_train, X_test, y_train, _ = cancer
    ours = TandilClassifier(gamma=0, tol=TIGHT_TOL).fit(X_train, y_train)
    theirs = SVC(gamma=0, tol=TIGHT_TOL).fit(X_train, y_train)
    np.testing.assert_array_equal(ours.predict(X_test), theirs.predict(X_test))
    np.testing.assert_allclose(
        ours.decision_function(X_test), theirs.decision_function(X_test), atol=DECISION_ATOL
    )


INFINITY = float("inf")


@pytest.mark.parametrize(
    "Estimator, params",
    [
        (TandilClassifier, dict(C=INFINITY)),
        (TandilClassifier, dict(C=float("nan"))),
        (TandilClassifier, dict(C=0.0)),
        (TandilClassifier, dict(gamma=INFINITY)),
        (TandilClassifier, dict(gamma=-1.0)),
        (TandilClassifier, dict(gamma="wide")),
        (TandilClassifier, dict(tol=INFINITY)),
        (TandilClassifier, dict(cache_size=INFINITY)),
        (TandilClassifier, dict(shrinking="no")),
        (TandilClassifier, dict(verbose="2")),
        (TandilClassifier, dict(max_iter=-2)),
        (TandilClassifier, dict(max_iter=2.5)),
        (TandilClassifier, dict(class_weight="even")),
        (TandilClassifier, dict(decision_function_shape="ovx")),
        (TandilClassifier, dict(n_jobs=0)),
        (TandilRegressor, dict(epsilon="0.1")),
        (TandilRegressor, dict(epsilon=-0.1)),
        (TandilRegressor, dict(epsilon=INFINITY)),
        (TandilRegressor, dict(C=INFINITY)),
    ],
)
def test_invalid_parameters_raise_sklearns_error(cancer, Estimator, params):
    from sklearn.utils._param_validation import InvalidParameterError

    X, _, y, _ = cancer
    name = list(params)[0]
    with pytest.raises(InvalidParameterError, match="'{}' parameter".format(name)):
        Estimator(**params).fit(X[:60], y[:60])


class FixedResult(object):
    """Stands in for the module: every solve returns the given offset b."""

    def __init__(self, real, b):
        self.real = real
        self.PyBridgeException = real.PyBridgeException
        self.b = b

    def _solveClassification(self, *args, **kwargs):
        result = self.real._solveClassification(*args, **kwargs)
        result["b"] = self.b
        return result


def test_non_finite_coefficients_raise_and_leave_no_model(monkeypatch, cancer):
    monkeypatch.setitem(sys.modules, "tandil", FixedResult(solver.load_module(), float("nan")))
    X, _, y, _ = cancer
    model = TandilClassifier()
    with pytest.raises(ValueError, match="not finite"):
        model.fit(X, y)
    assert not [name for name in vars(model) if name.endswith("_")]


@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_no_step_at_all_warns_of_no_convergence(cancer, Estimator):
    from sklearn.exceptions import ConvergenceWarning

    X, _, y, _ = cancer
    with pytest.warns(ConvergenceWarning, match="max_iter=0"):
        model = Estimator(max_iter=0).fit(X, y)
    assert np.all(model.n_iter_ == 0)


@pytest.mark.parametrize("dropped", [0, 1, 2])
def test_a_class_of_zero_weights_is_left_out_of_the_pairs(iris, dropped):
    X_train, X_test, y_train, _ = iris
    weights = np.where(y_train == dropped, 0.0, 1.0)
    # A fixed gamma: 'scale' reads the variance of every row, zero weights included.
    params = dict(gamma=0.3, tol=TIGHT_TOL)
    ours = TandilClassifier(**params).fit(X_train, y_train, sample_weight=weights)
    others = y_train != dropped
    alone = TandilClassifier(**params).fit(X_train[others], y_train[others])
    np.testing.assert_array_equal(ours.classes_, [0, 1, 2])
    np.testing.assert_array_equal(ours.predict(X_test), alone.predict(X_test))
    np.testing.assert_allclose(ours.intercept_, alone.intercept_)
    np.testing.assert_array_equal(ours.support_, np.flatnonzero(others)[alone.support_])
    # The same through class_weight.
    by_class = TandilClassifier(class_weight={dropped: 0.0}, **params).fit(X_train, y_train)
    np.testing.assert_array_equal(by_class.predict(X_test), alone.predict(X_test))


def test_every_class_but_one_of_zero_weight_is_refused(iris):
    X, _, y, _ = iris
    with pytest.raises(ValueError, match="belong to the same class"):
        TandilClassifier().fit(X, y, sample_weight=(y == 1).astype(float))


def test_calibrated_probabilities_match_svc(iris):
    from sklearn.calibration import CalibratedClassifierCV

    X_train, X_test, y_train, _ = iris
    ours = CalibratedClassifierCV(TandilClassifier(tol=TIGHT_TOL), ensemble=False, cv=3)
    theirs = CalibratedClassifierCV(SVC(tol=TIGHT_TOL), ensemble=False, cv=3)
    np.testing.assert_allclose(
        ours.fit(X_train, y_train).predict_proba(X_test),
        theirs.fit(X_train, y_train).predict_proba(X_test),
        atol=1e-4,
    )
