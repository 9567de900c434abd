import itertools

import numpy as np
import pytest

from halvane import cumulant_kernels
from input_error_cases import GOOD, SHARED_ERROR_CASES, SUM_POS_ERROR_CASES, T0, f64, assert_refused
from reference_displacement import kappa4_numpy
from trajectories import random_walk

kappa4 = cumulant_kernels.kappa4


# --- results against the references ------------------------------------------


def test_kappa_is_symmetric_under_every_index_permutation(rng):
    pos = random_walk(rng, 12, 30)
    result = kappa4(pos, 3, lags=[0, 1, 5])[0]
    assert np.abs(result[1:]).min() > 0.0  # no accidental zeros
    for perm in itertools.permutations(range(4)):
        np.testing.assert_array_equal(result, result.transpose(0, *(p + 1 for p in perm)))
    assert result[2, 0, 1, 1, 2] == result[2, 2, 1, 0, 1]


# --- physical and documented cases -------------------------------------------


def test_uniform_translation_has_the_translation_as_mean_and_no_spread(rng):
    T, N = 7, 5
    v = np.array([0.5, -0.25, 1.0])
    pos = rng.integers(-4, 5, size=(1, N, 3)) + np.arange(T)[:, None, None] * v
    lags = np.array([0, 1, 3, 6], dtype=np.int32)
    kappa, mean, M2 = kappa4(pos, 3, lags=lags)
    np.testing.assert_allclose(mean, lags[:, None] * v, rtol=1e-15, atol=0)
    np.testing.assert_allclose(M2, 0.0, atol=1e-28)
    np.testing.assert_allclose(kappa, 0.0, atol=1e-56)
    for values in (kappa[0], mean[0], M2[0]):
        np.testing.assert_array_equal(values, 0.0)


def test_drift_is_removed_from_the_mean(rng):
    T, N = 7, 5
    v = np.array([0.5, -0.25, 1.0])
    pos = rng.integers(-4, 5, size=(1, N, 3)) + np.arange(T)[:, None, None] * v
    drift = np.arange(T)[:, None] * v
    kappa, mean, M2 = kappa4(pos, 2, drift_center=drift, lags=[2, 5])
    np.testing.assert_allclose(mean, 0.0, atol=1e-15)
    np.testing.assert_allclose(M2, 0.0, atol=1e-28)


def test_gaussian_random_walk_has_zero_cumulant_within_statistics(rng):
    pos = random_walk(rng, 30, 2000)
    kappa, mean, M2 = kappa4(pos, 4, lags=[1, 4])
    variance = np.einsum("kii->k", M2) / 3
    np.testing.assert_allclose(variance, 0.3**2 * np.array([1, 4]), rtol=0.05)
    # Relative to variance^2 the largest entry spreads over seeds up to about 0.05 and 0.07.
    assert (np.abs(kappa.reshape(2, -1)).max(axis=1) < 0.15 * variance**2).all()


def test_two_point_jumps_have_the_known_cumulant(rng):
    # Jumps of +-1 along x only: <x^4> = 1, <x^2> = 1, kappa_xxxx = 1 - 3 = -2.
    pos = np.zeros((2, 64, 3))
    pos[1, :, 0] = np.repeat([1.0, -1.0], 32)
    kappa, mean, M2 = kappa4(pos, 1)
    np.testing.assert_array_equal(mean[1], 0.0)
    expected_m2 = np.zeros((3, 3))
    expected_m2[0, 0] = 1.0
    np.testing.assert_array_equal(M2[1], expected_m2)
    expected = np.zeros((3, 3, 3, 3))
    expected[0, 0, 0, 0] = -2.0
    np.testing.assert_array_equal(kappa[1], expected)


def test_given_sum_pos_sets_the_mean_and_the_centre(rng):
    pos = random_walk(rng, 9, 4)
    sums = rng.normal(size=(9, 3))
    lags = [0, 1, 3, 8]
    result = kappa4(pos, 2, lags=lags, sum_pos=sums)
    for got, expected in zip(result, kappa4_numpy(pos, lags=lags, sum_pos=sums), strict=True):
        np.testing.assert_allclose(got, expected, rtol=1e-10, atol=1e-11)


def test_nan_reaches_every_result_of_the_lags_that_use_it():
    pos = np.zeros((4, 2, 3))
    pos[3, 1, 2] = np.nan
    kappa, mean, M2 = kappa4(pos, 2, lags=[0, 1, 2])
    assert np.isnan(mean[1:, 2]).all() and np.isnan(M2[1:]).any() and np.isnan(kappa[1:]).any()
    assert not np.isnan(mean[0]).any()


@pytest.mark.parametrize("n_threads", [0, -5, 1])
@pytest.mark.parametrize(
    "sum_pos",
    [None, np.zeros((1, 3), np.float32), np.zeros((2, 3)), [[0.0, 0.0, 0.0]]],
    ids=["None", "float32", "wrong length", "list"],
)
def test_one_frame_returns_zeros_without_looking_at_sum_pos_or_n_threads(n_threads, sum_pos):
    result = kappa4(np.ones((1, 3, 3)), n_threads, sum_pos=sum_pos)
    for values, shape in zip(result, [(1, 3, 3, 3, 3), (1, 3), (1, 3, 3)], strict=True):
        assert values.shape == shape
        np.testing.assert_array_equal(values, 0.0)


# --- errors, in their order ---------------------------------------------------

ERROR_CASES = SHARED_ERROR_CASES + SUM_POS_ERROR_CASES + [
    ("n_threads after computed sum_pos", (GOOD, 0), {"sum_pos": None}, ValueError, "n_threads must be >= 1"),
    ("n_threads after given sum_pos", (GOOD, -1), {"sum_pos": f64(T0, 3)}, ValueError, "n_threads must be >= 1"),
]


@pytest.mark.parametrize("args, kwargs, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(args, kwargs, exc, message):
    assert_refused(kappa4, args, kwargs, exc, message)
