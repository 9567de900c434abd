"""Argument errors that the displacement statistics (cmsd_tensor, alpha2,
kappa4) share with msd_tensor through the common input layer, one or two per
check and in the order the checks run. Each test module runs them against its
own function and adds the cases of its own arguments.

Entries: (id, positional args, keyword args, exception type, message or None).
"""

import numpy as np
import pytest

T0, N0 = 5, 4
GOOD = np.zeros((T0, N0, 3))


def assert_refused(function, args, kwargs, exc, message):
    """function(*args, **kwargs) raises exc; with a message, exactly that type and text."""
    with pytest.raises(exc) as info:
        function(*args, **kwargs)
    if message is not None:
        assert type(info.value) is exc
        assert str(info.value) == message


def f64(*shape):
    return np.zeros(shape)


SHARED_ERROR_CASES = [
    ("pos int32", (GOOD.astype(np.int32), 1), {}, ValueError, "pos dtype must be float32 or float64"),
    ("pos byte-swapped", (GOOD.astype(">f8"), 1), {}, ValueError, "pos dtype must be float32 or float64"),
    ("lags int64 before pos dtype", (GOOD.astype(np.int32), 1), {"lags": np.arange(3)}, TypeError, None),
    ("pos 2D", (np.zeros((T0, 3)), 1), {}, ValueError, "pos must be a 3D array (T,N,3)"),
    ("pos last dim 2", (np.zeros((T0, N0, 2)), 1), {}, ValueError, "pos.shape[2] must be 3"),
    ("pos no atoms", (np.zeros((T0, 0, 3)), 1), {}, ValueError, "pos has empty dimensions"),
    ("pos strided atoms", (np.zeros((T0, 2 * N0, 3))[:, ::2, :], 1), {}, ValueError, "pos must be C-contiguous with shape (T,N,3)"),
    ("lags 2D before selection", (GOOD, 1), {"lags": [[1, 2]], "atom_start": 99}, ValueError, "lags must be a 1D int32 array"),
    ("start+count > N", (GOOD, 1), {"atom_start": 2, "atom_count": N0 - 1}, ValueError, "atom_start/atom_count out of range"),
    ("indices list", (GOOD, 1), {"atom_indices": [0, 1]}, TypeError, None),
    ("indices int16", (GOOD, 1), {"atom_indices": np.zeros(2, np.int16)}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices = N", (GOOD, 1), {"atom_indices": np.array([0, N0], np.int32)}, ValueError, "atom_indices out of range"),
    ("lags empty after selection", (GOOD, 1), {"lags": [], "atom_indices": np.array([-1])}, ValueError, "atom_indices out of range"),
    ("lags empty", (GOOD, 1), {"lags": []}, ValueError, "lags must be non-empty"),
    ("lags = T", (GOOD, 1), {"lags": [0, T0]}, ValueError, "lags must satisfy 0 <= lag < T"),
    ("lags repeated", (GOOD, 1), {"lags": [1, 1]}, ValueError, "lags must be strictly increasing"),
    ("drift float32", (GOOD, 1), {"drift_center": np.zeros((T0, 3), np.float32)}, ValueError, "drift_center dtype must be float64"),
    ("drift (T,2)", (GOOD, 1), {"drift_center": f64(T0, 2)}, ValueError, "drift_center.shape[1] must be 3"),
    ("drift (T+1,3)", (GOOD, 1), {"drift_center": f64(T0 + 1, 3)}, ValueError, "drift_center must have the same leading dimension as pos"),
    ("drift after lags", (GOOD, 1), {"drift_center": f64(T0), "lags": [2, 1]}, ValueError, "lags must be strictly increasing"),
    ("n_threads 0", (GOOD, 0), {}, ValueError, "n_threads must be >= 1"),
    ("n_threads after drift", (GOOD, -3), {"drift_center": f64(T0, 2)}, ValueError, "drift_center.shape[1] must be 3"),
]

# The sum_pos checks of cmsd_tensor and kappa4, after drift_center and before
# n_threads (on the threaded path).
SUM_POS_ERROR_CASES = [
    ("sum_pos float32", (GOOD, 1), {"sum_pos": np.zeros((T0, 3), np.float32)}, ValueError, "sum_pos dtype must be float64"),
    ("sum_pos list", (GOOD, 1), {"sum_pos": [[0.0] * 3] * T0}, TypeError, None),
    ("sum_pos 1D", (GOOD, 1), {"sum_pos": f64(T0)}, ValueError, "sum_pos must be a 2D array (T,3)"),
    ("sum_pos (T,2)", (GOOD, 1), {"sum_pos": f64(T0, 2)}, ValueError, "sum_pos.shape[1] must be 3"),
    ("sum_pos empty", (GOOD, 1), {"sum_pos": f64(0, 3)}, ValueError, "sum_pos has empty dimensions"),
    ("sum_pos column slice", (GOOD, 1), {"sum_pos": f64(T0, 4)[:, :3]}, ValueError, "sum_pos must be C-contiguous with shape (T,3)"),
    ("sum_pos (T-1,3)", (GOOD, 1), {"sum_pos": f64(T0 - 1, 3)}, ValueError, "sum_pos must have the same leading dimension as pos"),
    ("sum_pos after drift", (GOOD, 1), {"sum_pos": f64(T0, 2), "drift_center": f64(T0 + 1, 3)}, ValueError, "drift_center must have the same leading dimension as pos"),
    ("sum_pos before n_threads", (GOOD, 0), {"sum_pos": f64(T0 - 1, 3)}, ValueError, "sum_pos must have the same leading dimension as pos"),
]

