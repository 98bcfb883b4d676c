"""TandilClassifier: an SVC-like Gaussian-kernel classifier trained by tandil's SMO solver."""

import numpy as np
from sklearn.base import ClassifierMixin
from sklearn.utils.class_weight import compute_class_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from ._base import SHARED_CONSTRAINTS, TandilEstimator
from ._compat import StrOptions, _fit_context, check_sample_weight, validate_data, with_callbacks
from ._dispatch import SolveTask
from ._solver import HINGE_SHIFT, decision_values, resolve_gamma, solver_options
from ._threads import thread_count

# At the start every coefficient is 0 and the violation is 2 * shift.
START_VIOLATION = 2.0 * HINGE_SHIFT
POSITIVE = 1.0
NEGATIVE = -1.0


def class_pairs(n_classes):
    """(positive, negative) class indices of each solve, in the order of intercept_.

    Binary: one solve whose positive class is classes_[1], as SVC's decision function.
    Multi-class: one-vs-one over i < j with class i positive, as libsvm orders them.
    """
    if n_classes == 2:
        return [(1, 0)]
    return [(i, j) for i in range(n_classes) for j in range(i + 1, n_classes)]


def pair_rows(y_index, weights, positive, negative):
    """The training rows of one solve: both classes, without zero-weight samples (their
    coefficient is boxed at 0, and the solver divides by the weight)."""
    rows = np.flatnonzero(((y_index == positive) | (y_index == negative)) & (weights > 0)).astype(np.int64)
    labels = np.where(y_index[rows] == positive, POSITIVE, NEGATIVE)
    return rows, labels


def model_classes(y_index, weights, n_classes):
    """Indices into classes_ of the classes the model is trained on: those with a sample of
    positive weight. A class whose samples all weigh 0 takes part in no class pair, as in SVC."""
    weighted = np.bincount(y_index[weights > 0], minlength=n_classes)
    kept = np.flatnonzero(weighted > 0)
    if kept.shape[0] < 2:
        raise ValueError(
            "Invalid input - all samples with positive weights belong to the same class"
        )
    return kept


def pair_label(classes, positive, negative):
    return "{} vs {}".format(classes[positive], classes[negative])


def assemble(X, y_index, n_classes, pairs, pair_rows_list, results, lmbda):
    """Fitted attributes in SVC's layout from the solver's coefficients.

    The solver's decision value is (1/lmbda) * sum_k a_k K(x_k, x) + b, so the dual
    coefficient of sample k is a_k / lmbda (= a_k * C, with the sign of its label).
    """
    pair_support = []
    for rows, result in zip(pair_rows_list, results):
        a = np.asarray(result["a"], dtype=np.float64)
        nonzero = a != 0
        pair_support.append((rows[nonzero], a[nonzero] / lmbda))
    support = np.unique(np.concatenate([rows for rows, _ in pair_support]).astype(np.intp))
    # libsvm's order: grouped by class, ascending within a class.
    support = support[np.lexsort((support, y_index[support]))]
    column = np.full(y_index.shape[0], -1, dtype=np.intp)
    column[support] = np.arange(support.shape[0])
    dual_coef = np.zeros((max(n_classes - 1, 1), support.shape[0]))
    for (positive, negative), (rows, coef) in zip(pairs, pair_support):
        if n_classes == 2:
            dual_coef[0, column[rows]] = coef
            continue
        # libsvm keeps a coefficient of class c against class d in row d - 1 when d > c,
        # in row d otherwise.
        i, j = positive, negative
        of_i = y_index[rows] == i
        dual_coef[j - 1, column[rows[of_i]]] = coef[of_i]
        dual_coef[i, column[rows[~of_i]]] = coef[~of_i]
    return dict(
        support_=support.astype(np.int32),
        support_vectors_=X[support],
        n_support_=np.bincount(y_index[support], minlength=n_classes).astype(np.int32),
        dual_coef_=dual_coef,
        intercept_=np.array([result["b"] for result in results], dtype=np.float64),
        n_iter_=np.array([result["steps"] for result in results], dtype=np.int32),
    )


