"""TandilRegressor: an SVR-like Gaussian-kernel epsilon-insensitive regressor trained by tandil."""

import numpy as np
from sklearn.base import RegressorMixin
from sklearn.utils.validation import check_is_fitted

from ._base import SolveTask, TandilEstimator
from ._compat import check_sample_weight, validate_data, with_callbacks
from ._kernel import kernel_expansion, resolve_gamma
from ._solver import load_module, solver_options


def start_violation(y, epsilon):
    """At the start every dual variable is 0: the violation is the targets' range less the tube."""
    return float(np.ptp(y)) - 2.0 * epsilon


def assemble(X, rows, result, lmbda):
    """Fitted attributes in SVR's layout. Sample k has two dual variables, a_k >= 0 and
    a_{k+n} <= 0; its coefficient in the model is (a_k + a_{k+n}) / lmbda."""
    a = np.asarray(result["a"], dtype=np.float64)
    n = rows.shape[0]
    coef = (a[:n] + a[n:]) / lmbda
    nonzero = np.flatnonzero(coef != 0)
    support = rows[nonzero]
    return dict(
        support_=support,
        support_vectors_=X[support],
        n_support_=np.array([support.shape[0]], dtype=np.int32),
        dual_coef_=coef[nonzero][None, :],
        intercept_=np.array([result["b"]], dtype=np.float64),
        n_iter_=int(result["steps"]),
    )


class TandilRegressor(RegressorMixin, TandilEstimator):
    """Gaussian-kernel epsilon-insensitive support vector regressor, trained by tandil.

    Parameters follow sklearn.svm.SVR with kernel='rbf'; with matching settings the two give
    the same predictions up to the solvers' tolerance.

    Parameters
    ----------
    C : float, default=1.0
        Regularisation: tandil's lmbda is 1 / C. sample_weight rescales C per sample.
    epsilon : float, default=0.1
        Half width of the tube around the targets within which errors cost nothing.
    gamma : {'scale', 'auto'} or float, default='scale'
        Kernel width, resolved as in SVR.
    tol : float, default=1e-3
        Stop when the violation of the optimality conditions falls below tol.
    max_iter : int, default=-1
        Step limit; -1 for no limit of our own (tandil's 10**9).
    cache_size : float, default=200
        Kernel row cache in MB (a row holds two entries per sample here).
    shrinking : bool, default=True
        Shrink the active set every n steps.
    verbose : int, default=0
        1: a tqdm progress bar; 2 or more: also tandil's own table, a row every `verbose`
        steps.

    Attributes
    ----------
    support_, support_vectors_, n_support_, dual_coef_, intercept_, n_iter_, gamma_,
    n_features_in_, feature_names_in_ : as in SVR (gamma_ is the resolved kernel width).
    """

    def __init__(
        self,
        C=1.0,
        epsilon=0.1,
        gamma="scale",
        tol=1e-3,
        max_iter=-1,
        cache_size=200,
        shrinking=True,
        verbose=0,
    ):
        self.C = C
        self.epsilon = epsilon
        self.gamma = gamma
        self.tol = tol
        self.max_iter = max_iter
        self.cache_size = cache_size
        self.shrinking = shrinking
        self.verbose = verbose

    @with_callbacks
    def fit(self, X, y, sample_weight=None):
        """Fit the model; X is (n_samples, n_features), y the real targets."""
        return self._fit_or_forget(X, y, sample_weight)

    def _fit(self, X, y, sample_weight):
        X, y = validate_data(self, X, y, dtype=np.float64, order="C", y_numeric=True)
        y = np.asarray(y, dtype=np.float64).ravel()
        weights = check_sample_weight(sample_weight, X)
        if not self.epsilon >= 0:
            raise ValueError("epsilon must be non-negative, got {!r}".format(self.epsilon))
        gamma = resolve_gamma(self.gamma, X)
        # Zero-weight samples have both variables boxed at 0; the solver divides by weights.
        rows = np.flatnonzero(weights > 0)
        options = solver_options(self, gamma, 2 * rows.shape[0], True)
        lmbda = options["lmbda"]

        def attributes(result):
            fitted = assemble(X, rows, result, lmbda)
            fitted["gamma_"] = gamma
            return fitted

        task = SolveTask(
            x=X[rows].tolist(),
            y=y[rows].tolist(),
            w=None if sample_weight is None else weights[rows].tolist(),
            start=start_violation(y[rows], options["epsilon"]),
            snapshot=attributes,
        )
        metadata = None if sample_weight is None else {"sample_weight": sample_weight}
        results, bridge = self._run_solves(
            load_module().solveRegression, [task], options, X, y, metadata
        )
        self._set_fit(attributes(results[0]), bridge)
        return self

    def predict(self, X):
        """(1/lmbda) * sum_k a_k K(x_k, x) + b over the support vectors."""
        check_is_fitted(self)
        X = validate_data(self, X, dtype=np.float64, order="C", reset=False)
        values = kernel_expansion(X, self.support_vectors_, self.dual_coef_, self.gamma_)
        return values[:, 0] + self.intercept_[0]
