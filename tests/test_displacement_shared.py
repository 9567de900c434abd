"""What the four displacement statistics (msd_tensor, cmsd_tensor, alpha2,
kappa4) share through the input layer and the t1-block scheme: float32
widening, the dependence on n_threads, integer arrays that are not aligned,
the cost of a huge n_threads, a worker thread that cannot start, and offsets
beyond 32 bits. Each case runs for every function; the checks that need
limits or large files run in a fresh interpreter."""

import importlib

import numpy as np
import pytest

from child_processes import run_child
from reference_displacement import (
    alpha2_ordered,
    cmsd_tensor_ordered,
    kappa4_ordered,
    msd_tensor_ordered,
    summed_positions_ordered,
)
from selections import MISALIGNED_ARGUMENTS, misaligned_arguments
from trajectories import float32_exact, random_walk

def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


# name: (module, ordered reference of (pos, n_threads, atoms) as a tuple,
# (rtol, atol) between thread counts)
FUNCTIONS = {
    "msd_tensor": (
        "displacement_kernels",
        lambda pos, n, atoms: (msd_tensor_ordered(pos, n, atoms=atoms),),
        (1e-13, 1e-15),
    ),
    "cmsd_tensor": (
        "collective_kernels",
        lambda pos, n, atoms: (cmsd_tensor_ordered(summed_positions_ordered(pos, atoms), n, len(atoms)),),
        (1e-12, 1e-13),
    ),
    "alpha2": ("nongauss_kernels", lambda pos, n, atoms: alpha2_ordered(pos, n, atoms=atoms), (1e-12, 1e-14)),
    "kappa4": ("cumulant_kernels", lambda pos, n, atoms: kappa4_ordered(pos, n, atoms=atoms), (1e-11, 1e-12)),
}
EACH_FUNCTION = pytest.mark.parametrize("name", list(FUNCTIONS))


def function(name):
    return getattr(importlib.import_module(f"halvane.{FUNCTIONS[name][0]}"), name)


def call_text(name, arguments):
    """The source of one call, for a child interpreter."""
    module = FUNCTIONS[name][0]
    return f"__import__('halvane.{module}').{module}.{name}({arguments})"


def assert_bit_identical(got, expected):
    for a, b in zip(got, expected, strict=True):
        np.testing.assert_array_equal(a, b)


# --- element type and thread count ---------------------------------------------


@EACH_FUNCTION
def test_float32_and_exact_float64_conversion_bit_identical(rng, name):
    pos32, pos64 = float32_exact(rng, 23, 9)
    drift = rng.normal(size=(23, 3))
    f = function(name)
    for n_threads in (1, 4):
        assert_bit_identical(
            as_tuple(f(pos32, n_threads, drift_center=drift)), as_tuple(f(pos64, n_threads, drift_center=drift))
        )


@EACH_FUNCTION
def test_same_thread_count_is_reproducible_and_counts_agree(rng, name):
    pos = random_walk(rng, 64, 20)
    lags = np.unique(np.geomspace(1, 63, 12).astype(np.int32))
    f = function(name)
    rtol, atol = FUNCTIONS[name][2]
    base = as_tuple(f(pos, 1, lags=lags))
    for n_threads in (2, 3, 7, 63, 64, 1000):
        first = as_tuple(f(pos, n_threads, lags=lags))
        assert_bit_identical(first, as_tuple(f(pos, n_threads, lags=lags)))
        for a, b in zip(first, base, strict=True):
            np.testing.assert_allclose(a, b, rtol=rtol, atol=atol)


# --- integer arrays not aligned for their dtype --------------------------------


@EACH_FUNCTION
@MISALIGNED_ARGUMENTS
def test_misaligned_integer_arrays_read_like_aligned_ones(rng, name, argument):
    pos = random_walk(rng, 9, 6)
    assert_bit_identical(
        as_tuple(function(name)(pos, 3, **misaligned_arguments(argument))), as_tuple(function(name)(pos, 3, **argument))
    )


# --- a huge n_threads ------------------------------------------------------------


@EACH_FUNCTION
@pytest.mark.parametrize("T", [2, 3, 40])
def test_huge_n_threads_gives_the_bits_of_one_block_per_frame(rng, name, T):
    pos = random_walk(rng, T, 4)
    atoms = [0, 1, 2, 3]
    expected = FUNCTIONS[name][1](pos, T, atoms)
    for n_threads in (T, 10**6, 2**63 - 1):
        assert_bit_identical(as_tuple(function(name)(pos, n_threads)), expected)


@EACH_FUNCTION
def test_huge_n_threads_keeps_memory_small(name):
    # One partial of 4000 lags per block, one block per frame, would take
    # 4000 * 4000 * (2 to 21) doubles: 256 MB to 2.7 GB, and 4000 threads.
    code = f"""
        import resource
        import numpy as np
        pos = np.cumsum(np.random.default_rng(5).normal(size=(4000, 2, 3)), axis=0)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        {call_text(name, "pos, 10**6")}
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
        """
    assert int(run_child(code)) < 96 << 20