def pair_coefficients(dual_coef, n_support, n_classes):
    """One row per solve: the coefficients over support_vectors_ of that solve's model."""
    if n_classes == 2:
        return dual_coef
    starts = np.concatenate([[0], np.cumsum(n_support)])
    pairs = class_pairs(n_classes)
    out = np.zeros((len(pairs), dual_coef.shape[1]))
    for p, (i, j) in enumerate(pairs):
        of_i = slice(starts[i], starts[i + 1])
        of_j = slice(starts[j], starts[j + 1])
        out[p, of_i] = dual_coef[j - 1, of_i]
        out[p, of_j] = dual_coef[i, of_j]
    return out


def one_vs_one_votes(decision, n_classes):
    """Votes per class: a positive value of pair (i, j) votes for i, any other for j."""
    votes = np.zeros((decision.shape[0], n_classes))
    for p, (i, j) in enumerate(class_pairs(n_classes)):
        wins = decision[:, p] > 0
        votes[wins, i] += 1
        votes[~wins, j] += 1
    return votes


def one_vs_rest_scores(decision, n_classes):
    """SVC's 'ovr' shape: votes, with the summed pair values squashed into (-1/3, 1/3)
    to break ties without overturning a vote."""
    confidence = np.zeros((decision.shape[0], n_classes))
    for p, (i, j) in enumerate(class_pairs(n_classes)):
        confidence[:, i] += decision[:, p]
        confidence[:, j] -= decision[:, p]
    return one_vs_one_votes(decision, n_classes) + confidence / (3 * (np.abs(confidence) + 1))


