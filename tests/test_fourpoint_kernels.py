import numpy as np
import pytest

from halvane import fourpoint_kernels
from reference_common import selected_atoms
from reference_fourpoint import chi4_numpy, chi4_ordered, g4_numpy, s4_numpy, s4_static_ordered
from fourpoint_inputs import (
    BOX,
    CELLS,
    breathing_cells,
    fractional,
    g4_case,
    lags_of,
    nonzero_wave_indices,
    slices,
    static_shells,
    trajectory,
)
from trajectories import cubic_cells, misaligned

chi4 = fourpoint_kernels.chi4
g4 = fourpoint_kernels.g4
s4 = fourpoint_kernels.s4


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
    G, ideal, counts, samples, q_mean, q_var = g4(pos, pu, cubic_cells(1, BOX), 1.0, 2.5, 0.5, 5, lags_of(1), 1,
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
    counts = g4(pos, pu, cubic_cells(1, BOX), 1.0, r_max, dr, nbins, lags_of(1), 1, slices((0, 2)), True)[2]
    np.testing.assert_array_equal(counts, [expected])


@pytest.mark.parametrize("edge", [1e7, 1e9])
def test_g4_huge_cell_keeps_the_grid_capped(edge):
    # About edge / r_max grid cells per axis before the cap: their product is beyond 64 bits.
    pos = np.full((2, 2, 3), 0.5)
    pos[:, 1, 0] += 1.25 / edge
    pu = pos * edge
    pu[1] += 3.0
    cell = np.eye(3)[None] * edge
    counts = g4(pos, pu, cell, 1.0, 1.5, 0.5, 3, lags_of(1), 1, slices((0, 2)), True)[2]
    want = g4_numpy(pos, pu, cell, 1.0, 1.5, 0.5, 3, lags_of(1), slices((0, 2)), [0, 1], True)[2]
    np.testing.assert_array_equal(want, [[0, 0, 1]])
    np.testing.assert_array_equal(counts, want)


def test_g4_single_atom_and_missing_samples(rng):
    pos, pu, _ = trajectory(rng, 4, 1)
    G, ideal, counts, samples, q_mean, q_var = g4(pos, pu, cubic_cells(1, BOX), 0.5, 3.0, 0.5, 6, lags_of(1, 3), 1,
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


# --- s4 -------------------------------------------------------------------


def assert_s4_matches(got, want, atol=1e-9):
    S, q_count, samples, q_mean = got
    assert [x.dtype for x in got] == [np.float64, np.int64, np.int64, np.float64]
    np.testing.assert_array_equal(q_count, want[1])
    np.testing.assert_array_equal(samples, want[2])
    np.testing.assert_allclose(q_mean, want[3], rtol=1e-14)
    np.testing.assert_array_equal(np.isnan(S), np.isnan(want[0]))
    np.testing.assert_allclose(S, want[0], rtol=1e-9, atol=atol)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("pattern", list(SLICE_PATTERNS), ids=list(SLICE_PATTERNS))
def test_s4_static_cell_matches_references(rng, pattern, dtype):
    pos, pu, _ = trajectory(rng, 9, 12, dtype=dtype)
    q_int = nonzero_wave_indices(rng, 19)
    shell_id, nbins = static_shells(q_int)
    lags, rows = lags_of(0, 1, 3, 8), SLICE_PATTERNS[pattern]
    got = s4(pos, pu, cubic_cells(1, BOX), q_int, shell_id, 0.0, 1.0, 1.0, nbins, 0.7, lags, 2, rows, True)
    atoms = list(range(12))
    want = s4_numpy(pos, pu, cubic_cells(1, BOX), q_int, shell_id, 0, 1, 1, nbins, 0.7, lags, rows, atoms, True)
    assert_s4_matches(got, want)
    ordered = s4_static_ordered(pos, pu, q_int, shell_id, nbins, 0.7, lags, rows, atoms)
    for g, w in zip(got, ordered):
        np.testing.assert_array_equal(g, w)


def test_s4_static_cell_with_more_lags_than_one_pass_serves(rng):
    # Lags sharing an earlier frame are served together in groups: eleven lags
    # span two groups, and rows that start late leave some lags of a group out.
    pos, pu, _ = trajectory(rng, 14, 9)
    q_int = nonzero_wave_indices(rng, 11)
    shell_id, nbins = static_shells(q_int)
    lags, rows = lags_of(*range(11)), slices((0, 14), (3, 9), (5, 20))
    got = s4(pos, pu, cubic_cells(1, BOX), q_int, shell_id, 0.0, 1.0, 1.0, nbins, 0.7, lags, 2, rows, True)
    ordered = s4_static_ordered(pos, pu, q_int, shell_id, nbins, 0.7, lags, rows, list(range(9)))
    for g, w in zip(got, ordered):
        np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_s4_varying_cell_matches_reference(rng, dtype):
    T, N = 7, 15
    cells = breathing_cells(T)
    pos, pu, _ = trajectory(rng, T, N, dtype=dtype, cells=cells)
    q_int = nonzero_wave_indices(rng, 30)
    lags, rows = lags_of(0, 1, 2, 5), slices((0, 4), (4, 7), (2, 5))
    args = (0.3, 2.2, 0.4, 6, 0.7, lags)
    got = s4(pos, pu, cells, q_int, None, *args, 3, rows, False)
    want = s4_numpy(pos, pu, cells, q_int, None, *args, rows, list(range(N)), False)
    assert want[1].sum() > 0 and (want[1] == 0).any()
    assert_s4_matches(got, want)


def g4_selection_case(rng, sel, atoms):
    """(result, reference, comparison) of g4 on a selection of 10 atoms."""
    _, pu, _ = trajectory(rng, 5, 10)
    pos = fractional(pu, cubic_cells(5, BOX), atoms)
    cell = cubic_cells(1, BOX)
    got = g4(pos, pu, cell, 0.7, 4.0, 1.0, 4, lags_of(1, 2), 1, slices((0, 5)), True, **sel)
    return got, g4_numpy(pos, pu, cell, 0.7, 4.0, 1.0, 4, lags_of(1, 2), slices((0, 5)), atoms, True), assert_g4_matches


def s4_selection_case(rng, sel, atoms):
    _, pu, _ = trajectory(rng, 6, 10)
    pos = fractional(pu, cubic_cells(6, BOX), atoms)
    q_int = nonzero_wave_indices(rng, 9)
    shell_id, nbins = static_shells(q_int)
    args = (cubic_cells(1, BOX), q_int, shell_id, 0.0, 1.0, 1.0, nbins, 0.6, lags_of(1, 2))
    got = s4(pos, pu, *args, 1, slices((0, 6)), True, **sel)
    return got, s4_numpy(pos, pu, *args, slices((0, 6)), atoms, True), assert_s4_matches


@pytest.mark.parametrize("selection", list(SELECTIONS)[1:], ids=list(SELECTIONS)[1:])
@pytest.mark.parametrize("make_case", [g4_selection_case, s4_selection_case], ids=["g4", "s4"])
def test_atom_selection(rng, make_case, selection):
    sel = SELECTIONS[selection]
    atoms = atoms_of(10, sel)
    got, want, assert_matches = make_case(rng, sel, atoms)
    assert_matches(got, want)


def test_s4_at_q_zero_is_chi4(rng):
    pos, pu, _ = trajectory(rng, 10, 20)
    lags, rows = lags_of(1, 2, 4), slices((0, 5), (5, 10))
    S, q_count, samples, q_mean = s4(pos, pu, cubic_cells(1, BOX), np.zeros((1, 3), np.int32), np.zeros(1, np.int32),
                                     0.0, 1.0, 1.0, 1, 0.8, lags, 2, rows, True)
    value, chi_q_mean, chi_samples = chi4(pu, 0.8, lags, 2, rows)
    assert (value > 0).all()
    np.testing.assert_allclose(S[:, 0], value, rtol=1e-12)
    np.testing.assert_array_equal(samples, chi_samples)
    np.testing.assert_array_equal(q_count[:, 0], chi_samples)
    np.testing.assert_allclose(q_mean, chi_q_mean, rtol=1e-15)


@pytest.mark.parametrize("static", [True, False], ids=["static", "varying"])
@pytest.mark.parametrize("a, exact", [(1e-9, False), (1e9, True)], ids=["all mobile", "none mobile"])
def test_s4_mobility_limits(rng, static, a, exact):
    T = 6
    cells = cubic_cells(1, BOX) if static else breathing_cells(T, np.eye(3) * BOX)
    pos, pu, _ = trajectory(rng, T, 12, cells=np.repeat(cells, T, axis=0) if static else cells)
    q_int = nonzero_wave_indices(rng, 12)
    shell_id, nbins = static_shells(q_int)
    S, q_count, _, q_mean = s4(pos, pu, cells, q_int, shell_id, 0.1, 2.5, 1.0, nbins, a, lags_of(1, 3), 2,
                               slices((0, T)), static)
    np.testing.assert_array_equal(q_mean, [0.0, 0.0] if exact else [1.0, 1.0])
    filled = q_count > 0
    assert filled.any()
    if exact:
        np.testing.assert_array_equal(S[filled], 0.0)
    else:
        np.testing.assert_allclose(S[filled], 0.0, atol=1e-12)


def test_s4_empty_shell_and_lag_without_samples(rng):
    pos, pu, _ = trajectory(rng, 5, 6)
    q_int = np.array([[1, 0, 0], [0, 1, 0], [1, 1, 0]], np.int32)
    S, q_count, samples, q_mean = s4(pos, pu, cubic_cells(1, BOX), q_int, np.array([0, 0, 2], np.int32), 0.0, 1.0, 1.0,
                                     3, 0.5, lags_of(1, 4), 1, slices((0, 3)), True)
    np.testing.assert_array_equal(samples, [2, 0])
    np.testing.assert_array_equal(q_count, [[4, 0, 2], [0, 0, 0]])
    assert np.isnan(S[:, 1]).all() and np.isnan(S[1]).all() and not np.isnan(S[0, [0, 2]]).any()
    assert np.isnan(q_mean[1])


def test_s4_static_ignores_the_window(rng):
    pos, pu, _ = trajectory(rng, 5, 8)
    q_int = nonzero_wave_indices(rng, 6)
    shell_id, nbins = static_shells(q_int)
    outs = [s4(pos, pu, cubic_cells(1, BOX), q_int, shell_id, q_min, 1.0, 1.0, nbins, 0.5, lags_of(1), 1,
               slices((0, 5)), True) for q_min in (0.0, np.nan, 50.0)]
    for other in outs[1:]:
        for a, b in zip(outs[0], other):
            np.testing.assert_array_equal(a, b)


def test_s4_varying_never_keeps_q_zero_and_ignores_shell_id(rng):
    T = 4
    cells = breathing_cells(T, np.eye(3) * BOX)
    pos, pu, _ = trajectory(rng, T, 5, cells=cells)
    q_int = np.zeros((3, 3), np.int32)
    S, q_count, samples, _ = s4(pos, pu, cells, q_int, "not an array", -1.0, 5.0, 1.0, 2, 0.5, lags_of(1), 1,
                                slices((0, T)), False)
    np.testing.assert_array_equal(samples, [3])
    np.testing.assert_array_equal(q_count, [[0, 0]])
    assert np.isnan(S).all()


@pytest.mark.parametrize("q_max, dq_shell", [(np.nan, 1.0), (5.0, np.nan)], ids=["NaN q_max", "NaN dq_shell"])
def test_s4_varying_nan_window_keeps_nothing(rng, q_max, dq_shell):
    T = 4
    cells = breathing_cells(T, np.eye(3) * BOX)
    pos, pu, _ = trajectory(rng, T, 5, cells=cells)
    S, q_count, _, _ = s4(pos, pu, cells, nonzero_wave_indices(rng, 5), None, 0.0, q_max, dq_shell, 3, 0.5, lags_of(1), 1,
                          slices((0, T)), False)
    np.testing.assert_array_equal(q_count, np.zeros((1, 3)))
    assert np.isnan(S).all()


# --- argument errors, in the order the checks run ---------------------------

T_E, N_E = 4, 3
F64 = np.zeros((T_E, N_E, 3))
CELL1 = cubic_cells(1, BOX)
CELLS_T = cubic_cells(T_E, BOX)
NOT_ND = "{} must be a NumPy ndarray/memmap; implicit array conversion is not allowed."
CHI4_BASE = dict(pos_unwrap=F64, a=0.5, lags=lags_of(0, 1), n_threads=1, t1_slices=slices((0, T_E)))
G4_BASE = dict(pos=F64, pos_unwrap=F64, cell=CELL1, a=0.5, r_max=2.0, dr=0.5, nbins=4, lags=lags_of(0, 1),
               n_threads=1, t1_slices=slices((0, T_E)), cell_static=True)
S4_BASE = dict(pos=F64, pos_unwrap=F64, cell=CELL1, q_int=np.array([[1, 0, 0]], np.int32),
               shell_id=np.zeros(1, np.int32), q_min=0.0, q_max=1.0, dq_shell=0.5, nbins=2, a=0.5,
               lags=lags_of(0, 1), n_threads=1, t1_slices=slices((0, T_E)), cell_static=True)


def transposed32(shape):
    return np.zeros(shape[::-1], np.float32).T


def strided(shape):
    return np.zeros(shape[:-1] + (2 * shape[-1],))[..., ::2]


CHI4_ERRORS = [
    ("pos_unwrap list", dict(pos_unwrap=F64.tolist()), NOT_ND.format("pos_unwrap")),
    ("pos_unwrap int32", dict(pos_unwrap=F64.astype(np.int32), t1_slices=[]), "pos_unwrap dtype must be float32 or float64"),
    ("pos_unwrap byte-swapped", dict(pos_unwrap=F64.astype(">f8")), "pos_unwrap dtype must be float32 or float64"),
    # numpy exports a view not aligned for its type with the format "=d" / "=i":
    # refused by the dtype test, never read.
    ("pos_unwrap misaligned", dict(pos_unwrap=misaligned(F64)), "pos_unwrap dtype must be float32 or float64"),
    ("t1_slices misaligned", dict(t1_slices=misaligned(slices((0, T_E)))), "t1_slices dtype must be int32."),
    ("lags misaligned", dict(lags=misaligned(lags_of(0, 1))), "lags dtype must be int32."),
    ("t1_slices before lags", dict(t1_slices=[[0, 1]], lags=[0]), NOT_ND.format("t1_slices")),
    ("t1_slices int64", dict(t1_slices=np.zeros((1, 2), np.int64)), "t1_slices dtype must be int32."),
    ("lags list", dict(lags=[0, 1]), NOT_ND.format("lags")),
    ("lags int64", dict(lags=np.arange(2)), "lags dtype must be int32."),
    ("pos_unwrap transposed float32", dict(pos_unwrap=transposed32((T_E, N_E, 3)), a=-1.0),
     "pos_unwrap must be C-contiguous (last stride mismatch)."),
    ("pos_unwrap strided atoms", dict(pos_unwrap=F64[:, ::2]), "pos_unwrap must be C-contiguous (stride mismatch)."),
    ("a zero before shapes", dict(a=0.0, pos_unwrap=np.zeros((T_E, N_E, 2))), "a must be a finite positive float"),
    ("a negative", dict(a=-1.0), "a must be a finite positive float"),
    ("a NaN", dict(a=np.nan), "a must be a finite positive float"),
    ("a infinite", dict(a=np.inf), "a must be a finite positive float"),
    ("pos_unwrap last dim 2", dict(pos_unwrap=np.zeros((T_E, N_E, 2)), lags=np.zeros((1, 1), np.int32)),
     "pos_unwrap must be (T,N,3)"),
    ("pos_unwrap 2D", dict(pos_unwrap=np.zeros((T_E, 3))), "pos_unwrap must be (T,N,3)"),
    ("lags 2D", dict(lags=np.zeros((1, 1), np.int32), t1_slices=np.zeros(2, np.int32)), "lags must be (K,)"),
    ("t1_slices 1D", dict(t1_slices=np.zeros(2, np.int32)), "t1_slices must be (S,2)"),
    ("t1_slices (S,3)", dict(t1_slices=np.zeros((1, 3), np.int32)), "t1_slices must be (S,2)"),
    ("no atoms", dict(pos_unwrap=np.zeros((T_E, 0, 3))), "pos has empty atom dimension"),
    ("selection before empty input", dict(atom_start=5, lags=lags_of()), "atom_start/atom_count out of range"),
    ("no frames", dict(pos_unwrap=np.zeros((0, N_E, 3))), "empty input"),
    ("no lags", dict(lags=lags_of()), "empty input"),
    ("indices out of range", dict(atom_indices=np.array([N_E], np.int64)), "atom_indices out of range"),
    ("lag = T", dict(lags=lags_of(0, T_E)), "lags must satisfy 0 <= lag < T"),
    ("lags repeated", dict(lags=lags_of(1, 1)), "lags must be strictly increasing"),
]

SHARED_POSITION_ERRORS = [
    ("pos list", dict(pos=F64.tolist(), pos_unwrap=None), NOT_ND.format("pos")),
    ("pos_unwrap None", dict(pos_unwrap=None), NOT_ND.format("pos_unwrap")),
    ("pos int32", dict(pos=F64.astype(np.int32)), "pos dtype must be float32 or float64"),
    ("pos misaligned", dict(pos=misaligned(F64)), "pos dtype must be float32 or float64"),
    ("pos_unwrap misaligned", dict(pos_unwrap=misaligned(F64)), "pos_unwrap dtype must be float64."),
    ("cell misaligned", dict(cell=misaligned(CELL1)), "cell dtype must be float64."),
    ("pos float32, pos_unwrap float64", dict(pos=F64.astype(np.float32)), "pos_unwrap dtype must be float32."),
    ("pos float64, pos_unwrap float32", dict(pos_unwrap=F64.astype(np.float32)), "pos_unwrap dtype must be float64."),
    ("pos_unwrap strided before t1_slices", dict(pos_unwrap=strided((T_E, N_E, 3)), t1_slices=[[0, 1]]),
     "pos_unwrap must be C-contiguous (last stride mismatch)."),
    ("pos_unwrap atom slice", dict(pos_unwrap=np.zeros((T_E, 2 * N_E, 3))[:, ::2]),
     "pos_unwrap must be C-contiguous (stride mismatch)."),
    ("t1_slices list", dict(t1_slices=[[0, 1]], lags=[0]), NOT_ND.format("t1_slices")),
    ("lags int64", dict(lags=np.arange(2)), "lags dtype must be int32."),
    ("cell float32", dict(cell=CELL1.astype(np.float32)), "cell dtype must be float64."),
    ("cell list", dict(cell=CELL1.tolist()), NOT_ND.format("cell")),
    ("pos layout tested last", dict(pos=strided((T_E, N_E, 3)), lags=np.arange(2)), "lags dtype must be int32."),
    ("pos strided", dict(pos=strided((T_E, N_E, 3))), "pos must be C-contiguous (last stride mismatch)."),
    ("a before shapes", dict(a=np.nan, pos=np.zeros((T_E, N_E, 2))), "a must be a finite positive float"),
    ("a infinite", dict(a=np.inf), "a must be a finite positive float"),
]


def shape_errors(function):
    """The shape, size and selection checks g4 and s4 share (after their positivity test)."""
    return [
        ("pos (T,N,2)", dict(pos=np.zeros((T_E, N_E, 2)), pos_unwrap=np.zeros((T_E, 3))), "pos must be (T,N,3)"),
        ("pos_unwrap 2D", dict(pos_unwrap=np.zeros((T_E, 3)), cell=np.zeros((3, 3))), "pos_unwrap must be (T,N_all,3)"),
        ("cell (3,3)", dict(cell=np.zeros((3, 3))), "cell must be (*,3,3)"),
        ("cell (1,3,2)", dict(cell=np.zeros((1, 3, 2))), "cell must be (*,3,3)"),
        ("lags 2D", dict(lags=np.zeros((1, 1), np.int32), t1_slices=np.zeros(2, np.int32)), "lags must be (K,)"),
        ("t1_slices (S,3)", dict(t1_slices=np.zeros((1, 3), np.int32)), "t1_slices must be (S,2)"),
        ("pos_unwrap frames", dict(pos_unwrap=np.zeros((T_E + 1, N_E, 3)), lags=lags_of()), "frame length mismatch"),
        ("no frames", dict(pos=np.zeros((0, N_E, 3)), pos_unwrap=np.zeros((0, N_E, 3))), "empty input"),
        ("no lags before selection", dict(lags=lags_of(), atom_start=9), "empty input"),
        ("pos_unwrap without atoms", dict(pos_unwrap=np.zeros((T_E, 0, 3))), "pos has empty atom dimension"),
        ("selection out of range", dict(atom_start=1, atom_count=N_E), "atom_start/atom_count out of range"),
        ("pos atoms differ from selection", dict(atom_count=2, cell=CELLS_T),
         "pos atom count must match selected pos_unwrap atom count"),
        ("static with T cells", dict(cell=CELLS_T, lags=lags_of(1, 1)), "cell_static requires cell.shape(0) == 1"),
        ("static with no cell", dict(cell=np.zeros((0, 3, 3))), "cell_static requires cell.shape(0) == 1"),
        ("varying with one cell", dict(cell_static=False), "frame length mismatch"),
        ("lags repeated", dict(lags=lags_of(1, 1)), "lags must be strictly increasing"),
        ("lag = T", dict(lags=lags_of(T_E)), "lags must satisfy 0 <= lag < T"),
    ]


G4_ERRORS = SHARED_POSITION_ERRORS + [
    ("nbins 0 before shapes", dict(nbins=0, pos=np.zeros((T_E, N_E, 2))), "nbins, dr and r_max must be positive"),
    ("dr negative", dict(dr=-0.5), "nbins, dr and r_max must be positive"),
    ("r_max 0", dict(r_max=0.0), "nbins, dr and r_max must be positive"),
] + shape_errors(g4)

S4_ERRORS = SHARED_POSITION_ERRORS + [
    ("q_int list", dict(q_int=[[1, 0, 0]]), NOT_ND.format("q_int")),
    ("q_int int64 before cell", dict(q_int=np.ones((1, 3), np.int64), cell=None), "q_int dtype must be int32."),
    ("q_int misaligned", dict(q_int=misaligned(np.ones((1, 3), np.int32))), "q_int dtype must be int32."),
    ("nbins 0 before shapes", dict(nbins=0, pos=np.zeros((T_E, N_E, 2))), "nbins, dq_shell and q_max must be positive"),
    ("dq_shell 0", dict(dq_shell=0.0), "nbins, dq_shell and q_max must be positive"),
    ("q_max negative", dict(q_max=-1.0), "nbins, dq_shell and q_max must be positive"),
    ("q_int (NQ,2) before lags", dict(q_int=np.zeros((1, 2), np.int32), lags=np.zeros((1, 1), np.int32)),
     "q_int must be (NQ,3)"),
    ("no wave vectors", dict(q_int=np.zeros((0, 3), np.int32)), "empty input"),
] + shape_errors(s4) + [
    ("shell_id None", dict(shell_id=None), "shell_id must be provided when cell_static=True"),
    ("shell_id list", dict(shell_id=[0]), NOT_ND.format("shell_id")),
    ("shell_id int64", dict(shell_id=np.zeros(1, np.int64)), "shell_id dtype must be int32."),
    ("shell_id misaligned", dict(shell_id=misaligned(np.zeros(1, np.int32))), "shell_id dtype must be int32."),
    ("shell_id 2D", dict(shell_id=np.zeros((1, 1), np.int32)), "shell_id must be (NQ,) and match q_int"),
    ("shell_id length", dict(shell_id=np.zeros(2, np.int32)), "shell_id must be (NQ,) and match q_int"),
    ("shell_id out of range", dict(shell_id=np.array([2], np.int32)), "shell_id contains out-of-range values"),
    ("shell_id negative", dict(shell_id=np.array([-1], np.int32)), "shell_id contains out-of-range values"),
]


def error_table(cases):
    return pytest.mark.parametrize("overrides, message", [c[1:] for c in cases], ids=[c[0] for c in cases])


@error_table(CHI4_ERRORS)
def test_chi4_argument_errors(overrides, message):
    with pytest.raises(ValueError) as info:
        chi4(**{**CHI4_BASE, **overrides})
    assert str(info.value) == message


@error_table(G4_ERRORS)
def test_g4_argument_errors(overrides, message):
    with pytest.raises(ValueError) as info:
        g4(**{**G4_BASE, **overrides})
    assert str(info.value) == message


@error_table(S4_ERRORS)
def test_s4_argument_errors(overrides, message):
    with pytest.raises(ValueError) as info:
        s4(**{**S4_BASE, **overrides})
    assert str(info.value) == message


@pytest.mark.parametrize(
    "function, base, overrides",
    [
        (chi4, CHI4_BASE, dict(n_threads=2**31)),
        (chi4, CHI4_BASE, dict(n_threads=1.0)),
        (g4, G4_BASE, dict(nbins=2**31)),
        (g4, G4_BASE, dict(n_threads=-(2**31) - 1)),
        (s4, S4_BASE, dict(nbins=4.0)),
        (s4, S4_BASE, dict(cell_static="yes")),
    ],
)
def test_unconvertible_arguments_raise_type_error(function, base, overrides):
    with pytest.raises(TypeError):
        function(**{**base, **overrides})


def test_s4_shell_id_is_required_positionally():
    args = [v for k, v in S4_BASE.items() if k != "shell_id"]
    with pytest.raises(TypeError):
        s4(*args)


# --- cell and geometry errors ------------------------------------------------

EQUAL_ROWS = np.array([[[10.0, 0, 0], [10.0, 0, 0], [0, 0, 10.0]]])


@pytest.mark.parametrize(
    "overrides, error, message",
    [
        (dict(r_max=6.0), ValueError,
         "G4 requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6."),
        (dict(r_max=np.nan), ValueError, "r_max must be a finite positive float"),
        (dict(r_max=np.inf), ValueError, "r_max must be a finite positive float"),
        (dict(cell=EQUAL_ROWS), RuntimeError, "metric3: non-positive determinant"),
    ],
    ids=["r_max above rho_WS", "NaN r_max", "infinite r_max", "two equal rows"],
)
def test_g4_static_geometry_errors(overrides, error, message):
    with pytest.raises(error) as info:
        g4(**{**G4_BASE, "t1_slices": slices(), **overrides})
    assert type(info.value) is error and str(info.value) == message


@pytest.mark.parametrize(
    "bad_frame, rows, overrides, error, message",
    [
        (1, slices((2, 3)), {}, RuntimeError, "metric3: non-positive determinant"),
        (None, slices((0, 4)), dict(r_max=6.0), ValueError,
         "G4 requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6."),
        (2, slices((0, 2), (2, 4)), {}, RuntimeError, "metric3: non-positive determinant"),
    ],
    ids=["earlier frame of a later row", "every frame, r_max too large", "raised after other rows"],
)
def test_g4_varying_geometry_errors_leave_the_workers(bad_frame, rows, overrides, error, message):
    cells = cubic_cells(T_E, BOX)
    if bad_frame is not None:
        cells[bad_frame] = EQUAL_ROWS[0]
    with pytest.raises(error) as info:
        g4(**{**G4_BASE, "cell": cells, "cell_static": False, "t1_slices": rows, "n_threads": 2,
              "lags": lags_of(1), **overrides})
    assert str(info.value) == message


def test_g4_varying_cell_first_failure_in_t1_order():
    """Frame 1 (rho_WS refusal) is an earlier frame before frame 0 (equal rows)
    when t1 walks forward with lags (1, 3): t1 = 2 pairs with t0 = 1 first."""
    cells = cubic_cells(T_E, BOX)
    cells[1] = np.eye(3) * 5.0
    cells[0] = EQUAL_ROWS[0]
    with pytest.raises(ValueError) as info:
        g4(**{**G4_BASE, "cell": cells, "cell_static": False, "t1_slices": slices((2, 4)), "lags": lags_of(1, 3),
              "r_max": 4.0})
    assert str(info.value) == "G4 requires r_max <= rho_WS=2.5 for the selected periodic subspace; got r_max=4."


def test_g4_varying_cell_without_samples_examines_nothing():
    cells = np.full((T_E, 3, 3), np.nan)
    out = g4(**{**G4_BASE, "cell": cells, "cell_static": False, "r_max": np.nan, "t1_slices": slices((0, 1)),
                "lags": lags_of(1)})
    np.testing.assert_array_equal(out[3], [0])


def test_s4_singular_static_cell():
    with pytest.raises(RuntimeError) as info:
        s4(**{**S4_BASE, "cell": np.zeros((1, 3, 3)), "shell_id": np.array([5], np.int32)})
    assert str(info.value) == "Singular cell encountered in static S4 kernel."


@pytest.mark.parametrize(
    "rows, lags",
    [(slices((0, 1)), lags_of(1)), (slices((0, 2), (2, 4)), lags_of(0))],
    ids=["t1 without lags", "second row"],
)
def test_s4_singular_varying_cell_raised_after_the_joins(rows, lags):
    cells = cubic_cells(T_E, BOX)
    cells[0 if rows.shape[0] == 1 else 3] = 0.0
    with pytest.raises(RuntimeError) as info:
        s4(**{**S4_BASE, "cell": cells, "cell_static": False, "shell_id": None, "t1_slices": rows, "lags": lags,
              "n_threads": 2})
    assert str(info.value) == "Encountered singular/degenerate cell in variable-cell S4 kernel."
