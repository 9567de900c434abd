import os
import re

import numpy as np
import pytest

from child_processes import run_child
from halvane import structfactor_kernels
from reference_common import TWO_PI
from reference_scattering import (
    reciprocal_matrix_ordered,
    ssf_static_numpy,
    ssf_static_ordered,
    ssf_varcell_numpy,
    ssf_varcell_ordered,
    varcell_bin,
)
from trajectories import cubic_cells, readonly_memmap, wave_indices

ssf_shell_static = structfactor_kernels.ssf_shell_static
ssf_shell_varcell = structfactor_kernels.ssf_shell_varcell


def fractional(rng, T, N, dtype=np.float64):
    return rng.uniform(-0.2, 1.2, size=(T, N, 3)).astype(dtype)


def triclinic_cells(rng, T, edge=6.0):
    """One skewed, non-singular cell per frame (rows are the box vectors)."""
    base = np.array([[edge, 0.0, 0.0], [1.3, edge * 0.9, 0.0], [-0.8, 1.1, edge * 1.1]])
    return base + rng.uniform(-0.3, 0.3, size=(T, 3, 3))


def empty_rows(dtype, width=None):
    return np.zeros((0, width) if width else (0,), dtype)


def assert_same_results(first, second):
    """Both (sums, counts) tuples agree bit for bit."""
    assert len(first) == len(second) == 2
    for x, y in zip(first, second):
        np.testing.assert_array_equal(x, y)


# --- module frame -------------------------------------------------------------


def static_args(rng):
    return [fractional(rng, 4, 2), fractional(rng, 4, 2), wave_indices(rng, 3, 3), np.zeros(3, np.int32), True, 0, 4, 2]


def varcell_args(rng):
    return [fractional(rng, 4, 2), fractional(rng, 4, 2), triclinic_cells(rng, 4), wave_indices(rng, 3, 3), 0.0, 5.0, 0.5,
            True, 0, 4, 10, 1]


@pytest.mark.parametrize(
    "which, index, value",
    [
        ("static", 0, [[[0.0, 0.0, 0.0]]]),
        ("static", 1, None),
        ("static", 3, [0, 0, 0]),
        ("static", 5, 0.0),
        ("static", 7, 2**31),
        ("static", 7, -(2**31) - 1),
        ("static", 7, 2.0),
        ("varcell", 2, [[[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]]] * 4),
        ("varcell", 4, "0"),
        ("varcell", 7, "yes"),
        ("varcell", 10, 2**31),
        ("varcell", 11, 2**63),
    ],
)
def test_unconvertible_arguments_raise_type_error(rng, which, index, value):
    args = static_args(rng) if which == "static" else varcell_args(rng)
    args[index] = value
    with pytest.raises(TypeError):
        (ssf_shell_static if which == "static" else ssf_shell_varcell)(*args)


def test_memmap_inputs_accepted(rng, tmp_path):
    posA = fractional(rng, 6, 3)
    readonly = readonly_memmap(posA, tmp_path / "posA.npy")
    k, sid = wave_indices(rng, 5, 3), np.arange(5, dtype=np.int32) % 2
    assert_same_results(
        ssf_shell_static(readonly, readonly, k, sid, True, 0, 6, 2), ssf_shell_static(posA, posA, k, sid, True, 0, 6, 2)
    )


# --- results against the references -----------------------------------------

FRAME_SELECTIONS = [(0, 12, 1), (-3, 112, 2), (2, 11, 3), (5, 6, 1), (1, 12, 4)]


def static_ordered_case(rng, dtype):
    """(nbins, call, ordered reference, numpy reference), each a function of
    (same, start, stop, n_threads, frame_stride)."""
    T, NA, NB, NK, nbins = 12, 5, 4, 19, 4
    posA, posB = fractional(rng, T, NA, dtype), fractional(rng, T, NB, dtype)
    k = wave_indices(rng, NK, 3)
    sid = rng.integers(0, nbins - 1, NK).astype(np.int32)  # the last shell stays empty
    return (
        nbins,
        lambda same, start, stop, n, stride: ssf_shell_static(posA, posB, k, sid, same, start, stop, nbins, n, stride),
        lambda same, start, stop, n, stride: ssf_static_ordered(posA, posB, k, sid, same, start, stop, nbins, n,
                                                                stride),
        lambda same, start, stop, stride: ssf_static_numpy(posA, posB, k, sid, same, start, stop, nbins, stride),
    )


