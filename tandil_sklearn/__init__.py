"""scikit-learn estimators over tandil: TandilClassifier (SVC-like), TandilRegressor (SVR-like)."""

from ._classifier import TandilClassifier
from ._regressor import TandilRegressor

__all__ = ["TandilClassifier", "TandilRegressor"]
