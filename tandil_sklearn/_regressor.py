"""TandilRegressor: an SVR-like Gaussian-kernel epsilon-insensitive regressor trained by tandil."""

import numbers

import numpy as np
from sklearn.base import RegressorMixin
from sklearn.utils.validation import check_is_fitted

from ._base import LARGEST_FLOAT, SHARED_CONSTRAINTS, TandilEstimator
from ._compat import Interval, _fit_context, check_sample_weight, validate_data, with_callbacks
from ._dispatch import SolveTask
from ._solver import decision_values, resolve_gamma, solver_options
from ._threads import thread_count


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
        support_=support.astype(np.int32),
        support_vectors_=X[support],
        n_support_=np.array([support.shape[0]], dtype=np.int32),
        dual_coef_=coef[nonzero][None, :],
        intercept_=np.array([result["b"]], dtype=np.float64),
        n_iter_=int(result["steps"]),
    )


class TandilRegressor(RegressorMixin, TandilEstimator):
    """Gaussian-kernel epsilon-insensitive support vector regression, trained by tandil.

    The model is that of :class:`sklearn.svm.SVR` with ``kernel="rbf"``: with the same
    parameters the two give the same predictions up to the solvers' tolerance.

    Parameters
    ----------
    C : float, default=1.0
        Regularization parameter, strictly positive and finite. tandil's ``lmbda`` is
        ``1 / C``; ``sample_weight`` rescales C per sample.

    epsilon : float, default=0.1
        Half width of the tube around the targets within which errors cost nothing;
        non-negative and finite.

    gamma : {'scale', 'auto'} or float, default='scale'
        Kernel coefficient of ``K(x, x') = exp(-gamma ||x - x'||^2)``: 'scale' uses
        ``1 / (n_features * X.var())``, 'auto' ``1 / n_features``; a float must be
        non-negative and finite.

    tol : float, default=1e-3
        Tolerance for the stopping criterion.

    max_iter : int, default=-1
        Step limit, or -1 for no limit of our own (tandil's 10**9 steps).

    cache_size : float or None, default=None
        Size of the kernel row cache in MB. A row holds one float64 (8 bytes) per training
        sample (both dual variables of a sample share it), twice what a row of libsvm's float32
        cache costs. None means 100 MB: a reset of the solver's active set can hold about as many
        rows again beside the cache, so a fit's rows stay within SVR's default of 200 MB.

    shrinking : bool, default=True
        Whether to use the shrinking heuristic (every n steps).

    verbose : int, default=0
        1 shows a tqdm progress bar on standard error, whose percentage estimates the
        progress from the log of the violation and never moves back; 2 or more also prints
        tandil's own table to standard output, a row every ``verbose`` steps.

    n_jobs : int, default=None
        Threads of the fit and of predictions. None follows joblib's active configuration
        (``joblib.parallel_config(n_jobs=...)``), else ``TANDIL_NUM_THREADS``, else 1; -1 means all
        CPUs this process may run on. The model is the same to the bit for every value.

    Attributes
    ----------
    dual_coef_ : ndarray of shape (1, n_SV)
        Coefficients of the support vectors in the decision function.

    fit_status_ : int
        0 if correctly fitted.

    intercept_ : ndarray of shape (1,)
        Constant in the decision function.

    n_features_in_ : int
        Number of features seen during fit.

    feature_names_in_ : ndarray of shape (n_features_in_,)
        Names of features seen during fit, where X has feature names that are all strings.

    n_iter_ : int
        Number of steps of the solve.

    support_ : ndarray of shape (n_SV,)
        Indices of support vectors.

    support_vectors_ : ndarray of shape (n_SV, n_features)
        Support vectors.

    n_support_ : ndarray of shape (1,), dtype int32
        Number of support vectors.

    gamma_ : float
        The kernel coefficient used, 'scale' and 'auto' resolved.

    shape_fit_ : tuple of int of shape (n_dimensions_of_X,)
        Array dimensions of the training vector X.

    See Also
    --------
    TandilClassifier : Support vector classification over the same solver.
    sklearn.svm.SVR : libsvm's regressor of the same model.

    Examples
    --------
    >>> import numpy as np
    >>> from tandil_sklearn import TandilRegressor
    >>> rng = np.random.RandomState(0)
    >>> X = rng.randn(10, 5)
    >>> y = rng.randn(10)
    >>> regr = TandilRegressor(C=1.0, epsilon=0.2).fit(X, y)
    >>> regr.predict(X[:2]).shape
    (2,)
    """

    _parameter_constraints = dict(
        SHARED_CONSTRAINTS,
        epsilon=[Interval(numbers.Real, 0.0, LARGEST_FLOAT, closed="both")],
    )

    def __init__(
        self,
        C=1.0,
        epsilon=0.1,
        gamma="scale",
        tol=1e-3,
        max_iter=-1,
        cache_size=None,
        shrinking=True,
        verbose=0,
        n_jobs=None,
    ):
        self.C = C
        self.epsilon = epsilon
        self.gamma = gamma
        self.tol = tol
        self.max_iter = max_iter
        self.cache_size = cache_size
        self.shrinking = shrinking
        self.verbose = verbose
        self.n_jobs = n_jobs

    @with_callbacks
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X, y, sample_weight=None):
        """Fit the model to the training data.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training vectors.

        y : array-like of shape (n_samples,)
            Target values.

        sample_weight : array-like of shape (n_samples,), default=None
            Per-sample weights: they rescale C per sample. Samples of weight 0 are left out.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        return self._fit_or_forget(X, y, sample_weight)

    def _fit(self, X, y, sample_weight):
        X, y = validate_data(self, X, y, dtype=np.float64, order="C", y_numeric=True)
        y = np.asarray(y, dtype=np.float64).ravel()
        weights = check_sample_weight(sample_weight, X)
        gamma = resolve_gamma(self.gamma, X)
        # Zero-weight samples have both variables boxed at 0; the solver divides by weights.
        rows = np.flatnonzero(weights > 0).astype(np.int64)

        # A regression row holds one value per sample: both variables of a sample share it.
        def options_for(sharing):
            return solver_options(self, gamma, rows.shape[0], True, sharing)

        options = options_for(1)
        lmbda = options["lmbda"]

        def attributes(result):
            fitted = assemble(X, rows, result, lmbda)
            fitted.update(gamma_=gamma, fit_status_=0, shape_fit_=X.shape)
            return fitted

        task = SolveTask(
            rows=None if rows.shape[0] == X.shape[0] else rows,
            labels=np.ascontiguousarray(y[rows]),
            weights=None if sample_weight is None else weights[rows],
            size=rows.shape[0],
            start=start_violation(y[rows], options["epsilon"]),
            snapshot=attributes,
            label=None,
        )
        metadata = None if sample_weight is None else {"sample_weight": sample_weight}
        results, _, bridge = self._run_solves("regression", [task], options_for, X, y, metadata)
        del task
        self._set_fit(attributes(results[0]), bridge)
        return self

    def predict(self, X):
        """Perform regression on the samples in X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The input samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            ``sum_k dual_coef_[0, k] K(support_vectors_[k], x) + intercept_[0]`` for each
            sample x.
        """
        check_is_fitted(self)
        X = validate_data(self, X, dtype=np.float64, order="C", reset=False)
        values = decision_values(X, self.support_vectors_, self.dual_coef_, self.intercept_, self.gamma_,
                                 thread_count(self.n_jobs))
        return values[:, 0]
