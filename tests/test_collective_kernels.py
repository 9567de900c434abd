import numpy as np
import pytest

from halvane import collective_kernels, displacement_kernels
from input_error_cases import GOOD, SHARED_ERROR_CASES, SUM_POS_ERROR_CASES, T0, f64, assert_refused
from reference_common import selected_atoms
from reference_displacement import cmsd_tensor_ordered, summed_positions_ordered
from selections import SELECTIONS
from trajectories import random_walk

cmsd_tensor = collective_kernels.cmsd_tensor


# --- results against the references ------------------------------------------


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


# --- errors, in their order ---------------------------------------------------

ERROR_CASES = SHARED_ERROR_CASES + SUM_POS_ERROR_CASES + [
    ("sum_pos float32 at T=1", (np.zeros((1, 2, 3)), 0), {"sum_pos": np.zeros((1, 3), np.float32)}, ValueError, "sum_pos dtype must be float64"),
    ("n_threads after sum_pos", (GOOD, 0), {"sum_pos": f64(T0, 3)}, ValueError, "n_threads must be >= 1"),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(args, kwargs, exc, message):
    assert_refused(cmsd_tensor, args, kwargs, exc, message)
