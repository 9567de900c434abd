"""Atom selections and integer-array layouts the displacement functions are
tested with."""

import numpy as np
import pytest

from trajectories import misaligned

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

# Integer arguments of a (T >= 7, N >= 6) call, one at a time.
MISALIGNED_ARGUMENTS = pytest.mark.parametrize(
    "argument",
    [
        {"lags": np.array([0, 1, 3, 6], dtype=np.int32)},
        {"atom_indices": np.array([4, 0, 4, 2], dtype=np.int32)},
        {"atom_indices": np.array([5, 1, 3], dtype=np.int64)},
    ],
    ids=["lags", "int32 indices", "int64 indices"],
)


def misaligned_arguments(argument):
    return {name: misaligned(values) for name, values in argument.items()}