def varcell_ordered_case(rng, dtype):
    T, NA, NB, NK, nbins = 12, 5, 4, 23, 7
    posA, posB = fractional(rng, T, NA, dtype), fractional(rng, T, NB, dtype)
    cell, k = triclinic_cells(rng, T), wave_indices(rng, NK, 3)
    window = (0.9, 3.2, 0.5)  # some rows fall below k_min, above k_max, or past the last shell
    return (
        nbins,
        lambda same, start, stop, n, stride: ssf_shell_varcell(posA, posB, cell, k, *window, same, start, stop, nbins,
                                                               n, stride),
        lambda same, start, stop, n, stride: ssf_varcell_ordered(posA, posB, cell, k, *window, same, start, stop,
                                                                 nbins, n, stride),
        lambda same, start, stop, stride: ssf_varcell_numpy(posA, posB, cell, k, *window, same, start, stop, nbins,
                                                            stride),
    )


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("same", [True, False])
@pytest.mark.parametrize("n_threads", [1, 2, 3, 8])
@pytest.mark.parametrize("start, stop, frame_stride", FRAME_SELECTIONS)
@pytest.mark.parametrize("make_case", [static_ordered_case, varcell_ordered_case], ids=["static", "varcell"])
def test_bit_exact_against_documented_order(rng, make_case, dtype, same, n_threads, start, stop, frame_stride):
    nbins, call, ordered, numpy_reference = make_case(rng, dtype)
    sums, counts = call(same, start, stop, n_threads, frame_stride)
    assert sums.dtype == np.float64 and counts.dtype == np.int64
    assert sums.shape == counts.shape == (nbins,)
    expected = ordered(same, start, stop, n_threads, frame_stride)
    np.testing.assert_array_equal(sums, expected[0])
    np.testing.assert_array_equal(counts, expected[1])
    ref_sums, ref_counts = numpy_reference(same, start, stop, frame_stride)
    np.testing.assert_allclose(sums, ref_sums, rtol=1e-10, atol=1e-10)
    np.testing.assert_array_equal(counts, ref_counts)


def test_same_ignores_posB_values(rng):
    posA = fractional(rng, 6, 4)
    junk = np.full((6, 9, 3), np.nan)
    k, sid, cell = wave_indices(rng, 10, 3), np.arange(10, dtype=np.int32) % 2, triclinic_cells(rng, 6)
    assert_same_results(
        ssf_shell_static(posA, junk, k, sid, True, 0, 6, 2, 3), ssf_shell_static(posA, posA, k, sid, True, 0, 6, 2, 3)
    )
    assert_same_results(
        ssf_shell_varcell(posA, junk, cell, k, 0.0, 5.0, 0.5, True, 0, 6, 10, 3),
        ssf_shell_varcell(posA, posA, cell, k, 0.0, 5.0, 0.5, True, 0, 6, 10, 3),
    )


def test_views_numpy_reports_contiguous_are_read_in_place(rng):
    # One frame taken from every fourth: numpy calls the view C-contiguous (its
    # frame stride is never stepped), so it is accepted and read correctly.
    posA = fractional(rng, 4, 3)
    view = posA[::4]
    k, sid = wave_indices(rng, 6, 3), np.zeros(6, np.int32)
    first = posA[:1].copy()
    assert_same_results(
        ssf_shell_static(view, view, k, sid, True, 0, 1, 1), ssf_shell_static(first, first, k, sid, True, 0, 1, 1)
    )


# --- documented cases: ssf_shell_static --------------------------------------


def test_static_no_wave_vectors_gives_zeros(rng):
    pos = fractional(rng, 3, 2)
    sums, counts = ssf_shell_static(pos, pos, empty_rows(np.int32, 3), empty_rows(np.int32), True, 0, 3, 4, 2)
    np.testing.assert_array_equal(sums, np.zeros(4))
    np.testing.assert_array_equal(counts, np.zeros(4, np.int64))


def test_static_counts_are_frames_times_shell_members(rng):
    pos, sid = fractional(rng, 6, 2), np.array([0, 0, 1], np.int32)
    sums, counts = ssf_shell_static(pos, pos, wave_indices(rng, 3, 3), sid, True, 0, 6, 3)
    np.testing.assert_array_equal(counts, [12, 6, 0])
    assert sums[2] == 0.0


@pytest.mark.parametrize("same, expected", [(True, 5.0), (False, np.sqrt(5.0 * 3.0))])
def test_zero_wave_vector_adds_the_atom_count(rng, same, expected):
    posA, posB = fractional(rng, 4, 5), fractional(rng, 4, 3)
    sums, counts = ssf_shell_static(posA, posB, np.zeros((1, 3), np.int32), np.zeros(1, np.int32), same, 0, 4, 1)
    assert sums[0] == pytest.approx(4 * expected, rel=1e-14)
    assert counts[0] == 4


