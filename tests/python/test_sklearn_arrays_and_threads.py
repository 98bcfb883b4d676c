"""What the estimators hand the module: arrays in place (lists only where the module refuses them), the
thread count of each call, class pairs side by side with the bits of one thread, predictions with the
solver's own kernel."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")

import joblib  # noqa: E402
from sklearn.datasets import load_digits, make_classification  # noqa: E402

from conftest import plain_kernel  # noqa: E402

import tandil_sklearn._progress as progress  # noqa: E402
import tandil_sklearn._solver as solver  # noqa: E402
from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402
from tandil_sklearn._rows import python_rows  # noqa: E402
from tandil_sklearn._threads import THREADS_VARIABLE, available_cpus  # noqa: E402


class Recorder(object):
    """Stands in for the module: records what every solve is given, how many run at once and what
    the environment says meanwhile, then solves with the real module."""

    def __init__(self, real, refuse_arrays=False):
        self.real = real
        self.PyBridgeException = real.PyBridgeException
        self.refuse_arrays = refuse_arrays
        self.calls = []
        self.environments = []
        self.guard = threading.Lock()
        self.running = 0
        self.most_running = 0
        self.most_threads = 0
        self.threads_running = 0

    def _refused(self, name):
        raise self.real.PyBridgeException(
            "Unexpected error encountered: Cannot convert python object to a C-contiguous float64 buffer "
            "of 2 dimensions: " + name)

    def _solve(self, function, x, y, kwargs):
        if self.refuse_arrays and not isinstance(x, list):
            self._refused("x")
        with self.guard:
            self.calls.append(dict(kwargs, x=x, y=y))
            self.environments.append(dict(os.environ))
            self.running += 1
            self.threads_running += kwargs["threads"]
            self.most_running = max(self.most_running, self.running)
            self.most_threads = max(self.most_threads, self.threads_running)
        try:
            return function(x, y, **kwargs)
        finally:
            with self.guard:
                self.running -= 1
                self.threads_running -= kwargs["threads"]

    def _solveClassification(self, x, y, **kwargs):
        return self._solve(self.real._solveClassification, x, y, kwargs)

    def _solveRegression(self, x, y, **kwargs):
        return self._solve(self.real._solveRegression, x, y, kwargs)

    def _decisionValues(self, x, *args, **kwargs):
        if self.refuse_arrays and not isinstance(x, list):
            self._refused("x")
        with self.guard:
            self.calls.append(dict(kwargs, x=x, predict=True))
        return self.real._decisionValues(x, *args, **kwargs)


@pytest.fixture
def recorder(monkeypatch):
    recording = Recorder(solver.load_module())
    monkeypatch.setitem(sys.modules, "tandil", recording)
    return recording


@pytest.fixture
def refusing(monkeypatch):
    recording = Recorder(solver.load_module(), refuse_arrays=True)
    monkeypatch.setitem(sys.modules, "tandil", recording)
    return recording


@pytest.fixture
def no_thread_setting(monkeypatch):
    monkeypatch.delenv(THREADS_VARIABLE, raising=False)


@pytest.fixture(scope="module")
def pixels():
    """Digits: 8x8 images of 17 grey levels, ten classes."""
    X, y = load_digits(return_X_y=True)
    return X[:400], y[:400]


def fitted(model):
    return {name: getattr(model, name) for name in
            ("support_", "support_vectors_", "n_support_", "dual_coef_", "intercept_", "n_iter_")}


def assert_same_model(a, b):
    for name, value in fitted(a).items():
        np.testing.assert_array_equal(value, fitted(b)[name], err_msg=name)


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_the_training_rows_go_to_the_module_as_the_array_itself(recorder, monkeypatch, pixels, Estimator):
    def no_lists(X):
        raise AssertionError("the rows were converted to lists")

    monkeypatch.setattr(solver, "python_rows", no_lists)
    X, y = pixels
    X = np.ascontiguousarray(X, dtype=np.float64)
    weights = np.ones(X.shape[0])
    weights[::7] = 0.0
    Estimator(max_iter=50).fit(X, y % 3, sample_weight=weights)
    assert recorder.calls
    for call in recorder.calls:
        assert call["x"] is X
        assert call["rows"].dtype == np.int64 and np.all(weights[call["rows"]] > 0)
        assert isinstance(call["y"], np.ndarray) and isinstance(call["w"], np.ndarray)


@pytest.mark.parametrize("Estimator, n_jobs", [(TandilClassifier, 1), (TandilClassifier, 4), (TandilRegressor, 2)])
def test_where_the_module_refuses_arrays_the_same_values_go_as_lists(refusing, pixels, Estimator, n_jobs):
    X, y = pixels
    labels = y % 4 if Estimator is TandilClassifier else y.astype(np.float64)
    weights = np.linspace(0.5, 1.5, X.shape[0])
    sys.modules["tandil"] = refusing.real
    direct = Estimator(tol=1e-5, n_jobs=n_jobs).fit(X, labels, sample_weight=weights)
    sys.modules["tandil"] = refusing
    listed = Estimator(tol=1e-5, n_jobs=n_jobs).fit(X, labels, sample_weight=weights)
    assert refusing.calls and all(isinstance(call["x"], list) for call in refusing.calls)
    assert_same_model(listed, direct)
    predictions = listed.predict(X) if Estimator is TandilRegressor else listed.decision_function(X)
    sys.modules["tandil"] = refusing.real
    np.testing.assert_array_equal(
        predictions, direct.predict(X) if Estimator is TandilRegressor else direct.decision_function(X))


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
    y = np.where(X[:, 0] + X[:, 1] > 0, 1.0, -1.0)
    shared = tandil._solveClassification(python_rows(X), y.tolist(), 0.1, 0.2, tol=1e-6)
    plain = tandil._solveClassification(X, y, 0.1, 0.2, tol=1e-6)
    shared.pop("time")
    plain.pop("time")
    assert shared == plain


def test_repeated_values_share_one_float_object_each(pixels):
    X, _ = pixels
    rows = python_rows(X)
    assert len({id(value) for row in rows for value in row}) == np.unique(X).size
    assert rows == X.tolist()


def cpus():
    return available_cpus()


THREAD_SETTINGS = [
    # n_jobs, TANDIL_NUM_THREADS, joblib's n_jobs, expected threads
    (None, None, None, lambda: 1),
    (None, "5", None, lambda: min(5, cpus())),
    (None, "auto", None, cpus),
    (None, "garbage", None, lambda: 1),
    (None, "5", 3, lambda: min(3, cpus())),
    (None, None, -1, cpus),
    (2, "5", 3, lambda: min(2, cpus())),
    (-1, None, None, cpus),
    (-2, "1", None, lambda: max(1, cpus() - 1)),
]


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
@pytest.mark.parametrize("n_jobs, setting, configured, expected", THREAD_SETTINGS)
@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_each_call_gets_its_thread_count_and_the_environment_stays_as_it_was(
    recorder, monkeypatch, pixels, Estimator, n_jobs, setting, configured, expected
):
    if setting is None:
        monkeypatch.delenv(THREADS_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(THREADS_VARIABLE, setting)
    before = dict(os.environ)
    X, y = pixels
    model = Estimator(n_jobs=n_jobs, max_iter=20)
    if configured is None:
        model.fit(X[:80], y[:80] % 2).predict(X[:5])
    else:
        with joblib.parallel_config(n_jobs=configured):
            model.fit(X[:80], y[:80] % 2).predict(X[:5])
    assert recorder.calls and {call["threads"] for call in recorder.calls} == {expected()}
    assert all(environment == before for environment in recorder.environments)
    assert dict(os.environ) == before


@pytest.mark.parametrize("n_jobs", [2, 5, 8])
def test_class_pairs_side_by_side_give_the_one_thread_model_to_the_bit(recorder, no_thread_setting, pixels, n_jobs):
    X, y = pixels
    one = TandilClassifier(tol=1e-5, n_jobs=1).fit(X, y)
    assert recorder.most_running == 1
    recorder.most_running = 0
    several = TandilClassifier(tol=1e-5, n_jobs=n_jobs).fit(X, y)
    assert_same_model(several, one)
    np.testing.assert_array_equal(several.decision_function(X), one.decision_function(X))
    threads = min(n_jobs, cpus())
    assert recorder.most_running == min(threads, 45) and recorder.most_threads <= threads


def test_few_pairs_share_the_threads_left_over(recorder, no_thread_setting):
    X, y = make_classification(n_samples=600, n_features=10, n_informative=6, n_classes=3, random_state=1)
    TandilClassifier(n_jobs=min(8, cpus())).fit(X, y)
    threads = sorted(call["threads"] for call in recorder.calls)
    assert sum(threads) == min(8, cpus()) and threads[-1] - threads[0] <= 1


class Failing(Exception):
    pass


def test_a_failure_in_one_pair_stops_the_others_and_reaches_the_caller_as_raised(monkeypatch, pixels):
    class BreakingBar(object):
        """Fails at the 20th progress call of the fit, while other pairs are still solving."""

        calls = 0

        def __init__(self, **options):
            pass

        def set_postfix_str(self, text, refresh=True):
            pass

        def set_description_str(self, text, refresh=True):
            pass

        def refresh(self):
            pass

        def update(self, units):
            BreakingBar.calls += 1
            if BreakingBar.calls == 20:
                raise Failing("bar broke")

        def close(self):
            pass

    monkeypatch.setattr(progress, "tqdm_factory", lambda: BreakingBar)
    X, y = pixels
    before = threading.active_count()
    model = TandilClassifier(tol=1e-9, verbose=1, n_jobs=4)
    with pytest.raises(Failing, match="bar broke"):
        model.fit(X, y)
    assert not [name for name in vars(model) if name.endswith("_")]
    # No solve of the fit goes on after it has failed.
    assert threading.active_count() <= before + 4


def test_decision_values_of_training_rows_use_the_solvers_kernel_far_from_the_origin():
    rng = np.random.RandomState(3)
    X = rng.normal(size=(40, 3)) + 1e7
    y = np.where(X[:, 0] > 1e7, 1, 0)
    model = TandilClassifier(C=10.0, gamma=0.5).fit(X, y)
    vectors = model.support_vectors_.tolist()
    coefficients = model.dual_coef_[0].tolist()
    want = []
    for row in X.tolist():
        total = 0.0
        for coefficient, vector in zip(coefficients, vectors):
            total = total + coefficient * plain_kernel(row, vector, 0.5)
        want.append(total + model.intercept_[0])
    assert model.decision_function(X).tolist() == want
    # The training formula leaves K(x, x) a little off 1 here; the decision values follow it.
    assert any(plain_kernel(row, row, 0.5) != 1.0 for row in vectors)


FIT_PEAK = textwrap.dedent(
    """
    import numpy as np
    from tandil_sklearn import TandilClassifier
    def peak_megabytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    rng = np.random.RandomState(0)
    # A small fit first, so that what scikit-learn imports on its first fit is in before the count.
    TandilClassifier().fit(rng.normal(size=(40, 3)), np.arange(40) %% 2)
    X = rng.normal(size=(%(rows)d, %(width)d))
    y = (X[:, 0] > 0).astype(int)
    before = peak_megabytes()
    TandilClassifier(cache_size=%(cache)g, max_iter=5).fit(X, y)
    print(before, peak_megabytes())
    """
)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs /proc/self/status")
def test_a_fit_holds_the_training_rows_once_beside_the_array():
    rows, width, cache = 8000, 500, 4.0
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    script = FIT_PEAK % {"rows": rows, "width": width, "cache": cache}
    output = subprocess.check_output([sys.executable, "-c", script], env=env, universal_newlines=True)
    before, after = [float(value) for value in output.split()[-2:]]
    array_megabytes = rows * width * 8 / 2.0 ** 20
    # The kernel's own layout of the rows, the cache and a few megabytes of the rest: no lists.
    assert after - before <= 1.25 * array_megabytes + cache + 16.0, (before, after)
