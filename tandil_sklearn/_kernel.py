"""The Gaussian kernel on the Python side: gamma as scikit-learn resolves it, and kernel blocks."""

import numpy as np

# Rows of X handled per kernel block: bounds the memory of a block to
# BLOCK_ROWS * n_support_vectors floats whatever the size of X.
BLOCK_ROWS = 2048


def resolve_gamma(gamma, X):
    """The kernel width for X: "scale" and "auto" as SVC computes them, or the float given."""
    n_features = X.shape[1]
    if isinstance(gamma, str) and gamma == "scale":
        variance = X.var()
        return 1.0 / (n_features * variance) if variance != 0 else 1.0
    if isinstance(gamma, str) and gamma == "auto":
        return 1.0 / n_features
    # A float, checked by the estimator's parameter constraints; 0 gives the constant kernel.
    return float(gamma)


def gaussian_kernel(X, centres, gamma):
    """K[i, j] = exp(-gamma * ||X[i] - centres[j]||^2)."""
    squared = (
        np.einsum("ij,ij->i", X, X)[:, None]
        + np.einsum("ij,ij->i", centres, centres)[None, :]
        - 2.0 * (X @ centres.T)
    )
    # The expansion can dip a rounding error below zero for coincident points.
    np.maximum(squared, 0.0, out=squared)
    return np.exp(-gamma * squared)


def kernel_expansion(X, centres, coefficients, gamma):
    """K(X, centres) @ coefficients.T, one block of rows at a time.

    coefficients has one row per output column and one column per centre.
    """
    out = np.empty((X.shape[0], coefficients.shape[0]))
    for start in range(0, X.shape[0], BLOCK_ROWS):
        block = X[start:start + BLOCK_ROWS]
        out[start:start + BLOCK_ROWS] = gaussian_kernel(block, centres, gamma) @ coefficients.T
    return out
