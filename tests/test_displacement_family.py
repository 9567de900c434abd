"""msd_tensor, cmsd_tensor, alpha2 and kappa4 against their plain-numpy
definitions and, bit for bit, against their documented order of operations:
one table over the four functions, each function's own sizes, tolerances and
extra inputs as rows."""

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

from halvane import collective_kernels, cumulant_kernels, displacement_kernels, nongauss_kernels
from reference_common import selected_atoms
from reference_displacement import (
    alpha2_numpy,
    alpha2_ordered,
    cmsd_tensor_numpy,
    cmsd_tensor_ordered,
    kappa4_numpy,
    kappa4_ordered,
    msd_tensor_numpy,
    msd_tensor_ordered,
    summed_positions_ordered,
)
from selections import SELECTIONS
from trajectories import random_walk


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


@dataclass(frozen=True)
class Family:
    function: Callable
    # Trailing shape of each result array after the lag axis.
    shapes: tuple
    # The definition, as a tuple: (pos, drift, lags, atoms) -> arrays.
    numpy_reference: Callable
    numpy_tolerance: dict
    # The documented order: (pos, n_threads, drift, lags, atoms, sum_pos) -> arrays.
    ordered_reference: Callable
    # Whether the definition check draws and passes a drift centre.
    with_drift: bool = True
    # Whether the bit-exact check also compares with the definition.
    bit_exact_also_numpy: bool = False
    # Whether the call takes sum_pos (passed even when None).
    takes_sum_pos: bool = False


FAMILY = {
    "msd_tensor": Family(
        displacement_kernels.msd_tensor, ((3, 3),),
        lambda pos, drift, lags, atoms=None: (msd_tensor_numpy(pos, drift=drift, lags=lags, atoms=atoms),),
        dict(rtol=1e-12, atol=1e-14),
        lambda pos, n, drift, lags, atoms, sums: (msd_tensor_ordered(pos, n, drift=drift, lags=lags, atoms=atoms),),
        with_drift=False, bit_exact_also_numpy=True),
    "cmsd_tensor": Family(
        collective_kernels.cmsd_tensor, ((3, 3),),
        lambda pos, drift, lags, atoms=None: (cmsd_tensor_numpy(pos, drift=drift, lags=lags, atoms=atoms),),
        dict(rtol=1e-11, atol=1e-12),
        lambda pos, n, drift, lags, atoms, sums: (
            cmsd_tensor_ordered(summed_positions_ordered(pos, atoms), n, len(atoms), drift=drift, lags=lags),),
        bit_exact_also_numpy=True),
    "alpha2": Family(
        nongauss_kernels.alpha2, ((), (), ()),
        lambda pos, drift, lags, atoms=None: alpha2_numpy(pos, drift=drift, lags=lags, atoms=atoms),
        dict(rtol=1e-11, atol=1e-13),
        lambda pos, n, drift, lags, atoms, sums: alpha2_ordered(pos, n, drift=drift, lags=lags, atoms=atoms)),
    "kappa4": Family(
        cumulant_kernels.kappa4, ((3, 3, 3, 3), (3,), (3, 3)),
        lambda pos, drift, lags, atoms=None: kappa4_numpy(pos, drift=drift, lags=lags, atoms=atoms),
        dict(rtol=1e-10, atol=1e-11),
        lambda pos, n, drift, lags, atoms, sums: kappa4_ordered(pos, n, drift=drift, lags=lags, atoms=atoms,
                                                                sum_pos=sums),
        takes_sum_pos=True),
}

SIZES = [(2, 1, None), (9, 5, None), (30, 7, [1, 2, 5, 11, 29]), (17, 3, [0, 16])]
# (function, T, N, lags): every function at SIZES, msd_tensor also at ten lags of a larger walk.
DEFINITION_CASES = [(name, *size) for name in FAMILY for size in SIZES]
DEFINITION_CASES.insert(len(SIZES), ("msd_tensor", 40, 13, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("name, T, N, lags", DEFINITION_CASES)
def test_matches_numpy_definition(rng, name, dtype, T, N, lags):
    family = FAMILY[name]
    pos = random_walk(rng, T, N, dtype=dtype)
    drift = rng.normal(size=(T, 3)) if family.with_drift else None
    kwargs = {"drift_center": drift} if family.with_drift else {}
    result = family.function(pos, 3, **kwargs, lags=lags)
    if len(family.shapes) > 1:
        assert isinstance(result, tuple) and len(result) == len(family.shapes)
    J = T if lags is None else len(lags)
    expected = family.numpy_reference(pos, drift, lags)
    for got, want, shape in zip(as_tuple(result), expected, family.shapes, strict=True):
        assert got.dtype == np.float64 and got.shape == (J, *shape) and got.flags.c_contiguous
        np.testing.assert_allclose(got, want, **family.numpy_tolerance)


# (function, whether sum_pos is given): kappa4 takes sum_pos given or not.
BIT_EXACT_CASES = [("msd_tensor", False), ("cmsd_tensor", False), ("alpha2", False), ("kappa4", False),
                   ("kappa4", True)]


@pytest.mark.parametrize("n_threads", [1, 2, 3, 5, 50, 10**12])
@SELECTIONS
@pytest.mark.parametrize("with_drift", [False, True])
@pytest.mark.parametrize("name, given_sum_pos", BIT_EXACT_CASES)
def test_bit_exact_against_documented_order(rng, name, given_sum_pos, n_threads, selection, with_drift):
    family = FAMILY[name]
    T, N = 11, 6
    pos = random_walk(rng, T, N)
    drift = rng.normal(size=(T, 3)) if with_drift else None
    sums = rng.normal(size=(T, 3)) if given_sum_pos else None
    lags = np.array([0, 1, 2, 3, 4, 5, 7, 10], dtype=np.int32)
    atoms = selected_atoms(N, **selection)
    kwargs = {"sum_pos": sums} if family.takes_sum_pos else {}
    result = as_tuple(family.function(pos, n_threads, drift_center=drift, lags=lags, **kwargs, **selection))
    expected = family.ordered_reference(pos, n_threads, drift, lags, atoms, sums)
    for got, want in zip(result, expected, strict=True):
        np.testing.assert_array_equal(got, want)
    if family.bit_exact_also_numpy:
        for got, want in zip(result, family.numpy_reference(pos, drift, lags, atoms), strict=True):
            np.testing.assert_allclose(got, want, **family.numpy_tolerance)


@pytest.mark.parametrize("name", ["msd_tensor", "cmsd_tensor"])
def test_one_frame_returns_zeros_whatever_n_threads(name):
    pos = np.ones((1, 3, 3))
    for n_threads in (0, -5, 1):
        result = FAMILY[name].function(pos, n_threads)
        assert result.shape == (1, 3, 3)
        np.testing.assert_array_equal(result, 0.0)
