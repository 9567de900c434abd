import sys

import numpy as np
import pytest

from halvane import displacement_kernels
from input_error_cases import GOOD, N0, SHARED_ERROR_CASES, T0, f64, assert_refused
from reference_displacement import msd_tensor_numpy
from trajectories import random_walk, readonly_memmap

msd_tensor = displacement_kernels.msd_tensor


# --- module frame -----------------------------------------------------------


def test_reimport_returns_the_same_module():
    import importlib

    first = sys.modules.pop("halvane.displacement_kernels")
    try:
        again = importlib.import_module("halvane.displacement_kernels")
        assert again is first
        assert again.msd_tensor is first.msd_tensor
    finally:
        sys.modules["halvane.displacement_kernels"] = first


@pytest.mark.parametrize(
    "args",
    [
        pytest.param(lambda pos: (pos, 2.0), id="float n_threads"),
        pytest.param(lambda pos: (pos, np.float64(2)), id="numpy float n_threads"),
        pytest.param(lambda pos: ([[[0.0, 0.0, 0.0]]], 1), id="list pos"),
        pytest.param(lambda pos: (None, 1), id="None pos"),
        pytest.param(lambda pos: (pos, 2**63), id="n_threads out of int64"),
        pytest.param(lambda pos: (pos, "2"), id="string n_threads"),
        pytest.param(lambda pos: (pos,), id="missing n_threads"),
    ],
)
def test_unconvertible_arguments_raise_type_error(rng, args):
    with pytest.raises(TypeError):
        msd_tensor(*args(random_walk(rng, 4, 2)))


def test_unexpected_keyword_raises_type_error(rng):
    with pytest.raises(TypeError):
        msd_tensor(random_walk(rng, 4, 2), 1, lag=[0])


@pytest.mark.parametrize("n_threads", [np.int64(2), True, np.int32(3)])
def test_integer_like_n_threads_accepted(rng, n_threads):
    pos = random_walk(rng, 5, 3)
    np.testing.assert_allclose(msd_tensor(pos, n_threads), msd_tensor_numpy(pos), rtol=1e-12, atol=1e-15)


def test_memmap_positions_accepted(rng, tmp_path):
    pos = random_walk(rng, 5, 3)
    readonly = readonly_memmap(pos, tmp_path / "pos.npy")
    np.testing.assert_array_equal(msd_tensor(readonly, 2), msd_tensor(pos, 2))


# --- documented cases -------------------------------------------------------


def test_uniform_motion_of_every_atom():
    pos = np.zeros((2, 4, 3))
    pos[1] = [1.0, 2.0, 3.0]
    result = msd_tensor(pos, 2)
    np.testing.assert_array_equal(result[0], np.zeros((3, 3)))
    np.testing.assert_array_equal(result[1], [[1, 2, 3], [2, 4, 6], [3, 6, 9]])


def test_drift_moving_with_the_atoms_cancels():
    pos = np.zeros((2, 4, 3))
    pos[1] = [1.0, 2.0, 3.0]
    drift = np.array([[0.5, 0.5, 0.5], [1.5, 2.5, 3.5]])
    np.testing.assert_array_equal(msd_tensor(pos, 1, drift_center=drift), np.zeros((2, 3, 3)))


def test_repeated_index_counts_twice():
    pos = np.zeros((2, 3, 3))
    pos[1, 0] = [2.0, 0.0, 0.0]
    # Atom 0 twice: (4 + 4) / 2; atoms 0 and 1: (4 + 0) / 2.
    assert msd_tensor(pos, 1, atom_indices=np.array([0, 0]))[1, 0, 0] == 4.0
    assert msd_tensor(pos, 1, atom_indices=np.array([0, 1]))[1, 0, 0] == 2.0


def test_single_lag_averages_over_remaining_origins():
    T = 10
    pos = np.zeros((T, 1, 3))
    pos[:, 0, 0] = np.arange(T) ** 2  # displacement over 3 frames from t0: 6 t0 + 9
    expected = np.mean([(6.0 * t0 + 9.0) ** 2 for t0 in range(T - 3)])
    assert msd_tensor(pos, 2, lags=[3])[0, 0, 0] == pytest.approx(expected, rel=1e-15)


def test_last_lag_gathers_a_single_pair(rng):
    pos = random_walk(rng, 5, 2)
    d = pos[4] - pos[0]
    np.testing.assert_allclose(msd_tensor(pos, 4, lags=[0, 4])[1], d.T @ d / 2, rtol=1e-14)


def test_lag_zero_only_gives_zeros(rng):
    np.testing.assert_array_equal(msd_tensor(random_walk(rng, 6, 2), 3, lags=[0]), np.zeros((1, 3, 3)))


def test_nan_propagates_to_lags_that_reach_it():
    pos = np.zeros((4, 2, 3))
    pos[3, 1, 2] = np.nan
    result = msd_tensor(pos, 2, lags=[1, 2])
    assert np.isnan(result[:, 2, 2]).all()
    assert np.isnan(result[:, 0, 2]).all() and not np.isnan(result[:, 0, 0]).any()


