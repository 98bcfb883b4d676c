"""Bridges over the scikit-learn versions this package runs with (1.3 and later)."""

import numpy as np
from sklearn.base import _fit_context
from sklearn.utils._param_validation import Interval, StrOptions
from sklearn.utils.validation import _check_sample_weight

__all__ = ["Interval", "StrOptions", "_fit_context"]

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # older releases validate through a private estimator method
    def _validate_data(estimator, X="no_validation", y="no_validation", **options):
        return estimator._validate_data(X, y, **options)

try:  # scikit-learn 1.9 and later: the callback framework (ProgressBar and friends)
    from sklearn.callback import CallbackSupportMixin, with_callbacks

    HAS_FIT_CALLBACKS = True
except ImportError:
    HAS_FIT_CALLBACKS = False

    class CallbackSupportMixin(object):
        """Stands in for scikit-learn's mixin where the callback framework is missing."""

    def with_callbacks(method):
        return method


def validate_data(estimator, X, y="no_validation", **options):
    """Validates X (and y) and records n_features_in_ / feature_names_in_."""
    return _validate_data(estimator, X, y, **options)


def check_sample_weight(sample_weight, X):
    """Float64 weights of X's length; refuses negative weights and all-zero weights."""
    weights = _check_sample_weight(sample_weight, X, dtype=np.float64)
    if np.any(weights < 0):
        raise ValueError("Negative values in data passed to sample_weight")
    if not np.any(weights > 0):
        raise ValueError("Invalid input: all sample weights are zero")
    return weights
