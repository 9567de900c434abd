import numpy as np
import pytest

from halvane import collective_kernels, displacement_kernels
from input_error_cases import GOOD, SHARED_ERROR_CASES, SUM_POS_ERROR_CASES, T0, f64
from reference_common import selected_atoms
from reference_displacement import cmsd_tensor_numpy, cmsd_tensor_ordered, summed_positions_ordered
from selections import SELECTIONS
from trajectories import random_walk

cmsd_tensor = collective_kernels.cmsd_tensor


# --- results against the references ------------------------------------------


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("T, N, lags", [(2, 1, None), (9, 5, None), (30, 7, [1, 2, 5, 11, 29]), (17, 3, [0, 16])])
def test_matches_numpy_definition(rng, dtype, T, N, lags):
    pos = random_walk(rng, T, N, dtype=dtype)
    drift = rng.normal(size=(T, 3))
    result = cmsd_tensor(pos, 3, drift_center=drift, lags=lags)
    assert result.dtype == np.float64 and result.shape == (T if lags is None else len(lags), 3, 3)
    assert result.flags.c_contiguous
    np.testing.assert_allclose(result, cmsd_tensor_numpy(pos, drift=drift, lags=lags), rtol=1e-11, atol=1e-12)


@pytest.mark.parametrize("n_threads", [1, 2, 3, 5, 50, 10**12])
@SELECTIONS
@pytest.mark.parametrize("with_drift", [False, True])
def test_bit_exact_against_documented_order(rng, n_threads, selection, with_drift):
    T, N = 11, 6
    pos = random_walk(rng, T, N)
    drift = rng.normal(size=(T, 3)) if with_drift else None
    lags = np.array([0, 1, 2, 3, 4, 5, 7, 10], dtype=np.int32)
    atoms = selected_atoms(N, **selection)
    sums = summed_positions_ordered(pos, atoms)
    result = cmsd_tensor(pos, n_threads, drift_center=drift, lags=lags, **selection)
    np.testing.assert_array_equal(result, cmsd_tensor_ordered(sums, n_threads, len(atoms), drift=drift, lags=lags))
    np.testing.assert_allclose(result, cmsd_tensor_numpy(pos, drift=drift, lags=lags, atoms=atoms), rtol=1e-11, atol=1e-12)


@SELECTIONS
def test_computed_sum_pos_equals_the_given_one(rng, selection):
    pos = random_walk(rng, 9, 6)
    sums = summed_positions_ordered(pos, selected_atoms(6, **selection))
    np.testing.assert_array_equal(cmsd_tensor(pos, 3, **selection), cmsd_tensor(pos, 3, sum_pos=sums, **selection))


def test_repeated_indices_are_summed_in_order(rng):
    pos = random_walk(rng, 7, 3)
    sums = (pos[:, 2] + pos[:, 0]) + pos[:, 2]
    indices = np.array([2, 0, 2])
    np.testing.assert_array_equal(cmsd_tensor(pos, 2, atom_indices=indices), cmsd_tensor(pos, 2, sum_pos=sums, atom_indices=indices))


# --- documented cases -------------------------------------------------------


def test_atoms_moving_in_opposite_directions_cancel():
    pos = np.zeros((2, 2, 3))
    pos[1, 0] = [0.5, -1.0, 2.0]
    pos[1, 1] = [-0.5, 1.0, -2.0]
    np.testing.assert_array_equal(cmsd_tensor(pos, 1), np.zeros((2, 3, 3)))
    assert displacement_kernels.msd_tensor(pos, 1)[1, 0, 0] == 0.25


def test_atoms_moving_together_add_up():
    pos = np.zeros((2, 2, 3))
    pos[1] = [1.0, 0.0, 0.0]
    result = cmsd_tensor(pos, 1)
    expected = np.zeros((3, 3))
    expected[0, 0] = 2.0  # dS = (2, 0, 0): 4 / (1 * 2)
    np.testing.assert_array_equal(result[1], expected)
    np.testing.assert_array_equal(result[0], np.zeros((3, 3)))


def test_drift_counts_once_per_selected_atom():
    pos = np.zeros((2, 2, 3))
    pos[1] = [1.0, 0.0, 0.0]
    drift = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]])
    np.testing.assert_array_equal(cmsd_tensor(pos, 1, drift_center=drift), np.zeros((2, 3, 3)))


def test_given_sum_pos_is_used_unchanged(rng):
    pos = random_walk(rng, 8, 3)
    sums = rng.normal(size=(8, 3))
    expected = cmsd_tensor_ordered(sums, 2, 3)
    np.testing.assert_array_equal(cmsd_tensor(pos, 2, sum_pos=sums), expected)
    np.testing.assert_array_equal(cmsd_tensor(pos, 2, sum_pos=np.zeros((8, 3))), np.zeros((8, 3, 3)))
    # The count still comes from the selection.
    np.testing.assert_array_equal(cmsd_tensor(pos, 2, sum_pos=sums, atom_count=1), cmsd_tensor_ordered(sums, 2, 1))


def test_one_frame_returns_zeros_whatever_n_threads():
    pos = np.ones((1, 3, 3))
    for n_threads in (0, -5, 1):
        result = cmsd_tensor(pos, n_threads)
        assert result.shape == (1, 3, 3)
        np.testing.assert_array_equal(result, 0.0)


# --- errors, in their order ---------------------------------------------------

ERROR_CASES = SHARED_ERROR_CASES + SUM_POS_ERROR_CASES + [
    ("sum_pos float32 at T=1", (np.zeros((1, 2, 3)), 0), {"sum_pos": np.zeros((1, 3), np.float32)}, ValueError, "sum_pos dtype must be float64"),
    ("n_threads after sum_pos", (GOOD, 0), {"sum_pos": f64(T0, 3)}, ValueError, "n_threads must be >= 1"),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        cmsd_tensor(*args, **kwargs)
    if message is not None:
        assert type(info.value) is exc
        assert str(info.value) == message