def test_single_atom_at_a_quarter_period():
    pos = np.array([[[0.25, 0.0, 0.0]]])
    sums, _ = ssf_shell_static(pos, pos, np.array([[1, 0, 0]], np.int32), np.zeros(1, np.int32), True, 0, 1, 1)
    assert sums[0] == pytest.approx(1.0, abs=1e-15)


def test_static_many_threads_for_few_frames(rng):
    posA, k = fractional(rng, 9, 3), wave_indices(rng, 5, 3)
    sid = np.zeros(5, np.int32)
    sums, counts = ssf_shell_static(posA, posA, k, sid, True, 0, 9, 1, 64, 3)
    expected = ssf_static_ordered(posA, posA, k, sid, True, 0, 9, 1, 64, 3)
    np.testing.assert_array_equal(sums, expected[0])
    assert counts[0] == 15


# --- documented cases: ssf_shell_varcell -------------------------------------


def one_atom(T=1):
    return np.full((T, 1, 3), 0.1)


@pytest.mark.parametrize(
    "rows, window, nbins, shell",
    [
        ([[1, 0, 0]], (0.0, 10.0, 0.5), 4, 1),  # |q| = 2 pi / 10
        ([[0, 0, 0]], (0.0, 10.0, 0.5), 4, None),  # |q| = 0 is never above the window's floor
        ([[1, 0, 0]], (0.7, 10.0, 0.5), 4, None),  # below k_min
        ([[4, 0, 0]], (0.0, 2.0, 0.5), 8, None),  # above k_max (|q| = 2.51)
        ([[5, 0, 0]], (0.0, 10.0, 0.5), 6, None),  # |q| = 3.14 lies past the last shell
        ([[5, 0, 0]], (0.0, 10.0, 0.5), 7, 6),
        ([[1, 1, 1]], (0.0, np.inf, 0.5), 3, 2),  # no upper limit
    ],
)
def test_varcell_shell_of_a_row(rows, window, nbins, shell):
    k = np.array(rows, np.int32)
    sums, counts = ssf_shell_varcell(one_atom(), one_atom(), cubic_cells(1, 10.0), k, *window, True, 0, 1, nbins)
    expected = np.zeros(nbins, np.int64)
    if shell is not None:
        expected[shell] = 1
    np.testing.assert_array_equal(counts, expected)
    np.testing.assert_allclose(sums, expected.astype(float), rtol=1e-14)


def test_varcell_shells_count_from_zero_not_from_k_min():
    rows = np.array([[9, 0, 0], [0, 10, 0]], np.int32)  # |q| = 5.65 and 6.28
    sums, counts = ssf_shell_varcell(one_atom(), one_atom(), cubic_cells(1, 10.0), rows, 5.0, 10.0, 1.0, True, 0, 1, 8)
    np.testing.assert_array_equal(counts, [0, 0, 0, 0, 0, 1, 1, 0])


@pytest.mark.parametrize("nbins, counts", [(5, [0, 0, 0, 0, 1]), (4, [0, 0, 0, 0])])
def test_varcell_shell_edges_are_inclusive_at_the_bottom(nbins, counts):
    # Identity cell: |q| = 2 pi exactly, and 2 pi * (1 / (2 pi / 4)) is exactly 4.
    dk = TWO_PI / 4
    assert TWO_PI * (1.0 / dk) == 4.0
    k = np.array([[1, 0, 0]], np.int32)
    result = ssf_shell_varcell(one_atom(), one_atom(), cubic_cells(1, 1.0), k, 0.0, 10.0, dk, True, 0, 1, nbins)
    np.testing.assert_array_equal(result[1], counts)


def test_varcell_counts_are_frame_row_pairs(rng):
    rows = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1]], np.int32)  # |q| = 1.2566 for edge 5: shell 2 at width 0.5
    pos = fractional(rng, 8, 3)
    sums, counts = ssf_shell_varcell(pos, pos, cubic_cells(8, 5.0), rows, 0.0, 2.0, 0.5, True, 1, 8, 4, 2, 2)
    np.testing.assert_array_equal(counts, [0, 0, 12, 0])


@pytest.mark.parametrize(
    "k_min, k_max, dk_shell",
    [(np.nan, 10.0, 0.5), (0.0, np.nan, 0.5), (0.0, 10.0, np.nan)],
)
def test_varcell_nan_window_or_width_keeps_no_row(rng, k_min, k_max, dk_shell):
    pos, k = fractional(rng, 3, 2), wave_indices(rng, 10, 3)
    sums, counts = ssf_shell_varcell(pos, pos, cubic_cells(3, 5.0), k, k_min, k_max, dk_shell, True, 0, 3, 10)
    np.testing.assert_array_equal(sums, np.zeros(10))
    np.testing.assert_array_equal(counts, np.zeros(10, np.int64))


