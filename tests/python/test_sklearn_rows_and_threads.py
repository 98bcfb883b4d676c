"""What the estimators hand the module: shared row lists, shared repeated values, the thread count."""

import os
import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")

from sklearn.datasets import load_digits  # noqa: E402

import tandil_sklearn._solver as solver  # noqa: E402
from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402
from tandil_sklearn._rows import python_rows  # noqa: E402

THREADS = solver.THREADS_VARIABLE


class Recorder(object):
    """Stands in for the module: keeps the rows of every solve, and what the environment said
    about threads while the solve ran (read from inside its progress calls), then solves."""

    def __init__(self, real):
        self.real = real
        self.rows = []
        self.threads_seen = []

    def _watched(self, function, args, kwargs):
        # A shallow copy: the estimator empties the list it hands over once the solve is on.
        self.rows.append(list(args[0]))
        handed = args[0]
        self.rows_left = []
        relay = kwargs["callback"]

        def callback(progress):
            self.threads_seen.append(os.environ.get(THREADS))
            stop = relay(progress)
            self.rows_left.append(len(handed))
            return stop

        kwargs = dict(kwargs, callback=callback, callbackPeriod=1)
        return function(*args, **kwargs)

    def solveClassification(self, *args, **kwargs):
        return self._watched(self.real.solveClassification, args, kwargs)

    def solveRegression(self, *args, **kwargs):
        return self._watched(self.real.solveRegression, args, kwargs)


@pytest.fixture
def recorder(monkeypatch):
    recording = Recorder(solver.load_module())
    monkeypatch.setitem(sys.modules, "tandil", recording)
    return recording


@pytest.fixture(scope="module")
def pixels():
    """Digits: 8x8 images of 17 grey levels, the repeated values of pixel data."""
    X, y = load_digits(return_X_y=True)
    return X[:300], y[:300]


def test_class_pairs_share_the_row_objects_of_one_conversion(recorder, pixels):
    X, y = pixels
    TandilClassifier().fit(X[y < 3], y[y < 3])
    by_sample = {}
    for pair_rows in recorder.rows:
        for row in pair_rows:
            by_sample.setdefault(tuple(row), set()).add(id(row))
    # Every sample is in two of the three pairs, always as the same list object.
    assert all(len(ids) == 1 for ids in by_sample.values())
    assert len(recorder.rows) == 3


def test_rows_are_released_once_the_solve_is_on_and_the_bits_stay(recorder, pixels):
    X, y = pixels
    labels = y % 2
    model = TandilClassifier(tol=1e-6).fit(X, labels)
    assert recorder.rows_left and set(recorder.rows_left) == {0}
    # The same solve with rows that stay: identical coefficients and offset.
    options = solver.solver_options(model, model.gamma_, X.shape[0], False)
    options["callbackPeriod"] = 0
    direct = recorder.real.solveClassification(
        X.tolist(), np.where(labels == 1, 1.0, -1.0).tolist(), **options
    )
    a = np.asarray(direct["a"])
    assert model.intercept_[0] == direct["b"]
    order = np.argsort(model.support_)  # support_ is grouped by class, as in SVC
    np.testing.assert_array_equal(model.support_[order], np.flatnonzero(a))
    np.testing.assert_array_equal(model.dual_coef_[0][order], a[a != 0] / options["lmbda"])


def test_repeated_values_share_one_float_object_each(pixels):
    X, _ = pixels
    rows = python_rows(X)
    assert len({id(value) for row in rows for value in row}) == np.unique(X).size
    assert rows == X.tolist()


@pytest.mark.parametrize("kind", ["repeated", "distinct"])
def test_shared_values_solve_to_the_same_bits(kind):
    tandil = solver.load_module()
    rng = np.random.RandomState(0)
    if kind == "repeated":
        # Few levels, and a negative zero that the sharing may turn into 0.0.
        X = rng.randint(-3, 4, size=(120, 6)).astype(np.float64) * 0.5
        X[X == 0] = -0.0
    else:
        X = rng.normal(size=(120, 6))
    y = np.where(X[:, 0] + X[:, 1] > 0, 1.0, -1.0).tolist()
    shared = tandil.solveClassification(python_rows(X), y, 0.1, 0.2, tol=1e-6)
    plain = tandil.solveClassification(X.tolist(), y, 0.1, 0.2, tol=1e-6)
    shared.pop("time")
    plain.pop("time")
    assert shared == plain


def cpus():
    return str(solver.available_cpus())


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize(
    "n_jobs, expected",
    [(None, lambda: "1"), (1, lambda: "1"), (3, lambda: "3"), (-1, cpus),
     (-2, lambda: str(max(1, solver.available_cpus() - 1)))],
)
@pytest.mark.parametrize("before", [None, "5"])
@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_n_jobs_sets_the_thread_count_for_its_solves_only(
    recorder, monkeypatch, pixels, Estimator, n_jobs, expected, before
):
    if before is None:
        monkeypatch.delenv(THREADS, raising=False)
    else:
        monkeypatch.setenv(THREADS, before)
    X, y = pixels
    Estimator(n_jobs=n_jobs, max_iter=20).fit(X[:80], y[:80] % 2)
    assert recorder.threads_seen and set(recorder.threads_seen) == {expected()}
    assert os.environ.get(THREADS) == before


class BrokenRelay(object):
    """A progress relay that fails at the first progress call."""

    def __init__(self, observers, rows=None):
        self.error = None

    def __call__(self, progress):
        self.error = RuntimeError("observer broke")
        raise self.error


def test_the_callers_thread_count_comes_back_after_a_failed_fit(recorder, monkeypatch, pixels):
    monkeypatch.setenv(THREADS, "auto")
    monkeypatch.setattr(solver, "_Relay", BrokenRelay)
    X, y = pixels
    with pytest.raises(RuntimeError, match="observer broke"):
        TandilClassifier(n_jobs=2).fit(X[:80], y[:80] % 2)
    assert recorder.threads_seen == ["2"]
    assert os.environ[THREADS] == "auto"
