"""Quickstart: tandil's classifier and regressor on scikit-learn's bundled data, next to SVC/SVR.

Run:  PYTHONPATH=<directory holding tandil.so> python3 examples/quickstart.py

The module takes plain lists and returns the dual coefficients `a` and the offset `b`; the
model is f(x) = (1/lmbda) * sum_k a_k K(x_k, x) + b with K(x, x') = exp(-gamma ||x - x'||^2).
The same model in scikit-learn's terms: C = 1/lmbda, and SVC's tol t is tandil's tol t*lmbda
(tandil compares its tolerance with the violation times lmbda).
"""

import numpy as np
from sklearn.datasets import load_diabetes, load_digits
from sklearn.metrics import accuracy_score, r2_score
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC, SVR

import tandil

CLASSIFIER_C = 10.0
REGRESSOR_C = 0.3  # the diabetes targets are noisy: a smoother fit predicts them better
TOL = 1e-3
EPSILON = 0.1
TABLE_PERIOD = 500  # a progress row every this many steps
SEED = 0


def scaled_split(X, y):
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=SEED)
    scaler = StandardScaler().fit(X_train)
    return scaler.transform(X_train), scaler.transform(X_test), y_train, y_test


def scale_gamma(X):
    """gamma='scale' as scikit-learn computes it."""
    return 1.0 / (X.shape[1] * X.var())


def kernel(A, B, gamma):
    squared = (A * A).sum(1)[:, None] + (B * B).sum(1)[None, :] - 2.0 * A @ B.T
    return np.exp(-gamma * np.maximum(squared, 0.0))


def decision(result, X_train, X, gamma, lmbda, coefficients=None):
    a = np.asarray(result["a"] if coefficients is None else coefficients)
    return kernel(X, X_train, gamma) @ a / lmbda + result["b"]


def classification():
    digits = load_digits()
    labels = np.where(digits.target >= 5, 1.0, -1.0)  # digits 0-4 against 5-9
    X_train, X_test, y_train, y_test = scaled_split(digits.data, labels)
    gamma, lmbda = scale_gamma(X_train), 1.0 / CLASSIFIER_C

    print("== classification: digits 0-4 vs 5-9, {} training rows ==".format(len(y_train)))
    result = tandil.solveClassification(
        X_train.tolist(), y_train.tolist(), lmbda, gamma, tol=TOL * lmbda, verbose=TABLE_PERIOD
    )
    f = decision(result, X_train, X_test, gamma, lmbda)
    ours = accuracy_score(y_test, np.where(f > 0, 1.0, -1.0))

    svc = SVC(C=CLASSIFIER_C, gamma=gamma, tol=TOL).fit(X_train, y_train)
    theirs = accuracy_score(y_test, svc.predict(X_test))
    gap = np.abs(f - svc.decision_function(X_test)).max()
    print()
    print("held-out accuracy   tandil {:.4f}   SVC {:.4f}".format(ours, theirs))
    print("support vectors     tandil {:6d}   SVC {:6d}".format(
        int(np.count_nonzero(result["a"])), int(svc.support_.size)))
    print("largest difference of the decision values: {:.2e}".format(gap))


def regression():
    data = load_diabetes()
    X_train, X_test, y_train, y_test = scaled_split(data.data, data.target)
    centre, spread = y_train.mean(), y_train.std()
    t_train = (y_train - centre) / spread  # epsilon is in units of the scaled target
    gamma, lmbda = scale_gamma(X_train), 1.0 / REGRESSOR_C

    print()
    print("== regression: diabetes, {} training rows ==".format(len(y_train)))
    result = tandil.solveRegression(
        X_train.tolist(), t_train.tolist(), lmbda, gamma, epsilon=EPSILON, tol=TOL * lmbda,
        verbose=TABLE_PERIOD,
    )
    n = len(t_train)
    a = np.asarray(result["a"])
    coefficients = a[:n] + a[n:]  # two dual variables per sample
    ours = decision(result, X_train, X_test, gamma, lmbda, coefficients) * spread + centre

    svr = SVR(C=REGRESSOR_C, gamma=gamma, epsilon=EPSILON, tol=TOL).fit(X_train, t_train)
    theirs = svr.predict(X_test) * spread + centre
    print()
    print("held-out R^2        tandil {:.4f}   SVR {:.4f}".format(
        r2_score(y_test, ours), r2_score(y_test, theirs)))
    print("largest difference of the predictions: {:.2e} (targets span {:.0f})".format(
        np.abs(ours - theirs).max(), np.ptp(y_test)))


if __name__ == "__main__":
    classification()
    regression()
