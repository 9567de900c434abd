"""Atom selections the displacement functions are tested with."""

import numpy as np
import pytest

SELECTIONS = pytest.mark.parametrize(
    "selection",
    [
        {},
        {"atom_start": 2},
        {"atom_start": 1, "atom_count": 3},
        {"atom_indices": np.array([4, 0, 4, 2], dtype=np.int64)},
        {"atom_indices": np.array([5, 1], dtype=np.int32)},
    ],
    ids=["all", "start", "start+count", "int64 indices", "int32 indices"],
)