def test_varcell_nan_cell_frame_adds_nothing(rng):
    posA, k = fractional(rng, 4, 3), wave_indices(rng, 10, 3)
    cell = cubic_cells(4, 5.0)
    cell[2, 1, 1] = np.nan
    with_nan = ssf_shell_varcell(posA, posA, cell, k, 0.0, 5.0, 0.5, True, 0, 4, 10)
    frames = [0, 1, 3]
    kept = posA[frames].copy()
    without = ssf_shell_varcell(kept, kept, cell[frames].copy(), k, 0.0, 5.0, 0.5, True, 0, 3, 10)
    np.testing.assert_array_equal(with_nan[1], without[1])
    np.testing.assert_allclose(with_nan[0], without[0], rtol=1e-14)


SINGULAR = "Singular cell encountered in variable-cell SSF."


@pytest.mark.parametrize("n_threads", [1, 4])
def test_varcell_singular_selected_frame_raises(rng, n_threads):
    posA, k = fractional(rng, 100, 2), wave_indices(rng, 4, 3)
    cell = cubic_cells(100, 5.0)
    cell[57] = np.diag([1e-7, 1e-6, 1e-6])  # |det| = 1e-19
    with pytest.raises(RuntimeError, match=re.escape(SINGULAR)):
        ssf_shell_varcell(posA, posA, cell, k, 0.0, 5.0, 0.5, True, 0, 100, 10, n_threads)
    # Only selected frames are inverted.
    sums, counts = ssf_shell_varcell(posA, posA, cell, k, 0.0, 5.0, 0.5, True, 0, 100, 10, n_threads, 2)
    assert counts.sum() > 0


def test_varcell_singular_frame_raises_without_wave_vectors(rng):
    posA = fractional(rng, 3, 2)
    cell = cubic_cells(3, 5.0)
    cell[1] = 0.0
    with pytest.raises(RuntimeError, match=re.escape(SINGULAR)):
        ssf_shell_varcell(posA, posA, cell, empty_rows(np.int32, 3), 0.0, 5.0, 0.5, True, 0, 3, 10, 2)
    regular = cell[:1].repeat(3, axis=0) + 1.0
    sums, counts = ssf_shell_varcell(posA, posA, regular, empty_rows(np.int32, 3), 0.0, 5.0, 0.5, True, 0, 3, 10, 2)
    np.testing.assert_array_equal(counts, np.zeros(10, np.int64))


@pytest.mark.parametrize(
    "diagonal, singular",
    [((1e-18, 1.0, 1.0), False), ((1.0, 1.0, -1e-18), False), ((1e-19, 1.0, 1.0), True), ((1e-6, 1e-6, 1e-6), True)],
)
def test_varcell_determinant_threshold(diagonal, singular):
    # |det| = 1e-18 exactly passes; (1e-6)^3 rounds to just below it.
    cell = np.diag(diagonal)[None].copy()
    assert (reciprocal_matrix_ordered(cell[0]) is None) == singular
    args = (one_atom(), one_atom(), cell, np.zeros((1, 3), np.int32), 0.0, 1.0, 0.5, True, 0, 1, 2)
    if singular:
        with pytest.raises(RuntimeError, match=re.escape(SINGULAR)):
            ssf_shell_varcell(*args)
    else:
        np.testing.assert_array_equal(ssf_shell_varcell(*args)[1], [0, 0])


# --- physics ------------------------------------------------------------------


def test_ideal_gas_structure_factor_is_one(rng):
    T, N = 20, 200
    pos = rng.uniform(0.0, 1.0, size=(T, N, 3))
    k = np.array([n for n in np.ndindex(5, 5, 5) if any(n)], np.int32) - 2
    k = k[np.any(k != 0, axis=1)]
    sid = (np.abs(k).sum(axis=1) % 3).astype(np.int32)
    sums, counts = ssf_shell_static(pos, pos, k, sid, True, 0, T, 3, 4)
    assert np.all(counts >= 500)
    # |rho|^2 / N of an ideal gas is exponentially distributed with mean 1.
    np.testing.assert_allclose(sums / counts, 1.0, atol=5 / np.sqrt(counts.min()))
    cell = triclinic_cells(rng, T)
    sums, counts = ssf_shell_varcell(pos, pos, cell, k, 0.5, 10.0, 1.0, True, 0, T, 10, 3)
    filled = counts >= 300
    assert filled.sum() >= 2
    np.testing.assert_allclose(sums[filled] / counts[filled], 1.0, atol=5 / np.sqrt(counts[filled].min()))


