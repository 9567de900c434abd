import re

import numpy as np
import pytest

from halvane import fourpoint_kernels
from reference import (
    chi4_numpy,
    chi4_ordered,
    g4_numpy,
    s4_numpy,
    selected_atoms,
)
from trajectories import random_walk

chi4 = fourpoint_kernels.chi4
g4 = fourpoint_kernels.g4
s4 = fourpoint_kernels.s4

BOX = 10.0


def cubic_cells(T, edge=BOX):
    return np.repeat((np.eye(3) * edge)[None], T, axis=0)


def fractional(pos_unwrap, cells, atoms):
    """Fractional coordinates of the selected atoms in each frame's cell (not wrapped)."""
    inv = np.linalg.inv(cells)
    return np.ascontiguousarray(np.einsum("tni,tij->tnj", pos_unwrap[:, atoms].astype(np.float64), inv))


def trajectory(rng, T, N, dtype=np.float64, cells=None, step=0.6):
    """(pos, pos_unwrap, cell) with pos the fractional positions of all atoms."""
    pu = random_walk(rng, T, N, step=step)
    cells = cubic_cells(T) if cells is None else cells
    pu[0] = rng.uniform(0.0, 1.0, size=(N, 3)) @ cells[0]
    pu = np.cumsum(np.concatenate([pu[:1], np.diff(pu, axis=0)]), axis=0)
    pos = fractional(pu, cells, list(range(N)))
    return pos.astype(dtype), pu.astype(dtype), cells


def slices(*rows):
    return np.array(rows, dtype=np.int32).reshape(-1, 2)


def lags_of(*values):
    return np.array(values, dtype=np.int32)


# --- module frame ---------------------------------------------------------


def test_module_docstring_and_function_order():
    assert fourpoint_kernels.__doc__ == "Mobility-based four-point correlation kernels for Halvane"
    names = [n for n in vars(fourpoint_kernels) if not n.startswith("_")]
    assert names == ["chi4", "g4", "s4"]