def test_lags_list_and_int32_array_agree(rng):
    pos = random_walk(rng, 8, 3)
    np.testing.assert_array_equal(msd_tensor(pos, 2, lags=[0, 1, 2]), msd_tensor(pos, 2, lags=np.arange(3, dtype=np.int32)))
    # A non-contiguous int16 array converts too.
    np.testing.assert_array_equal(
        msd_tensor(pos, 2, lags=np.arange(6, dtype=np.int16)[::2]), msd_tensor(pos, 2, lags=[0, 2, 4])
    )


# --- errors, in their order ---------------------------------------------------

# The checks of the shared input layer, then the cases only msd_tensor lists.
ERROR_CASES = SHARED_ERROR_CASES + [
    ("pos float16", (GOOD.astype(np.float16), 1), {}, ValueError, "pos dtype must be float32 or float64"),
    ("pos no frames", (np.zeros((0, N0, 3)), 1), {}, ValueError, "pos has empty dimensions"),
    ("pos fortran", (np.asfortranarray(np.zeros((T0, N0, 3))), 1), {}, ValueError, "pos must be C-contiguous with shape (T,N,3)"),
    ("lags float", (GOOD, 1), {"lags": np.array([0.0, 1.0])}, TypeError, None),
    ("lags 2D", (GOOD, 1), {"lags": [[1, 2]]}, ValueError, "lags must be a 1D int32 array"),
    ("start = N", (GOOD, 1), {"atom_start": N0}, ValueError, "atom_start/atom_count out of range"),
    ("count 0", (GOOD, 1), {"atom_count": 0}, ValueError, "atom_start/atom_count out of range"),
    ("negative start", (GOOD, 1), {"atom_start": -1}, ValueError, "atom_start/atom_count out of range"),
    ("int64 min start", (GOOD, 1), {"atom_start": -(2**63)}, ValueError, "atom_start/atom_count out of range"),
    ("int64 min start, count", (GOOD, 1), {"atom_start": -(2**63), "atom_count": 2}, ValueError, "atom_start/atom_count out of range"),
    ("indices 2D float", (GOOD, 1), {"atom_indices": np.zeros((2, 2))}, ValueError, "atom_indices must be a 1D integer array"),
    ("indices empty int16", (GOOD, 1), {"atom_indices": np.zeros(0, np.int16)}, ValueError, "atom_indices must be non-empty"),
    ("indices float64", (GOOD, 1), {"atom_indices": np.zeros(2)}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices uint64", (GOOD, 1), {"atom_indices": np.zeros(2, np.uint64)}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices byte-swapped", (GOOD, 1), {"atom_indices": np.zeros(2, ">i8")}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices bytes", (GOOD, 1), {"atom_indices": b"\x00\x01"}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices memoryview", (GOOD, 1), {"atom_indices": memoryview(np.zeros(2, np.int64))}, ValueError, "atom_indices must have dtype int64 or int32"),
    ("indices strided", (GOOD, 1), {"atom_indices": np.zeros(4, np.int64)[::2]}, ValueError, "atom_indices must be C-contiguous"),
    ("indices negative", (GOOD, 1), {"atom_indices": np.array([-1])}, ValueError, "atom_indices out of range"),
    ("lags negative", (GOOD, 1), {"lags": [-1, 2]}, ValueError, "lags must satisfy 0 <= lag < T"),
    ("lags decreasing", (GOOD, 1), {"lags": [2, 1]}, ValueError, "lags must be strictly increasing"),
    ("range before order", (GOOD, 1), {"lags": [3, 2, T0]}, ValueError, "lags must be strictly increasing"),
    ("drift list", (GOOD, 1), {"drift_center": [[0.0] * 3] * T0}, TypeError, None),
    ("drift 1D", (GOOD, 1), {"drift_center": f64(T0)}, ValueError, "drift_center must be a 2D array (T,3)"),
    ("drift empty", (GOOD, 1), {"drift_center": f64(0, 3)}, ValueError, "drift_center has empty dimensions"),
    ("drift transposed", (GOOD, 1), {"drift_center": f64(3, T0).T}, ValueError, "drift_center must be C-contiguous with shape (T,3)"),
    ("n_threads negative", (GOOD, -3), {}, ValueError, "n_threads must be >= 1"),
    ("n_threads 0 after drift", (GOOD, 0), {"drift_center": f64(T0, 2)}, ValueError, "drift_center.shape[1] must be 3"),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(args, kwargs, exc, message):
    assert_refused(msd_tensor, args, kwargs, exc, message)


def test_numpy_cast_error_passes_through_unchanged():
    with pytest.raises(TypeError, match="Cannot cast array data from dtype\\('int64'\\) to dtype\\('int32'\\)"):
        msd_tensor(GOOD, 1, lags=np.arange(3, dtype=np.int64))


def test_atom_start_ignored_when_indices_given():
    pos = np.zeros((3, 2, 3))
    np.testing.assert_array_equal(msd_tensor(pos, 1, atom_start=-5, atom_count=0, atom_indices=np.array([1])), 0.0)


@pytest.mark.parametrize("atom_count", [-1, -7])
def test_negative_count_means_to_the_last_atom(rng, atom_count):
    pos = random_walk(rng, 5, 6)
    np.testing.assert_array_equal(msd_tensor(pos, 2, atom_start=2, atom_count=atom_count), msd_tensor(pos, 2, atom_start=2, atom_count=4))