class TandilClassifier(ClassifierMixin, TandilEstimator):
    """Gaussian-kernel support vector classifier, trained by tandil's SMO solver.

    The model is that of :class:`sklearn.svm.SVC` with ``kernel="rbf"``: with the same
    parameters the two give the same predictions up to the solvers' tolerance. More than two
    classes are trained one-vs-one, and the fitted attributes are laid out as in SVC.

    Parameters
    ----------
    C : float, default=1.0
        Regularization parameter, strictly positive and finite. tandil's ``lmbda`` is
        ``1 / C``; ``sample_weight`` and ``class_weight`` rescale C per sample.

    gamma : {'scale', 'auto'} or float, default='scale'
        Kernel coefficient of ``K(x, x') = exp(-gamma ||x - x'||^2)``.

        - 'scale' uses ``1 / (n_features * X.var())``,
        - 'auto' uses ``1 / n_features``,
        - a float must be non-negative and finite (0 gives the constant kernel).

    tol : float, default=1e-3
        Tolerance for the stopping criterion: the solve stops when the violation of the
        optimality conditions falls below ``tol``.

    max_iter : int, default=-1
        Step limit of each solve, or -1 for no limit of our own (tandil's 10**9 steps).

    cache_size : float or None, default=None
        Size of the kernel row cache in MB, shared by the class pairs solved at once. A row
        holds one float64 (8 bytes) per training sample of its class pair, twice what a row of
        libsvm's float32 cache costs. None means 100 MB: a reset of the solver's active set can
        hold about as many rows again beside the cache, so a fit's rows stay within SVC's
        default of 200 MB.

    shrinking : bool, default=True
        Whether to use the shrinking heuristic (every n steps).

    class_weight : dict or 'balanced', default=None
        Set the parameter C of class i to ``class_weight[i] * C``. 'balanced' uses
        ``n_samples / (n_classes * np.bincount(y))``, as in SVC. Folded into the sample
        weights.

    verbose : int, default=0
        1 shows a tqdm progress bar on standard error: the step, the step rate, the
        violation against the tolerance and the CPU time, and in a multi-class fit the class
        pair being solved. The percentage is an estimate: the log of the violation's
        distance to the tolerance as a share of the distance it started at, never moving
        back. 2 or more also prints tandil's own table to standard output, a row every
        ``verbose`` steps.

    decision_function_shape : {'ovr', 'ovo'}, default='ovr'
        Shape of ``decision_function`` for more than two classes, as in SVC.

    break_ties : bool, default=False
        With ``decision_function_shape='ovr'`` and more than two classes, predict the class
        of the largest ``decision_function`` value instead of the one-vs-one vote, as SVC
        does.

    n_jobs : int, default=None
        Threads of the fit and of predictions. None follows joblib's active configuration
        (``joblib.parallel_config(n_jobs=...)``), else ``TANDIL_NUM_THREADS``, else 1; -1 means all
        CPUs this process may run on, -2 all but one. With several threads and several class
        pairs, pairs run side by side (through joblib: on its workers inside a Dask backend) and
        the threads left over go to the rows of the largest pairs. The model is the same to the
        bit for every value.

    Attributes
    ----------
    class_weight_ : ndarray of shape (n_classes,)
        Multipliers of C for each class, computed from ``class_weight``.

    classes_ : ndarray of shape (n_classes,)
        The class labels.

    dual_coef_ : ndarray of shape (n_classes - 1, n_SV)
        Dual coefficients of the support vectors in the decision function (the label times
        the coefficient), laid out as in SVC.

    fit_status_ : int
        0 if correctly fitted.

    intercept_ : ndarray of shape (n_classes * (n_classes - 1) / 2,)
        Constants in the decision function.

    n_features_in_ : int
        Number of features seen during fit.

    feature_names_in_ : ndarray of shape (n_features_in_,)
        Names of features seen during fit, where X has feature names that are all strings.

    n_iter_ : ndarray of shape (n_classes * (n_classes - 1) // 2,), dtype int32
        Number of steps of the solve of each class pair.

    support_ : ndarray of shape (n_SV,)
        Indices of support vectors.

    support_vectors_ : ndarray of shape (n_SV, n_features)
        Support vectors.

    n_support_ : ndarray of shape (n_classes,), dtype int32
        Number of support vectors for each class.

    gamma_ : float
        The kernel coefficient used, 'scale' and 'auto' resolved.

    shape_fit_ : tuple of int of shape (n_dimensions_of_X,)
        Array dimensions of the training vector X.

    See Also
    --------
    TandilRegressor : Epsilon-insensitive support vector regression over the same solver.
    sklearn.svm.SVC : libsvm's classifier of the same model.

    Notes
    -----
    When every sample of a class has weight 0 (through ``sample_weight`` or
    ``class_weight``), the model is trained on the other classes and never predicts it;
    ``classes_`` still lists it, and ``dual_coef_``, ``intercept_``, ``n_support_`` and
    ``decision_function`` cover the classes trained on.

    For probabilities, wrap the estimator in
    ``CalibratedClassifierCV(TandilClassifier(), ensemble=False)``.

    Examples
    --------
    >>> import numpy as np
    >>> from sklearn.pipeline import make_pipeline
    >>> from sklearn.preprocessing import StandardScaler
    >>> from tandil_sklearn import TandilClassifier
    >>> X = np.array([[-1, -1], [-2, -1], [1, 1], [2, 1]])
    >>> y = np.array([1, 1, 2, 2])
    >>> clf = make_pipeline(StandardScaler(), TandilClassifier(gamma="auto"))
    >>> clf.fit(X, y).predict([[-0.8, -1]])
    array([1])
    """

    _parameter_constraints = dict(
        SHARED_CONSTRAINTS,
        class_weight=[StrOptions({"balanced"}), dict, None],
        decision_function_shape=[StrOptions({"ovr", "ovo"})],
        break_ties=["boolean"],
    )

    def __init__(
        self,
        C=1.0,
        gamma="scale",
        tol=1e-3,
        max_iter=-1,
        cache_size=None,
        shrinking=True,
        class_weight=None,
        verbose=0,
        decision_function_shape="ovr",
        break_ties=False,
        n_jobs=None,
    ):
        self.C = C
        self.gamma = gamma
        self.tol = tol
        self.max_iter = max_iter
        self.cache_size = cache_size
        self.shrinking = shrinking
        self.class_weight = class_weight
        self.verbose = verbose
        self.decision_function_shape = decision_function_shape
        self.break_ties = break_ties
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
            Class labels.

        sample_weight : array-like of shape (n_samples,), default=None
            Per-sample weights: they rescale C per sample. Samples of weight 0 are left out.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        return self._fit_or_forget(X, y, sample_weight)

    def _fit(self, X, y, sample_weight):
        if self.break_ties and self.decision_function_shape == "ovo":
            raise ValueError("break_ties must be False when decision_function_shape is 'ovo'")
        X, y = validate_data(self, X, y, dtype=np.float64, order="C")
        check_classification_targets(y)
        classes, y_index = np.unique(y, return_inverse=True)
        y_index = y_index.ravel()
        if classes.shape[0] < 2:
            raise ValueError(
                "The number of classes has to be greater than one; got {} class".format(
                    classes.shape[0]
                )
            )
        class_weight = compute_class_weight(self.class_weight, classes=classes, y=y)
        weights = check_sample_weight(sample_weight, X) * class_weight[y_index]
        weighted = sample_weight is not None or self.class_weight is not None
        gamma = resolve_gamma(self.gamma, X)
        kept = model_classes(y_index, weights, classes.shape[0])
        # Labels as indices into the classes trained on; -1 for a class left out.
        position = np.full(classes.shape[0], -1, dtype=np.intp)
        position[kept] = np.arange(kept.shape[0])
        model_index = position[y_index]
        n_classes = kept.shape[0]
        pairs = class_pairs(n_classes)
        selections = [pair_rows(model_index, weights, i, j) for i, j in pairs]
        row_length = max(len(rows) for rows, _ in selections)

        def options_for(sharing):
            return solver_options(self, gamma, row_length, False, sharing)

        lmbda = options_for(1)["lmbda"]

        def attributes(results, rows_list):
            fitted = assemble(X, model_index, n_classes, pairs, rows_list, results, lmbda)
            fitted.update(
                classes_=classes,
                class_weight_=class_weight,
                gamma_=gamma,
                fit_status_=0,
                shape_fit_=X.shape,
                _model_classes_=kept,
            )
            return fitted

        tasks = []
        for (i, j), (rows, labels) in zip(pairs, selections):
            snapshot = None
            if n_classes == 2:
                snapshot = lambda progress, rows=rows: attributes([progress], [rows])  # noqa: E731
            tasks.append(
                SolveTask(
                    # All of X in order needs no selection.
                    rows=None if rows.shape[0] == X.shape[0] else rows,
                    labels=labels,
                    weights=weights[rows] if weighted else None,
                    size=rows.shape[0],
                    start=START_VIOLATION,
                    snapshot=snapshot,
                    label=None if n_classes == 2 else pair_label(classes, kept[i], kept[j]),
                )
            )
        metadata = None if sample_weight is None else {"sample_weight": sample_weight}
        results, _, bridge = self._run_solves("classification", tasks, options_for, X, y, metadata)
        del tasks
        self._set_fit(attributes(results, [rows for rows, _ in selections]), bridge)
        return self

    def _pair_decision(self, X):
        check_is_fitted(self)
        X = validate_data(self, X, dtype=np.float64, order="C", reset=False)
        n_classes = self._model_classes_.shape[0]
        coefficients = pair_coefficients(self.dual_coef_, self.n_support_, n_classes)
        return decision_values(X, self.support_vectors_, coefficients, self.intercept_, self.gamma_,
                               thread_count(self.n_jobs))

    def decision_function(self, X):
        """Evaluate the decision function for the samples in X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The input samples.

        Returns
        -------
        X : ndarray of shape (n_samples,) or (n_samples, n_classes) or (n_samples, n_pairs)
            Two classes: one value per sample, positive for ``classes_[1]``. More classes:
            per class for 'ovr' (votes with the summed pair values squashed in to break
            ties), per class pair in ``intercept_``'s order for 'ovo'.
        """
        decision = self._pair_decision(X)
        n_classes = self._model_classes_.shape[0]
        if n_classes == 2:
            return decision[:, 0]
        if self.decision_function_shape == "ovr":
            return one_vs_rest_scores(decision, n_classes)
        return decision

    def predict(self, X):
        """Perform classification on the samples in X.

        Two classes: the sign of the decision value. More classes: one-vs-one voting with
        ties to the class listed first in ``classes_``, or with ``break_ties`` the largest
        'ovr' decision value, as in SVC.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The input samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Class labels for the samples in X.
        """
        decision = self._pair_decision(X)
        n_classes = self._model_classes_.shape[0]
        if n_classes == 2:
            winner = (decision[:, 0] > 0).astype(np.intp)
        elif self.break_ties and self.decision_function_shape == "ovr":
            winner = np.argmax(one_vs_rest_scores(decision, n_classes), axis=1)
        else:
            winner = np.argmax(one_vs_one_votes(decision, n_classes), axis=1)
        return self.classes_[self._model_classes_[winner]]