@pytest.mark.parametrize(
    "function, signature",
    [
        (chi4, r"chi4\(pos_unwrap: object, a: .*, lags: object, n_threads: .*, t1_slices: object, "
               r"atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
        (g4, r"g4\(pos: object, pos_unwrap: object, cell: object, a: .*, r_max: .*, dr: .*, nbins: .*, "
             r"lags: object, n_threads: .*, t1_slices: object, cell_static: bool, atom_start: .* = 0, "
             r"atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
        (s4, r"s4\(pos: object, pos_unwrap: object, cell: object, q_int: object, shell_id: object, q_min: .*, "
             r"q_max: .*, dq_shell: .*, nbins: .*, a: .*, lags: object, n_threads: .*, t1_slices: object, "
             r"cell_static: bool, atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
    ],
)
def test_signatures_without_docstrings(function, signature):
    doc = function.__doc__
    assert re.fullmatch(signature, doc.strip()), doc


# --- chi4 -----------------------------------------------------------------

SLICE_PATTERNS = {
    "one row": slices((0, 9)),
    "rows of two": slices((0, 2), (2, 4), (4, 6), (6, 9)),
    "clamped, reversed, overlapping": slices((-10, 5), (7, 3), (3, 20), (4, 6), (4, 6)),
}
SELECTIONS = {
    "all": {},
    "start and count": {"atom_start": 2, "atom_count": 5},
    "indices with a repeat": {"atom_indices": np.array([7, 1, 1, 4], dtype=np.int64)},
    "int32 indices": {"atom_indices": np.array([0, 3, 8], dtype=np.int32)},
}


def atoms_of(N, selection):
    return selected_atoms(N, selection.get("atom_start", 0), selection.get("atom_count", -1),
                          selection.get("atom_indices"))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("selection", list(SELECTIONS), ids=list(SELECTIONS))
@pytest.mark.parametrize("pattern", list(SLICE_PATTERNS), ids=list(SLICE_PATTERNS))
def test_chi4_matches_references(rng, dtype, selection, pattern):
    _, pu, _ = trajectory(rng, 9, 10, dtype=dtype)
    lags, rows, sel = lags_of(0, 1, 3, 8), SLICE_PATTERNS[pattern], SELECTIONS[selection]
    got = chi4(pu, 0.7, lags, 2, rows, **sel)
    atoms = atoms_of(10, sel)
    want = chi4_ordered(pu, 0.7, lags, rows, atoms)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
    assert got[2].dtype == np.int64 and got[0].dtype == np.float64 and got[1].dtype == np.float64
    textbook = chi4_numpy(pu, 0.7, lags, rows, atoms)
    np.testing.assert_allclose(got[0], textbook[0], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(got[1], textbook[1], rtol=1e-12, atol=1e-15)
    np.testing.assert_array_equal(got[2], textbook[2])


def test_chi4_float32_equals_float64_of_widened_values(rng):
    _, pu, _ = trajectory(rng, 8, 12, dtype=np.float32)
    args = (0.6, lags_of(1, 2, 5), 3, slices((0, 4), (4, 8)))
    for a, b in zip(chi4(pu, *args), chi4(pu.astype(np.float64), *args)):
        np.testing.assert_array_equal(a, b)


def test_chi4_identical_for_every_thread_count(rng):
    _, pu, _ = trajectory(rng, 12, 15)
    rows = slices(*[(t, t + 2) for t in range(0, 12, 2)], (-3, 4))
    lags = lags_of(0, 1, 2, 5, 9)
    first = chi4(pu, 0.8, lags, 1, rows)
    for n in (-5, 0, 2, 3, 7, 64):
        for a, b in zip(first, chi4(pu, 0.8, lags, n, rows)):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize(
    "rows",
    [slices(), slices((5, 5), (7, 3), (9, 20), (-4, 0))],
    ids=["no rows", "only empty rows"],
)
def test_chi4_without_samples_is_nan(rng, rows):
    _, pu, _ = trajectory(rng, 9, 4)
    value, q_mean, samples = chi4(pu, 0.5, lags_of(0, 2), 4, rows)
    assert np.isnan(value).all() and np.isnan(q_mean).all()
    np.testing.assert_array_equal(samples, [0, 0])


def test_chi4_lag_beyond_every_processed_frame(rng):
    _, pu, _ = trajectory(rng, 10, 6)
    value, q_mean, samples = chi4(pu, 0.5, lags_of(1, 6), 1, slices((0, 5)))
    np.testing.assert_array_equal(samples, [4, 0])
    assert np.isnan(value[1]) and np.isnan(q_mean[1]) and not np.isnan(value[0])


@pytest.mark.parametrize(
    "a, expected_q",
    [(0.5, 0.0), (1e-170, 1.0)],
    ids=["lag 0 never mobile", "a*a underflows: everything mobile"],
)
def test_chi4_lag_zero(rng, a, expected_q):
    _, pu, _ = trajectory(rng, 5, 6)
    value, q_mean, samples = chi4(pu, a, lags_of(0), 1, slices((0, 5)))
    np.testing.assert_array_equal(q_mean, [expected_q])
    np.testing.assert_array_equal(value, [0.0])
    np.testing.assert_array_equal(samples, [5])


def test_chi4_nan_coordinates_are_immobile():
    pu = np.zeros((2, 4, 3))
    pu[1] += 5.0
    pu[1, 0, 2] = np.nan
    pu[0, 3, 0] = np.nan
    _, q_mean, _ = chi4(pu, 1.0, lags_of(1), 1, slices((0, 2)))
    np.testing.assert_array_equal(q_mean, [0.5])


def test_chi4_all_mobile_and_none_mobile(rng):
    _, pu, _ = trajectory(rng, 6, 5)
    for a, q in [(1e-9, 1.0), (1e9, 0.0)]:
        value, q_mean, _ = chi4(pu, a, lags_of(1, 3), 2, slices((0, 6)))
        np.testing.assert_array_equal(q_mean, [q, q])
        np.testing.assert_array_equal(value, [0.0, 0.0])


# --- g4 -------------------------------------------------------------------

SHEARED = np.array([[10.0, 0.0, 0.0], [4.0, 9.0, 0.0], [2.0, 3.0, 9.0]])  # r_in 4.27, rho_WS 4.85


def breathing_cells(T, base=SHEARED):
    return np.stack([base * (1.0 + 0.01 * t) for t in range(T)])


CELLS = {
    "cubic static": (lambda T: cubic_cells(1), True),
    "sheared static (scan)": (lambda T: SHEARED[None].copy(), True),
    "sheared varying": (breathing_cells, False),
}


def g4_case(rng, T, N, cell_kind, dtype=np.float64, step=0.6):
    make, static = CELLS[cell_kind]
    cells = make(T)
    per_frame = np.repeat(cells, T, axis=0) if static else cells
    pos, pu, _ = trajectory(rng, T, N, dtype=dtype, cells=per_frame, step=step)
    return pos, pu, cells, static


def assert_g4_matches(got, want):
    g, ideal, counts, samples, q_mean, q_var = got
    assert [x.dtype for x in got] == [np.float64, np.float64, np.int64, np.int64, np.float64, np.float64]
    np.testing.assert_array_equal(counts, want[2])
    np.testing.assert_array_equal(samples, want[3])
    np.testing.assert_allclose(g, want[0], rtol=1e-12, atol=1e-9)
    np.testing.assert_allclose(ideal, want[1], rtol=1e-12)
    np.testing.assert_allclose(q_mean, want[4], rtol=1e-14)
    np.testing.assert_allclose(q_var, want[5], rtol=1e-14)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("cell_kind", list(CELLS))
def test_g4_matches_pair_loop_reference(rng, cell_kind, dtype):
    pos, pu, cells, static = g4_case(rng, 7, 40, cell_kind, dtype)
    lags, rows = lags_of(0, 1, 3), slices((0, 3), (3, 7), (-2, 5))
    got = g4(pos, pu, cells, 0.9, 4.6, 0.5, 8, lags, 2, rows, static)
    want = g4_numpy(pos, pu, cells, 0.9, 4.6, 0.5, 8, lags, rows, list(range(40)), static)
    assert want[2].sum() > 0 and 0.0 < want[4][1] < 1.0
    assert_g4_matches(got, want)


@pytest.mark.parametrize("selection", list(SELECTIONS)[1:], ids=list(SELECTIONS)[1:])
def test_g4_atom_selection(rng, selection):
    sel = SELECTIONS[selection]
    atoms = atoms_of(10, sel)
    _, pu, _ = trajectory(rng, 5, 10)
    pos = fractional(pu, cubic_cells(5), atoms)
    cell = cubic_cells(1)
    got = g4(pos, pu, cell, 0.7, 4.0, 1.0, 4, lags_of(1, 2), 1, slices((0, 5)), True, **sel)
    assert_g4_matches(got, g4_numpy(pos, pu, cell, 0.7, 4.0, 1.0, 4, lags_of(1, 2), slices((0, 5)), atoms, True))


def test_g4_float32_equals_float64_of_widened_values(rng):
    pos, pu, cells, _ = g4_case(rng, 6, 30, "sheared varying", np.float32)
    args = (0.8, 4.5, 0.3, 15, lags_of(0, 2, 4), 3, slices((0, 3), (3, 6)), False)
    for a, b in zip(g4(pos, pu, cells, *args), g4(pos.astype(np.float64), pu.astype(np.float64), cells, *args)):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("cell_kind", ["cubic static", "sheared varying"])
def test_g4_identical_for_every_thread_count(rng, cell_kind):
    pos, pu, cells, static = g4_case(rng, 10, 50, cell_kind)
    rows = slices(*[(t, t + 3) for t in range(0, 10, 3)], (2, 9))
    args = (0.8, 4.5, 0.25, 18, lags_of(0, 1, 4, 7), None, rows, static)
    first = g4(pos, pu, cells, *args[:5], 1, *args[6:])
    for n in (0, 2, 3, 64):
        for a, b in zip(first, g4(pos, pu, cells, *args[:5], n, *args[6:])):
            np.testing.assert_array_equal(a, b)


def two_atoms(x0, x1, mobile=True):
    pos = np.zeros((2, 2, 3))
    pos[:, 0, 0], pos[:, 1, 0] = x0, x1
    pos[:, :, 1:] = 0.5
    pu = pos * BOX
    if mobile:
        pu[1] += 3.0
    return pos, pu


def test_g4_minimum_image_pair_across_the_boundary():
    pos, pu = two_atoms(0.05, 0.95)
    G, ideal, counts, samples, q_mean, q_var = g4(pos, pu, cubic_cells(1), 1.0, 2.5, 0.5, 5, lags_of(1), 1,
                                                  slices((0, 2)), True)
    np.testing.assert_array_equal(counts, [[0, 0, 1, 0, 0]])
    np.testing.assert_array_equal(samples, [1])
    np.testing.assert_array_equal(q_mean, [1.0])
    np.testing.assert_array_equal(q_var, [0.0])
    # ww = 1, w = 2, one pair: 1 - 2 + 1 = 0 with Q = 1.
    np.testing.assert_array_equal(G, np.zeros((1, 5)))
    shells = 4.0 / 3.0 * np.pi * ((np.arange(1, 6) * 0.5) ** 3 - (np.arange(5) * 0.5) ** 3)
    np.testing.assert_allclose(ideal, [2 * 1 / (2 * 1000.0) * shells], rtol=1e-15)


@pytest.mark.parametrize(
    "x1, r_max, dr, nbins, expected",
    [
        (0.05, 2.5, 0.5, 5, [1, 0, 0, 0, 0]),      # same position: bin 0
        (0.30, 2.5, 0.5, 5, [0, 0, 0, 0, 0]),      # d = 2.5 = r_max exactly: not counted
        (0.25, 2.5, 0.5, 3, [0, 0, 0]),            # d = 2.0 beyond nbins * dr: dropped
        (0.25, 2.5, 0.5, 5, [0, 0, 0, 0, 1]),
    ],
    ids=["same position", "d equals r_max", "beyond nbins*dr", "last bin"],
)
def test_g4_bin_edges(x1, r_max, dr, nbins, expected):
    pos, pu = two_atoms(0.05, x1)
    counts = g4(pos, pu, cubic_cells(1), 1.0, r_max, dr, nbins, lags_of(1), 1, slices((0, 2)), True)[2]
    np.testing.assert_array_equal(counts, [expected])


def test_g4_single_atom_and_missing_samples(rng):
    pos, pu, _ = trajectory(rng, 4, 1)
    G, ideal, counts, samples, q_mean, q_var = g4(pos, pu, cubic_cells(1), 0.5, 3.0, 0.5, 6, lags_of(1, 3), 1,
                                                  slices((0, 2)), True)
    np.testing.assert_array_equal(samples, [1, 0])
    np.testing.assert_array_equal(G, np.zeros((2, 6)))
    np.testing.assert_array_equal(ideal, np.zeros((2, 6)))
    np.testing.assert_array_equal(counts, np.zeros((2, 6)))
    assert not np.isnan(q_mean[0]) and np.isnan(q_mean[1]) and np.isnan(q_var[1])


def test_g4_all_mobile_gives_zero(rng):
    pos, pu, cells, static = g4_case(rng, 5, 30, "cubic static")
    G, _, counts, _, q_mean, _ = g4(pos, pu, cells, 1e-9, 4.0, 0.5, 8, lags_of(1, 2), 2, slices((0, 5)), static)
    assert counts.sum() > 0
    np.testing.assert_array_equal(q_mean, [1.0, 1.0])
    np.testing.assert_array_equal(G, np.zeros_like(G))


def test_g4_nan_dr_counts_nothing(rng):
    pos, pu, cells, static = g4_case(rng, 4, 10, "cubic static")
    G, ideal, counts, samples, _, _ = g4(pos, pu, cells, 0.5, 4.0, np.nan, 4, lags_of(1), 1, slices((0, 4)), True)
    np.testing.assert_array_equal(counts, np.zeros((1, 4)))
    assert np.isnan(ideal).all()
    np.testing.assert_array_equal(samples, [3])


def test_g4_varying_cell_singular_only_where_never_an_earlier_frame(rng):
    pos, pu, cells, _ = g4_case(rng, 4, 10, "sheared varying")
    cells[3] = 0.0  # frame 3 is only ever a later frame below
    out = g4(pos, pu, cells, 0.5, 4.0, 0.5, 8, lags_of(1), 1, slices((0, 4)), False)
    np.testing.assert_array_equal(out[3], [3])