def test_cross_term_of_two_independent_gases_vanishes(rng):
    T, N = 20, 100
    posA, posB = rng.uniform(size=(T, N, 3)), rng.uniform(size=(T, N, 3))
    k = wave_indices(rng, 60, 4)
    k = k[np.any(k != 0, axis=1)]
    sid = np.zeros(len(k), np.int32)
    sums, counts = ssf_shell_static(posA, posB, k, sid, False, 0, T, 1, 3)
    assert abs(sums[0] / counts[0]) < 5 / np.sqrt(counts[0])


def test_perfect_crystal_bragg_peaks_on_the_reciprocal_lattice(rng):
    m = 4  # m x m x m sites in a triclinic cell: the crystal's reciprocal lattice is n = m * integer
    sites = np.array(list(np.ndindex(m, m, m)), dtype=np.float64) / m
    T, N = 3, len(sites)
    pos = np.broadcast_to(sites + 0.01 * np.arange(3), (T, N, 3)).copy()
    cell = np.broadcast_to([[5.0, 0.0, 0.0], [1.7, 4.6, 0.0], [-0.9, 1.2, 5.3]], (T, 3, 3)).copy()
    rows = np.array([[4, 0, 0], [0, 4, -4], [4, -4, 8], [1, 0, 0], [2, 3, 0], [3, -1, 2], [4, 1, 0], [0, 0, 2]], np.int32)
    bragg = np.all(rows % m == 0, axis=1)
    # Static shells: one row per shell.
    sums, counts = ssf_shell_static(pos, pos, rows, np.arange(len(rows), dtype=np.int32), True, 0, T, len(rows), 2)
    per_frame = sums / T
    np.testing.assert_allclose(per_frame[bragg], N, rtol=1e-12)
    np.testing.assert_allclose(per_frame[~bragg], 0.0, atol=1e-10)
    # Variable cell: shells by |q|, each peak where q = 2 pi inv(H) n of a reciprocal-lattice vector falls.
    dk = 0.05
    sums, counts = ssf_shell_varcell(pos, pos, cell, rows, 0.0, 20.0, dk, True, 0, T, 400, 2)
    qnorm = np.linalg.norm(2 * np.pi * rows @ np.linalg.inv(cell[0]).T, axis=1)
    shells = np.floor(qnorm / dk).astype(int)
    expected = np.zeros(400)
    np.add.at(expected, shells[bragg], N * T)
    np.testing.assert_allclose(sums, expected, atol=1e-9)
    np.testing.assert_array_equal(counts, np.bincount(shells, minlength=400) * T)


# --- frames, offsets and environment in a child process ----------------------


def test_huge_frame_stride_selects_only_the_first_frame():
    # With a stride near INT64_MAX, stepping past the last frame would overflow
    # the frame index and read far outside the positions.
    out = run_child(
        """
        import numpy as np
        from halvane import structfactor_kernels as m
        rng = np.random.default_rng(5)
        pos = rng.uniform(size=(10, 3, 3))
        k = rng.integers(-2, 3, size=(9, 3)).astype(np.int32)
        cell = np.broadcast_to(np.eye(3) * 4.0, (10, 3, 3)).copy()
        sid = np.zeros(9, np.int32)
        for stride in (2**63 - 1, 2**62 + 3, 7):
            for n in (1, 4):
                s = m.ssf_shell_static(pos, pos[:, ::-1].copy(), k, sid, False, 6, 2**63 - 1, 1, n, stride)
                v = m.ssf_shell_varcell(pos, pos[:, ::-1].copy(), cell, k, 0.0, 9.0, 1.0, False, 6, 2**63 - 1, 10, n, stride)
                print(s[0].tolist(), s[1].tolist(), v[0].tolist(), v[1].tolist())
        """
    )
    rng = np.random.default_rng(5)
    pos = rng.uniform(size=(10, 3, 3))
    k = rng.integers(-2, 3, size=(9, 3)).astype(np.int32)
    cell = np.broadcast_to(np.eye(3) * 4.0, (10, 3, 3)).copy()
    posB = pos[:, ::-1].copy()
    s = ssf_static_ordered(pos, posB, k, np.zeros(9, np.int32), False, 6, 10, 1, 1, 10)
    v = ssf_varcell_ordered(pos, posB, cell, k, 0.0, 9.0, 1.0, False, 6, 10, 10, 1, 10)
    expected = f"{s[0].tolist()} {s[1].tolist()} {v[0].tolist()} {v[1].tolist()}"
    assert out.splitlines() == [expected] * 6


