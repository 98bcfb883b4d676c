"""Searches, and the class pairs of one fit, on a Dask cluster through joblib's backend, as users scale out."""

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")
distributed = pytest.importorskip("distributed")

import joblib  # noqa: E402
from sklearn.datasets import make_classification, make_regression  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402

from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402

WORKERS = 2


@pytest.fixture(scope="module")
def client():
    # Worker processes, as on a real cluster: estimators and results travel pickled.
    cluster = distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None
    )
    with cluster, distributed.Client(cluster) as connected:
        yield connected


def classification():
    return make_classification(n_samples=240, n_features=6, n_informative=4, n_classes=3,
                               random_state=0)


def regression():
    X, y = make_regression(n_samples=240, n_features=6, noise=5.0, random_state=0)
    return X, y / y.std()


@pytest.mark.parametrize(
    "Estimator, data, grid",
    [
        (TandilClassifier, classification, {"C": [0.5, 5.0], "gamma": ["scale", 0.05]}),
        (TandilRegressor, regression, {"C": [0.5, 5.0], "epsilon": [0.05, 0.2]}),
    ],
)
def test_grid_search_on_dask_workers_matches_the_local_search(client, Estimator, data, grid):
    X, y = data()
    local = GridSearchCV(Estimator(), grid, cv=3).fit(X, y)
    # verbose=1: the progress bar draws in the workers, where no terminal is.
    remote = GridSearchCV(Estimator(verbose=1), grid, cv=3, n_jobs=-1)
    with distributed.get_task_stream(client) as tasks, joblib.parallel_backend("dask"):
        remote.fit(X, y)
    ran_on = {task["worker"] for task in tasks.data}
    assert ran_on, "no task ran on the cluster"
    np.testing.assert_array_equal(
        remote.cv_results_["mean_test_score"], local.cv_results_["mean_test_score"]
    )
    assert remote.best_params_ == local.best_params_
    np.testing.assert_array_equal(remote.predict(X), local.predict(X))


def test_one_multi_class_fit_spreads_its_pairs_over_the_workers_with_the_local_bits(client):
    X, y = make_classification(n_samples=400, n_features=8, n_informative=6, n_classes=5,
                               n_clusters_per_class=1, random_state=2)
    local = TandilClassifier(tol=1e-6).fit(X, y)
    with distributed.get_task_stream(client) as tasks, joblib.parallel_backend("dask"):
        remote = TandilClassifier(tol=1e-6).fit(X, y)
    # Ten class pairs, each a task of its own, on both workers.
    assert len(tasks.data) >= 10
    assert len({task["worker"] for task in tasks.data}) == WORKERS
    for name in ("support_", "dual_coef_", "intercept_", "n_iter_", "n_support_"):
        np.testing.assert_array_equal(getattr(remote, name), getattr(local, name), err_msg=name)
    np.testing.assert_array_equal(remote.decision_function(X), local.decision_function(X))
