"""TandilClassifier: an SVC-like Gaussian-kernel classifier trained by tandil's SMO solver."""

import numpy as np
from sklearn.base import ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from ._base import SolveTask, TandilEstimator
from ._compat import check_sample_weight, validate_data, with_callbacks
from ._kernel import kernel_expansion, resolve_gamma
from ._solver import HINGE_SHIFT, load_module, solver_options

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
    rows = np.flatnonzero(((y_index == positive) | (y_index == negative)) & (weights > 0))
    labels = np.where(y_index[rows] == positive, POSITIVE, NEGATIVE)
    if np.all(labels == POSITIVE) or np.all(labels == NEGATIVE):
        raise ValueError(
            "Invalid input - all samples with positive weights belong to the same class"
        )
    return rows, labels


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
        support_=support,
        support_vectors_=X[support],
        n_support_=np.bincount(y_index[support], minlength=n_classes).astype(np.int32),
        dual_coef_=dual_coef,
        intercept_=np.array([result["b"] for result in results], dtype=np.float64),
        n_iter_=np.array([result["steps"] for result in results], dtype=np.int64),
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

    Parameters follow sklearn.svm.SVC with kernel='rbf'; the model is the same, so with
    matching settings the two give the same predictions up to the solvers' tolerance.

    Parameters
    ----------
    C : float, default=1.0
        Regularisation: tandil's lmbda is 1 / C. sample_weight rescales C per sample.
    gamma : {'scale', 'auto'} or float, default='scale'
        Kernel width of K(x, x') = exp(-gamma ||x - x'||^2); 'scale' is
        1 / (n_features * X.var()), 'auto' is 1 / n_features.
    tol : float, default=1e-3
        Stop when the violation of the optimality conditions falls below tol (tandil is
        given tol / C, since it compares with the violation times lmbda).
    max_iter : int, default=-1
        Step limit of each solve; -1 for no limit of our own (tandil's 10**9).
    cache_size : float, default=200
        Kernel row cache in MB.
    shrinking : bool, default=True
        Shrink the active set every n steps.
    verbose : int, default=0
        1: a tqdm progress bar; 2 or more: also tandil's own table, a row every `verbose`
        steps.
    decision_function_shape : {'ovr', 'ovo'}, default='ovr'
        Shape of decision_function for more than two classes, as in SVC.

    Attributes
    ----------
    classes_, support_, support_vectors_, n_support_, dual_coef_, intercept_, n_iter_,
    gamma_, n_features_in_, feature_names_in_ : as in SVC (gamma_ is the resolved
    kernel width). Multi-class fits are one-vs-one, laid out as libsvm does.
    """

    def __init__(
        self,
        C=1.0,
        gamma="scale",
        tol=1e-3,
        max_iter=-1,
        cache_size=200,
        shrinking=True,
        verbose=0,
        decision_function_shape="ovr",
    ):
        self.C = C
        self.gamma = gamma
        self.tol = tol
        self.max_iter = max_iter
        self.cache_size = cache_size
        self.shrinking = shrinking
        self.verbose = verbose
        self.decision_function_shape = decision_function_shape

    @with_callbacks
    def fit(self, X, y, sample_weight=None):
        """Fit the model; X is (n_samples, n_features), y holds any class labels."""
        return self._fit_or_forget(X, y, sample_weight)

    def _fit(self, X, y, sample_weight):
        if self.decision_function_shape not in ("ovr", "ovo"):
            raise ValueError(
                "decision_function_shape must be 'ovr' or 'ovo', got {!r}".format(
                    self.decision_function_shape
                )
            )
        X, y = validate_data(self, X, y, dtype=np.float64, order="C")
        check_classification_targets(y)
        weights = check_sample_weight(sample_weight, X)
        classes, y_index = np.unique(y, return_inverse=True)
        y_index = y_index.ravel()
        if classes.shape[0] < 2:
            raise ValueError(
                "The number of classes has to be greater than one; got {} class".format(
                    classes.shape[0]
                )
            )
        gamma = resolve_gamma(self.gamma, X)
        n_classes = classes.shape[0]
        pairs = class_pairs(n_classes)
        selections = [pair_rows(y_index, weights, i, j) for i, j in pairs]
        options = solver_options(self, gamma, max(len(rows) for rows, _ in selections), False)
        lmbda = options["lmbda"]

        def attributes(results, rows_list):
            fitted = assemble(X, y_index, n_classes, pairs, rows_list, results, lmbda)
            fitted.update(classes_=classes, gamma_=gamma)
            return fitted

        tasks = []
        for rows, labels in selections:
            snapshot = None
            if n_classes == 2:
                snapshot = lambda progress, rows=rows: attributes([progress], [rows])  # noqa: E731
            tasks.append(
                SolveTask(
                    x=X[rows].tolist(),
                    y=labels.tolist(),
                    w=None if sample_weight is None else weights[rows].tolist(),
                    start=START_VIOLATION,
                    snapshot=snapshot,
                )
            )
        metadata = None if sample_weight is None else {"sample_weight": sample_weight}
        results, bridge = self._run_solves(
            load_module().solveClassification, tasks, options, X, y, metadata
        )
        self._set_fit(attributes(results, [rows for rows, _ in selections]), bridge)
        return self

    def _pair_decision(self, X):
        check_is_fitted(self)
        X = validate_data(self, X, dtype=np.float64, order="C", reset=False)
        n_classes = self.classes_.shape[0]
        coefficients = pair_coefficients(self.dual_coef_, self.n_support_, n_classes)
        return kernel_expansion(X, self.support_vectors_, coefficients, self.gamma_) + self.intercept_

    def decision_function(self, X):
        """Binary: (n_samples,), positive for classes_[1]. More classes: (n_samples,
        n_classes) for 'ovr', (n_samples, n_pairs) for 'ovo'."""
        decision = self._pair_decision(X)
        n_classes = self.classes_.shape[0]
        if n_classes == 2:
            return decision[:, 0]
        if self.decision_function_shape == "ovr":
            return one_vs_rest_scores(decision, n_classes)
        return decision

    def predict(self, X):
        """Binary: the sign of the decision value. More classes: one-vs-one voting, ties to
        the class listed first in classes_, as SVC does."""
        decision = self._pair_decision(X)
        n_classes = self.classes_.shape[0]
        if n_classes == 2:
            return self.classes_[(decision[:, 0] > 0).astype(np.intp)]
        return self.classes_[np.argmax(one_vs_one_votes(decision, n_classes), axis=1)]