def test_sincos_backend_setting_changes_no_result(rng):
    code = """
        import numpy as np
        from halvane import structfactor_kernels as m
        rng = np.random.default_rng(11)
        pos = rng.uniform(size=(6, 5, 3))
        cell = np.broadcast_to(np.eye(3) * 3.0, (6, 3, 3)).copy()
        k = rng.integers(-3, 4, size=(12, 3)).astype(np.int32)
        s = m.ssf_shell_static(pos, pos[:, ::-1].copy(), k, np.arange(12, dtype=np.int32) % 4, False, 0, 6, 4, 2)
        v = m.ssf_shell_varcell(pos, pos, cell, k, 0.0, 9.0, 0.5, True, 0, 6, 20, 2)
        print([x.hex() for x in s[0].tolist()], [x.hex() for x in v[0].tolist()], v[1].tolist())
        """
    outputs = set()
    for value in (None, "scalar", "SCALAR", "vector"):
        env = {key: val for key, val in os.environ.items() if key != "HALVANE_SINCOS_BACKEND"}
        if value is not None:
            env["HALVANE_SINCOS_BACKEND"] = value
        outputs.add(run_child(code, env=env))
    assert len(outputs) == 1


# --- errors, in their order ---------------------------------------------------

T0, NA0, NB0, NK0 = 5, 3, 2, 4
POS_A = np.zeros((T0, NA0, 3))
POS_B = np.zeros((T0, NB0, 3))
K_INT = np.ones((NK0, 3), np.int32)
SHELL = np.zeros(NK0, np.int32)
CELL = np.broadcast_to(np.eye(3), (T0, 3, 3)).copy()


def static_call(posA=POS_A, posB=POS_B, k_int=K_INT, shell_id=SHELL, same=False, start=0, stop=T0, nbins=2,
                n_threads=1, frame_stride=1):
    return ssf_shell_static(posA, posB, k_int, shell_id, same, start, stop, nbins, n_threads, frame_stride)


def varcell_call(posA=POS_A, posB=POS_B, cell=CELL, k_int=K_INT, k_min=0.0, k_max=10.0, dk_shell=0.5, same=False,
                 start=0, stop=T0, nbins=2, n_threads=1, frame_stride=1):
    return ssf_shell_varcell(posA, posB, cell, k_int, k_min, k_max, dk_shell, same, start, stop, nbins, n_threads,
                             frame_stride)


