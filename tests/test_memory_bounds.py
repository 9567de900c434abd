"""The t1-slice functions (isf_self, isf_distinct, chi4, g4, s4) fold every
t1_slices row into the results in row order as soon as it and every row before
it are done: memory follows the running threads, not the number of rows, and
the sums are those of a reduction over the rows in row order whatever the
threads and whichever row finishes first."""

import json
import os
import textwrap

import numpy as np
import pytest

from child_processes import SANITIZED, run_child
from halvane import fourpoint_kernels, scattering_kernels
from reference_fourpoint import chi4_ordered
from reference_scattering import isf_self_numpy
from trajectories import cubic_cells

HUGE = 2**31 - 1
MB = 1 << 20

# --- peak memory with one row per frame ----------------------------------------

MEMORY_PRELUDE = """
import json, sys
import numpy as np
from halvane import fourpoint_kernels, scattering_kernels

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

n_threads = int(sys.argv[1])
rng = np.random.default_rng(3)
q_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
"""

MEMORY_MEASURE = """
rows = np.array([[t, t + 1] for t in range(T)], np.int32)
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from the memory in use now
except OSError:
    pass
before = status("VmRSS")
CALL
print(json.dumps(status("VmHWM") - before))
"""

# name -> (frames T, set-up of the call's inputs, the call, bytes of one row's
# accumulator). One row per frame: the rows alone, all alive at once, would
# need T times a row's bytes.
MEMORY_CASES = {
    "isf_self fixed cell": (1000, """
        nbins = 20000
        lags = np.arange(1, 21, dtype=np.int32)
        pos = rng.normal(size=(T, 4, 3)).cumsum(axis=0)
        ids = np.array([0, 7, nbins - 1], np.int32)
    """, "scattering_kernels.isf_self(pos, np.eye(3)[None] * 5.0, q_int, ids, 0.0, 9.0, 1.0, nbins, lags, "
         "n_threads, rows, True)", 20 * 20000 * 8),
    "isf_self changing cell": (1000, """
        nbins = 20000
        lags = np.arange(1, 21, dtype=np.int32)
        pos = rng.normal(size=(T, 4, 3)).cumsum(axis=0)
        cells = np.repeat(np.eye(3)[None] * 5.0, T, 0)
    """, "scattering_kernels.isf_self(pos, cells, q_int, None, 0.0, 4.0, 2e-4, nbins, lags, n_threads, rows, False)",
        20 * 20000 * 16),
    "isf_distinct fixed cell": (600, """
        nbins = 20000
        lags = np.arange(1, 21, dtype=np.int32)
        pos = rng.uniform(size=(T, 4, 3))
        ids = np.array([0, 7, nbins - 1], np.int32)
    """, "scattering_kernels.isf_distinct(pos, pos, None, np.eye(3)[None] * 5.0, q_int, ids, 0.0, 9.0, 1.0, nbins, "
         "False, lags, n_threads, rows, True)", 20 * 20000 * 8),
    "chi4 (4000 lags)": (4000, """
        lags = np.arange(T, dtype=np.int32)
        pu = rng.normal(size=(T, 1, 3)).cumsum(axis=0)
    """, "fourpoint_kernels.chi4(pu, 0.5, lags, n_threads, rows)", 4000 * 24),
    "g4 fixed cell": (400, """
        nbins, box = 20000, 4.0
        lags = np.arange(1, 11, dtype=np.int32)
        pu = rng.uniform(size=(16, 3)) * box + rng.normal(scale=0.2, size=(T, 16, 3)).cumsum(axis=0)
        pos = (pu / box) % 1.0
    """, "fourpoint_kernels.g4(pos, pu, np.eye(3)[None] * box, 0.3, 2.0, 1e-4, nbins, lags, n_threads, rows, True)",
        10 * 20000 * 24),
    "s4 fixed cell": (400, """
        nbins, box = 20000, 4.0
        lags = np.arange(1, 11, dtype=np.int32)
        pu = rng.uniform(size=(16, 3)) * box + rng.normal(scale=0.2, size=(T, 16, 3)).cumsum(axis=0)
        pos = (pu / box) % 1.0
        ids = np.array([0, 7, nbins - 1], np.int32)
    """, "fourpoint_kernels.s4(pos, pu, np.eye(3)[None] * box, q_int, ids, 0.0, 9.0, 1.0, nbins, 0.3, lags, "
         "n_threads, rows, True)", 10 * 20000 * 24),
}


