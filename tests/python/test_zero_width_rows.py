# Rows without any coordinate: every distance is zero, exactly as for rows that all hold the same value.
import pytest

import tandil

LABELS = [1.0, -1.0, 1.0]

# (x without coordinates, the same number of rows of one equal coordinate)
CASES = [
    ([[], []], [[0.0], [0.0]]),
    (((), (), ()), [[5.0], [5.0], [5.0]]),
]


@pytest.mark.parametrize("function", [tandil.solveClassification, tandil.solveRegression])
@pytest.mark.parametrize("empty_rows, equal_rows", CASES)
def test_rows_without_coordinates_solve_as_rows_of_one_equal_value(function, empty_rows, equal_rows):
    y = LABELS[:len(empty_rows)]
    result = function(empty_rows, y, 1.0, 0.5)
    expected = function(equal_rows, y, 1.0, 0.5)
    del result["time"], expected["time"]
    assert result == expected