# Errors both functions raise for the same arguments: (id, keyword args, type, message).
SHARED_ERROR_CASES = [
    ("posA 2D", {"posA": np.zeros((T0, 3))}, RuntimeError, "posA must have shape (T, NA, 3)."),
    ("posA last dim 2", {"posA": np.zeros((T0, NA0, 2))}, RuntimeError, "posA must have shape (T, NA, 3)."),
    ("posA int32 shape first", {"posA": np.zeros((T0, 4), np.int32)}, RuntimeError, "posA must have shape (T, NA, 3)."),
    ("posB 4D", {"posB": np.zeros((T0, NB0, 3, 1))}, RuntimeError, "posB must have shape (T, NB, 3)."),
    ("posB before k_int", {"posB": np.zeros((T0, NB0, 4)), "k_int": np.zeros((3, 2), np.int32)}, RuntimeError, "posB must have shape (T, NB, 3)."),
    ("k_int (NK, 2)", {"k_int": np.zeros((NK0, 2), np.int32)}, RuntimeError, "k_int must have shape (NK, 3)."),
    ("k_int 1D", {"k_int": np.zeros(3, np.int32)}, RuntimeError, "k_int must have shape (NK, 3)."),
    ("posA dtype int32", {"posA": POS_A.astype(np.int32)}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posA dtype float16", {"posA": POS_A.astype(np.float16)}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posA dtype longdouble", {"posA": POS_A.astype(np.longdouble)}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posA dtype complex64", {"posA": POS_A.astype(np.complex64)}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posA byte-swapped", {"posA": POS_A.astype(">f8")}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posA byte-swapped float32", {"posA": POS_A.astype(">f4"), "posB": POS_B.astype(">f4")}, RuntimeError, "posA dtype must be float32 or float64."),
    ("posB float64 for float32 posA", {"posA": POS_A.astype(np.float32)}, RuntimeError, "posB dtype must match posA dtype."),
    ("posB float32 for float64 posA", {"posB": POS_B.astype(np.float32)}, RuntimeError, "posB dtype must match posA dtype."),
    ("posB byte-swapped", {"posB": POS_B.astype(">f8")}, RuntimeError, "posB dtype must match posA dtype."),
    ("posB int64", {"posB": POS_B.astype(np.int64)}, RuntimeError, "posB dtype must match posA dtype."),
    ("k_int int64", {"k_int": K_INT.astype(np.int64)}, RuntimeError, "k_int dtype must be int32."),
    ("k_int uint32", {"k_int": K_INT.astype(np.uint32)}, RuntimeError, "k_int dtype must be int32."),
    ("k_int float32", {"k_int": K_INT.astype(np.float32)}, RuntimeError, "k_int dtype must be int32."),
    ("k_int byte-swapped", {"k_int": K_INT.astype(">i4")}, RuntimeError, "k_int dtype must be int32."),
    ("posA every second frame", {"posA": np.zeros((2 * T0, NA0, 3))[::2]}, RuntimeError, "posA must be C-contiguous (stride mismatch)."),
    ("posA every second coordinate", {"posA": np.zeros((T0, NA0, 6))[:, :, ::2]}, RuntimeError, "posA must be C-contiguous (last stride mismatch)."),
    ("posA layout before frame range", {"posA": np.zeros((2 * T0, NA0, 3))[::2], "start": 99}, RuntimeError, "posA must be C-contiguous (stride mismatch)."),
    ("posB fortran", {"posB": np.asfortranarray(POS_B)}, RuntimeError, "posB must be C-contiguous (last stride mismatch)."),
    ("k_int fortran", {"k_int": np.asfortranarray(np.ones((NK0, 3), np.int32))}, RuntimeError, "k_int must be C-contiguous (last stride mismatch)."),
    ("start = T", {"start": T0}, RuntimeError, "Invalid frame range."),
    ("stop = 0", {"stop": 0}, RuntimeError, "Invalid frame range."),
    ("stop below start", {"start": 3, "stop": 2}, RuntimeError, "Invalid frame range."),
    ("no frames", {"posA": np.zeros((0, 2, 3)), "posB": np.zeros((0, 2, 3)), "cell": np.zeros((0, 3, 3))}, RuntimeError, "Invalid frame range."),
    ("range before stride", {"start": 9, "frame_stride": 0}, RuntimeError, "Invalid frame range."),
    ("stride 0", {"frame_stride": 0}, RuntimeError, "frame_stride must be >= 1."),
    ("stride negative", {"frame_stride": -2**63}, RuntimeError, "frame_stride must be >= 1."),
    ("NA = 0", {"posA": np.zeros((T0, 0, 3))}, RuntimeError, "NA/NB must be positive."),
    ("NB = 0", {"posB": np.zeros((T0, 0, 3))}, RuntimeError, "NA/NB must be positive."),
    ("stride before atoms", {"posB": np.zeros((T0, 0, 3)), "frame_stride": 0}, RuntimeError, "frame_stride must be >= 1."),
    ("nbins 0", {"nbins": 0}, RuntimeError, "nbins must be >= 1."),
    ("nbins negative", {"nbins": -(2**31)}, RuntimeError, "nbins must be >= 1."),
]

SID_RANGE = "shell_id contains out-of-range sid; expect [0, nbins)."
STATIC_ERROR_CASES = SHARED_ERROR_CASES + [
    ("shell_id too long", {"shell_id": np.zeros(NK0 + 1, np.int32)}, RuntimeError, "shell_id must have shape (NK,) and match k_int."),
    ("shell_id 2D", {"shell_id": np.zeros((NK0, 1), np.int32)}, RuntimeError, "shell_id must have shape (NK,) and match k_int."),
    ("shell_id before frames", {"shell_id": np.zeros(1, np.int32), "posB": np.zeros((T0 + 1, NB0, 3))}, RuntimeError, "shell_id must have shape (NK,) and match k_int."),
    ("posB frames", {"posB": np.zeros((T0 + 1, NB0, 3))}, RuntimeError, "posA and posB must have same number of frames."),
    ("frames before dtype", {"posB": np.zeros((T0 - 1, NB0, 3)), "posA": POS_A.astype(np.int32)}, RuntimeError, "posA and posB must have same number of frames."),
    ("shell_id int64", {"shell_id": SHELL.astype(np.int64)}, RuntimeError, "shell_id dtype must be int32."),
    ("shell_id byte-swapped", {"shell_id": SHELL.astype(">i4")}, RuntimeError, "shell_id dtype must be int32."),
    ("shell_id strided", {"shell_id": np.zeros(2 * NK0, np.int32)[::2]}, RuntimeError, "shell_id must be C-contiguous (last stride mismatch)."),
    ("shell_id = nbins", {"shell_id": np.array([0, 1, 2, 0], np.int32), "nbins": 2}, RuntimeError, SID_RANGE),
    ("shell_id negative", {"shell_id": np.array([0, -1, 0, 0], np.int32)}, RuntimeError, SID_RANGE),
    ("shell_id before n_threads", {"shell_id": np.array([0, 0, 0, 5], np.int32), "n_threads": 0}, RuntimeError, SID_RANGE),
    ("n_threads 0", {"n_threads": 0}, ValueError, "n_threads must be >= 1"),
    ("n_threads negative", {"n_threads": -(2**63)}, ValueError, "n_threads must be >= 1"),
]

VARCELL_ERROR_CASES = SHARED_ERROR_CASES + [
    ("cell (T, 3)", {"cell": np.zeros((T0, 3))}, RuntimeError, "cell must have shape (T, 3, 3)."),
    ("cell (T, 3, 2)", {"cell": np.zeros((T0, 3, 2))}, RuntimeError, "cell must have shape (T, 3, 3)."),
    ("cell before k_int", {"cell": np.zeros((T0, 2, 3)), "k_int": np.zeros(3, np.int32)}, RuntimeError, "cell must have shape (T, 3, 3)."),
    ("one shared cell", {"cell": CELL[:1]}, RuntimeError, "posA/posB/cell must have same number of frames."),
    ("posB frames", {"posB": np.zeros((T0 + 1, NB0, 3))}, RuntimeError, "posA/posB/cell must have same number of frames."),
    ("frames before dtype", {"cell": CELL[:2].astype(np.float32)}, RuntimeError, "posA/posB/cell must have same number of frames."),
    ("cell float32", {"cell": CELL.astype(np.float32)}, RuntimeError, "cell dtype must be float64."),
    ("cell byte-swapped", {"cell": CELL.astype(">f8")}, RuntimeError, "cell dtype must be float64."),
    ("cell dtype before k_int dtype", {"cell": CELL.astype(np.int64), "k_int": K_INT.astype(np.int64)}, RuntimeError, "cell dtype must be float64."),
    ("cell rows transposed", {"cell": CELL.transpose(0, 2, 1)}, RuntimeError, "cell must be C-contiguous (last stride mismatch)."),
    ("cell before k_int layout", {"cell": np.zeros((2 * T0, 3, 3))[::2], "k_int": np.asfortranarray(K_INT)}, RuntimeError, "cell must be C-contiguous (stride mismatch)."),
    ("dk_shell 0", {"dk_shell": 0.0}, RuntimeError, "dk_shell must be > 0."),
    ("dk_shell negative", {"dk_shell": -1.0}, RuntimeError, "dk_shell must be > 0."),
    ("nbins before dk_shell", {"nbins": 0, "dk_shell": 0.0}, RuntimeError, "nbins must be >= 1."),
    ("k_min = k_max", {"k_min": 1.0, "k_max": 1.0}, RuntimeError, "Invalid k_min/k_max."),
    ("k_min negative", {"k_min": -1.0}, RuntimeError, "Invalid k_min/k_max."),
    ("k_max 0", {"k_min": 0.0, "k_max": 0.0}, RuntimeError, "Invalid k_min/k_max."),
    ("k_max negative infinity", {"k_max": -np.inf}, RuntimeError, "Invalid k_min/k_max."),
    ("dk_shell before window", {"dk_shell": -1.0, "k_min": -1.0}, RuntimeError, "dk_shell must be > 0."),
    ("window before n_threads", {"k_min": 2.0, "k_max": 1.0, "n_threads": 0}, RuntimeError, "Invalid k_min/k_max."),
    ("n_threads 0", {"n_threads": 0}, ValueError, "n_threads must be >= 1"),
    ("n_threads after NaN width", {"n_threads": -1, "dk_shell": np.nan}, ValueError, "n_threads must be >= 1"),
]


@pytest.mark.parametrize("kwargs, exc, message", [c[1:] for c in STATIC_ERROR_CASES], ids=[c[0] for c in STATIC_ERROR_CASES])
def test_static_errors_in_order(kwargs, exc, message):
    with pytest.raises(exc) as info:
        static_call(**{key: value for key, value in kwargs.items() if key != "cell"})
    assert type(info.value) is exc
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs, exc, message", [c[1:] for c in VARCELL_ERROR_CASES], ids=[c[0] for c in VARCELL_ERROR_CASES])
def test_varcell_errors_in_order(kwargs, exc, message):
    with pytest.raises(exc) as info:
        varcell_call(**kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message


@pytest.mark.parametrize("same", [True, False])
def test_posB_is_checked_even_when_same(same):
    with pytest.raises(RuntimeError, match=re.escape("posB dtype must match posA dtype.")):
        static_call(posB=POS_B.astype(np.float32), same=same)
    with pytest.raises(RuntimeError, match=re.escape("posB must be C-contiguous (last stride mismatch).")):
        varcell_call(posB=np.asfortranarray(POS_B), same=same)