def peak_growth(case, n_threads):
    """Bytes the call added to the peak resident memory of a fresh interpreter."""
    frames, setup, call, _ = MEMORY_CASES[case]
    code = MEMORY_PRELUDE + f"T = {frames}\n" + textwrap.dedent(setup) + MEMORY_MEASURE.replace("CALL", call)
    return json.loads(run_child(code, n_threads))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory and quarantine of freed blocks defeat the measure")
@pytest.mark.parametrize("case", sorted(MEMORY_CASES))
def test_peak_memory_follows_threads_not_rows(case):
    frames, _, _, row_bytes = MEMORY_CASES[case]
    all_rows = frames * row_bytes  # every row's accumulator alive at once
    growth = {n: peak_growth(case, n) for n in (1, 4, HUGE)}
    threads = min(os.cpu_count() or 1, frames)
    for n, used in growth.items():
        if n <= 4:  # more threads may need more, on a machine with many cores
            assert used < all_rows / 4, (n, used / MB, all_rows / MB)
        # Accumulators: at most twice as many as the threads that run, beyond
        # what one thread needs.
        running = min(n, threads)
        assert used <= growth[1] + 2 * running * row_bytes + 32 * MB, (n, used / MB, growth[1] / MB)


# --- the same bits for every thread count, with many more rows than threads ----

T_BITS, N_BITS = 48, 10
BITS_LAGS = np.array([0, 1, 3, 8, 20], np.int32)
BITS_Q = np.array([[1, 0, 0], [0, 1, 1], [2, 1, 0], [1, 1, 1], [0, 0, 2], [1, 2, 2], [3, 0, 1], [0, 2, 1],
                   [1, 0, 3]], np.int32)
BITS_SHELLS = np.array([0, 1, 2, 1, 3, 2, 0, 3, 1], np.int32)
BOX = 3.0


def trajectory(dtype, seed=4):
    rng = np.random.default_rng(seed)
    pu = rng.uniform(0, BOX, (N_BITS, 3)) + rng.normal(scale=0.3, size=(T_BITS, N_BITS, 3)).cumsum(axis=0)
    cells = cubic_cells(T_BITS, BOX) * (1 + 0.02 * rng.uniform(size=(T_BITS, 1, 1)))
    return pu.astype(dtype), ((pu / BOX) % 1.0).astype(dtype), cells


def row_sets():
    per_frame = [[t, t + 1] for t in range(T_BITS)]
    mixed = [[0, 30], [-3, 2], [5, 3], [T_BITS, T_BITS + 5], [2, 9]] + [[t, t + 2] for t in range(0, T_BITS, 2)]
    return {"one per frame": np.array(per_frame, np.int32), "mixed": np.array(mixed, np.int32)}


# name -> call(pu, frac, cells, n_threads, rows)
CALLS = {
    "isf_self fixed": lambda pu, fr, c, n, r: scattering_kernels.isf_self(
        pu, c[:1], BITS_Q, BITS_SHELLS, 0.0, 5.0, 1.0, 4, BITS_LAGS, n, r, True),
    "isf_self changing": lambda pu, fr, c, n, r: scattering_kernels.isf_self(
        pu, c, BITS_Q, None, 0.0, 8.0, 0.5, 16, BITS_LAGS, n, r, False),
    "isf_distinct fixed same": lambda pu, fr, c, n, r: scattering_kernels.isf_distinct(
        fr, fr, pu, c[:1], BITS_Q, BITS_SHELLS, 0.0, 5.0, 1.0, 4, True, BITS_LAGS, n, r, True),
    "isf_distinct changing": lambda pu, fr, c, n, r: scattering_kernels.isf_distinct(
        fr, np.ascontiguousarray(fr[:, :4]), None, c, BITS_Q, None, 0.0, 8.0, 0.5, 16, False, BITS_LAGS, n, r,
        False),
    "chi4": lambda pu, fr, c, n, r: fourpoint_kernels.chi4(pu, 0.4, BITS_LAGS, n, r),
    "g4 fixed": lambda pu, fr, c, n, r: fourpoint_kernels.g4(
        fr, pu, c[:1], 0.4, 1.4, 0.1, 14, BITS_LAGS, n, r, True),
    "g4 changing": lambda pu, fr, c, n, r: fourpoint_kernels.g4(
        fr, pu, c, 0.4, 1.4, 0.1, 14, BITS_LAGS, n, r, False),
    "s4 fixed": lambda pu, fr, c, n, r: fourpoint_kernels.s4(
        fr, pu, c[:1], BITS_Q, BITS_SHELLS, 0.0, 5.0, 1.0, 4, 0.4, BITS_LAGS, n, r, True),
    "s4 changing": lambda pu, fr, c, n, r: fourpoint_kernels.s4(
        fr, pu, c, BITS_Q, None, 0.0, 8.0, 0.5, 16, 0.4, BITS_LAGS, n, r, False),
}


