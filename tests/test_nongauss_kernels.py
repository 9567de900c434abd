import numpy as np
import pytest

from halvane import nongauss_kernels
from input_error_cases import GOOD, SHARED_ERROR_CASES, assert_refused
from trajectories import random_walk

alpha2 = nongauss_kernels.alpha2


# --- physical and documented cases -------------------------------------------


def test_gaussian_random_walk_has_zero_alpha2_within_statistics(rng):
    pos = random_walk(rng, 30, 2000)
    result, m2, _ = alpha2(pos, 4, lags=[1, 4, 12])
    # Spread over seeds is about 0.003, 0.004 and 0.007 for these lags.
    np.testing.assert_allclose(result, 0.0, atol=0.03)
    np.testing.assert_allclose(m2, 3 * 0.3**2 * np.array([1, 4, 12]), rtol=0.05)


def test_equal_distances_give_minus_two_fifths(rng):
    T, N = 6, 50
    directions = rng.normal(size=(T, N, 3))
    steps = 0.5 * directions / np.linalg.norm(directions, axis=-1, keepdims=True)
    pos = np.cumsum(steps, axis=0)
    result, m2, m4 = alpha2(pos, 2, lags=[0, 1])
    assert result[0] == 0.0 and m2[0] == 0.0 and m4[0] == 0.0
    assert m2[1] == pytest.approx(0.25, rel=1e-14)
    assert result[1] == pytest.approx(-0.4, abs=1e-14)


def test_motionless_atoms_give_zero_not_nan():
    pos = np.ones((4, 3, 3))
    for values in alpha2(pos, 2):
        np.testing.assert_array_equal(values, 0.0)


def test_nan_reaches_the_moments_but_not_alpha2():
    pos = np.zeros((4, 2, 3))
    pos[1:, 0, 0] = 1.0
    pos[3, 1, 2] = np.nan
    result, m2, m4 = alpha2(pos, 2, lags=[1, 2])
    assert np.isnan(m2).all() and np.isnan(m4).all()
    np.testing.assert_array_equal(result, 0.0)


def test_drift_following_one_atom_removes_its_motion(rng):
    pos = random_walk(rng, 9, 4)
    _, m2, m4 = alpha2(pos, 3, drift_center=np.ascontiguousarray(pos[:, 2]), atom_indices=np.array([2]))
    np.testing.assert_array_equal(m2, 0.0)
    np.testing.assert_array_equal(m4, 0.0)


def test_repeated_index_counts_every_time():
    pos = np.zeros((2, 2, 3))
    pos[1, 0] = [2.0, 0.0, 0.0]
    # Atom 0 twice and atom 1: r^2 = 4, 4, 0.
    _, m2, m4 = alpha2(pos, 1, atom_indices=np.array([0, 0, 1]))
    assert m2[1] == 8.0 / 3.0 and m4[1] == 32.0 / 3.0


def test_one_frame_returns_zeros_whatever_n_threads():
    pos = np.ones((1, 3, 3))
    for n_threads in (0, -5, 1):
        result = alpha2(pos, n_threads)
        assert len(result) == 3
        for values in result:
            assert values.shape == (1,)
            np.testing.assert_array_equal(values, 0.0)


# --- errors, in their order ---------------------------------------------------

ERROR_CASES = SHARED_ERROR_CASES + [
    ("n_threads negative, two frames", (GOOD[:2], -1), {}, ValueError, "n_threads must be >= 1"),
    ("unexpected sum_pos", (GOOD, 1), {"sum_pos": None}, TypeError, None),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(args, kwargs, exc, message):
    assert_refused(alpha2, args, kwargs, exc, message)
