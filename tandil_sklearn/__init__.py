"""scikit-learn estimators over the tandil SMO solver: TandilClassifier (SVC-like) and
TandilRegressor (SVR-like), with a Gaussian kernel."""

from ._classifier import TandilClassifier
from ._regressor import TandilRegressor

__all__ = ["TandilClassifier", "TandilRegressor"]