def assert_same_bits(got, want, label):
    assert len(got) == len(want), label
    for i, (a, b) in enumerate(zip(got, want, strict=True)):
        assert a.dtype == b.dtype and a.shape == b.shape, (label, i)
        assert a.tobytes() == b.tobytes(), (label, i)


@pytest.mark.parametrize("dtype", [np.float64, np.float32], ids=["float64", "float32"])
@pytest.mark.parametrize("rows", sorted(row_sets()))
@pytest.mark.parametrize("function", sorted(CALLS))
def test_many_rows_same_bits_for_every_thread_count(function, rows, dtype):
    pu, frac, cells = trajectory(dtype)
    r = row_sets()[rows]
    want = CALLS[function](pu, frac, cells, 1, r)
    assert any(np.isfinite(a).any() and np.abs(a[np.isfinite(a)]).sum() > 0 for a in want), "nothing counted"
    for n in (2, 3, 8, 1000, HUGE):
        assert_same_bits(CALLS[function](pu, frac, cells, n, r), want, (function, n))


# --- rows that finish out of order ----------------------------------------------

# A first row over every frame, then one short row per frame: with several
# threads the short rows finish long before the first.
LONG_FIRST = np.array([[0, T_BITS]] + [[t, t + 1] for t in range(T_BITS)], np.int32)


@pytest.mark.parametrize("function", sorted(CALLS))
def test_long_first_row_still_folds_in_row_order(function):
    pu, frac, cells = trajectory(np.float64, seed=9)
    want = CALLS[function](pu, frac, cells, 1, LONG_FIRST)
    for n in (4, HUGE):
        assert_same_bits(CALLS[function](pu, frac, cells, n, LONG_FIRST), want, (function, n))


def test_chi4_rows_out_of_order_give_the_row_order_sums():
    # Unequal rows whose sums differ in the last bits when added in another
    # order: the threads must still add them in row order.
    rng = np.random.default_rng(21)
    T, N = 60, 7
    pu = rng.normal(scale=0.6, size=(T, N, 3)).cumsum(axis=0)
    lags = np.array([1, 2, 5, 9, 17, 30], np.int32)
    rows = np.array([[0, T]] + [[t, t + 1] for t in range(T)] + [[3, 40], [10, 12]], np.int32)
    atoms = list(range(N))
    want = chi4_ordered(pu, 0.7, lags, rows, atoms)
    shuffled = chi4_ordered(pu, 0.7, lags, rows, atoms,
                            row_order=lambda count: np.random.default_rng(2).permutation(count))
    assert want[0].tobytes() != shuffled[0].tobytes(), "the fixture does not tell the orders apart"
    for n in (1, 4, HUGE):
        chi, mean, samples = fourpoint_kernels.chi4(pu, 0.7, lags, n, rows)
        np.testing.assert_array_equal(samples, want[2])
        assert chi.tobytes() == want[0].tobytes(), n
        assert mean.tobytes() == want[1].tobytes(), n


def test_isf_self_long_first_row_matches_numpy():
    pu, _, cells = trajectory(np.float64, seed=12)
    F, counts, pairs = scattering_kernels.isf_self(pu, cells[:1], BITS_Q, BITS_SHELLS, 0.0, 5.0, 1.0, 5, BITS_LAGS,
                                                   HUGE, LONG_FIRST, True)
    want = isf_self_numpy(pu, cells[:1], BITS_Q, BITS_LAGS, LONG_FIRST, 5, shell_id=BITS_SHELLS)
    np.testing.assert_array_equal(pairs, want[2])
    np.testing.assert_array_equal(counts, want[1])
    np.testing.assert_allclose(F, want[0], rtol=1e-12, atol=1e-14)
    assert np.isnan(F[:, 4]).all()
