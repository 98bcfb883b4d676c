"""Training rows as Python lists of floats, for an interpreter where the module cannot read arrays in place."""

import numpy as np

# Values drawn to guess whether X repeats values (pixels, counts, one-hot codes) before
# paying for a full sort of X.
REPEAT_SAMPLE = 4096
# Share float objects when the sample has at most this fraction of distinct values: a shared
# value costs a list slot (8 bytes), a value of its own a float object too (24 more).
REPEAT_FRACTION = 0.5
# Rows converted at a time where values are shared.
BLOCK_ROWS = 256


def _mostly_repeated(values):
    if values.size <= REPEAT_SAMPLE:
        sample = values
    else:
        positions = np.linspace(0, values.size - 1, REPEAT_SAMPLE).astype(np.intp)
        sample = values[positions]
    return np.unique(sample).size <= REPEAT_FRACTION * sample.size


def python_rows(X):
    """X (2-d float64) as a list of row lists.

    Where values repeat, each distinct value is one float object that every row refers to,
    so the lists cost 8 bytes a value instead of 32. Equal values give equal bits (0.0 and
    -0.0 may be merged, and the Gaussian kernel reads neither's sign).
    """
    flat = X.ravel()
    if flat.size == 0 or not _mostly_repeated(flat):
        return X.tolist()
    distinct = np.unique(flat)
    shared = np.empty(distinct.size, dtype=object)
    shared[:] = distinct.tolist()
    rows = []
    # Block by block, so that the index arrays stay small beside the lists.
    for start in range(0, X.shape[0], BLOCK_ROWS):
        block = X[start:start + BLOCK_ROWS]
        rows.extend(shared[np.searchsorted(distinct, block)].tolist())
    return rows
