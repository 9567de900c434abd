import numpy as np
import pytest

from halvane import pairdist_kernels
from reference_pairdist import RDF_AXES, inscribed_and_ws_radius, rdf_numpy, subspace_rows
from trajectories import misaligned

rdf = pairdist_kernels.rdf


CELLS = {
    "cubic": np.diag([10.0, 10.0, 10.0]),
    "orthorhombic": np.diag([8.0, 11.0, 14.0]),
    "triclinic": np.array([[10.0, 0.0, 0.0], [6.0, 9.0, 0.0], [-4.0, 5.0, 8.0]]),
    # Rows a and b of the triclinic cell swapped: a negative triple product,
    # whose volume is its absolute value.
    "left-handed": np.array([[6.0, 9.0, 0.0], [10.0, 0.0, 0.0], [-4.0, 5.0, 8.0]]),
    # A skewed description of a cubic lattice: some image counts reach 3, so
    # the search runs over all pairs with the image scan.
    "skewed": np.array([[10.0, 0.0, 0.0], [50.0, 10.0, 0.0], [0.0, 0.0, 10.0]]),
}


def cutoff_for(cell, mode_int, regime):
    """A cutoff below r_in (round), in [r_in, rho_WS] or at rho_WS (scan)."""
    r_in, rho_ws = inscribed_and_ws_radius(subspace_rows(cell, mode_int))
    if regime == "below r_in":
        return 0.9 * r_in
    if regime == "at rho_WS":
        return rho_ws
    return r_in + 0.9 * (rho_ws - r_in) if rho_ws > 1.001 * r_in else r_in


def call(posA, posB, cell, cell_static, same, start, stop, r_max, dr, nbins, mode_int, n_threads=1, frame_stride=1):
    return rdf(posA, posB, cell, cell_static, same, start, stop, r_max, dr, nbins, mode_int, n_threads, frame_stride)


def check_against_reference(posA, posB, cell, cell_static, same, start, stop, dr, nbins, mode_int, frame_stride=1,
                            n_threads=(1, 3)):
    ref_counts, ref_denoms = rdf_numpy(posA, posB, cell, cell_static, same, start, stop, dr * nbins, dr, nbins,
                                       mode_int, frame_stride)
    assert ref_counts.sum() > 0
    for threads in n_threads:
        counts, denoms = call(posA, posB, cell, cell_static, same, start, stop, dr * nbins, dr, nbins, mode_int,
                              threads, frame_stride)
        assert counts.dtype == np.float64 and counts.shape == (nbins,)
        np.testing.assert_array_equal(counts, ref_counts)
        np.testing.assert_allclose(denoms, ref_denoms, rtol=1e-13, atol=0)


# --- counts against the brute-force reference ---------------------------------


@pytest.mark.parametrize("same", [True, False], ids=["same", "distinct"])
@pytest.mark.parametrize("regime", ["below r_in", "up to rho_WS", "at rho_WS"])
@pytest.mark.parametrize("cell_name", list(CELLS))
@pytest.mark.parametrize("mode_int", list(RDF_AXES))
def test_fixed_cell_matches_brute_force(mode_int, cell_name, regime, same):
    rng = np.random.default_rng(100 * mode_int + len(cell_name))
    T, NA = 3, 30
    NB = NA if same else 24
    posA = rng.random((T, NA, 3))
    posB = posA if same else rng.random((T, NB, 3))
    cell = CELLS[cell_name][None]
    nbins = 25
    dr = cutoff_for(cell[0], mode_int, regime) / nbins
    check_against_reference(posA, posB, cell, True, same, 0, T, dr, nbins, mode_int)


@pytest.mark.parametrize("mode_int", [1, 3, 6])
def test_float32_positions_match_brute_force(mode_int):
    rng = np.random.default_rng(5)
    pos32 = rng.random((3, 40, 3)).astype(np.float32)
    cell = CELLS["triclinic"][None]
    nbins = 20
    dr = cutoff_for(cell[0], mode_int, "up to rho_WS") / nbins
    check_against_reference(pos32, pos32, cell, True, True, 0, 3, dr, nbins, mode_int)


def varying_cells(rng, T, base):
    """T cells: the base cell strained a little differently in every frame."""
    return np.ascontiguousarray([base @ (np.eye(3) + 0.05 * rng.uniform(-1, 1, (3, 3))) for _ in range(T)])


@pytest.mark.parametrize("n_threads", [1, 2, 4, 8])
@pytest.mark.parametrize("mode_int", [1, 2, 4, 7])
def test_varying_cell_with_strided_range_matches_brute_force(mode_int, n_threads):
    rng = np.random.default_rng(7 + mode_int)
    T = 9
    pos = rng.random((T, 30, 3))
    cells = varying_cells(rng, T, CELLS["triclinic"])
    nbins = 20
    rc = min(cutoff_for(c, mode_int, "up to rho_WS") for c in cells) * 0.98
    check_against_reference(pos, pos, cells, False, True, -3, 100, rc / nbins, nbins, mode_int, 2, (n_threads,))
    check_against_reference(pos, pos[:, ::-1].copy(), cells, False, False, 1, 8, rc / nbins, nbins, mode_int, 3,
                            (n_threads,))


def test_static_cell_array_of_T_cells_uses_the_first():
    rng = np.random.default_rng(12)
    pos = rng.random((4, 30, 3))
    cells = varying_cells(rng, 4, CELLS["cubic"])
    c_all, d_all = call(pos, pos, cells, True, True, 0, 4, 3.0, 0.2, 15, 1, 2)
    c_one, d_one = call(pos, pos, cells[:1].copy(), True, True, 0, 4, 3.0, 0.2, 15, 1, 2)
    np.testing.assert_array_equal(c_all, c_one)
    np.testing.assert_array_equal(d_all, d_one)
    ref_counts, _ = rdf_numpy(pos, pos, cells[:1], True, True, 0, 4, 3.0, 0.2, 15, 1)
    np.testing.assert_array_equal(c_all, ref_counts)


# --- the cutoff, the pair count and the denominators ---------------------------


def test_cutoff_in_force_is_nbins_times_dr():
    # r_max = 100 is only checked for sign: the cutoff is 8 bins of 0.125.
    pos = np.array([[[0.0, 0.0, 0.0], [0.0625, 0.0, 0.0], [0.0, 0.25, 0.0]]])  # distances 0.5 and 2 in a cube of 8
    counts, _ = call(pos, pos, np.diag([8.0] * 3)[None], True, True, 0, 1, 100.0, 0.125, 8, 1)
    assert counts.sum() == 1 and counts[4] == 1


def test_pair_exactly_at_the_cutoff_is_not_counted():
    pos = np.array([[[0.0, 0.0, 0.0], [0.25, 0.0, 0.0]]])  # distance 2 exactly in a cube of 8
    cell = np.diag([8.0, 8.0, 8.0])[None]
    counts, _ = call(pos, pos, cell, True, True, 0, 1, 1.0, 0.5, 4, 1)
    assert counts.sum() == 0
    counts, _ = call(pos, pos, cell, True, True, 0, 1, 1.0, 0.5, 5, 1)
    assert counts.tolist() == [0, 0, 0, 0, 1]


@pytest.mark.parametrize(
    "same, na, nb, npairs",
    [(True, 4, 4, 6.0), (False, 4, 3, 12.0), (True, 1, 1, 0.0), (False, 1, 0, 0.0), (False, 0, 5, 0.0)],
)
def test_pair_count_and_denominators(same, na, nb, npairs):
    rng = np.random.default_rng(3)
    posA, posB = rng.random((1, na, 3)), rng.random((1, nb, 3))
    if same:
        posB = posA
    counts, denoms = call(posA, posB, CELLS["cubic"][None], True, same, 0, 1, 5.0, 1.0, 5, 1)
    shells = [((k + 1) ** 3 - k**3) * 4.1887902047863905 for k in range(5)]
    assert denoms.tolist() == [((npairs / 1000.0) * s) * 1.0 for s in shells]
    if npairs == 0:
        assert counts.sum() == 0


def test_large_atom_counts_form_the_pair_count_in_double():
    # 50 000 x 50 000 pairs overflow 32 bits.
    rng = np.random.default_rng(4)
    pos = rng.random((1, 50_000, 3)).astype(np.float32)
    counts, denoms = call(pos, pos[:, ::-1].copy(), np.diag([1000.0] * 3)[None], True, False, 0, 1, 1.0, 0.5, 2, 1)
    assert denoms[0] == pytest.approx(2.5e9 / 1e9 * 4.1887902047863905 * 0.125, rel=1e-15)


@pytest.mark.parametrize(
    "mode_int, measure, shell0",
    [(1, 1000.0, 4.1887902047863905 * 8), (3, 100.0, 3.141592653589793 * 4), (6, 10.0, 4.0)],
)
def test_strided_fixed_cell_denominators_count_the_visited_frames(mode_int, measure, shell0):
    # start 1, stop 8, stride 3 visits frames 1, 4 and 7.
    rng = np.random.default_rng(6)
    pos = rng.random((9, 5, 3))
    counts, denoms = call(pos, pos, CELLS["cubic"][None], True, True, 1, 8, 4.0, 2.0, 2, mode_int, 1, 3)
    assert denoms[0] == pytest.approx(10.0 / measure * shell0 * 3, rel=1e-15)
    ref_counts, _ = rdf_numpy(pos, pos, CELLS["cubic"][None], True, True, 1, 8, 4.0, 2.0, 2, mode_int, 3)
    np.testing.assert_array_equal(counts, ref_counts)


def test_one_dimensional_subspace_ignores_the_other_rows():
    # Atoms apart only along b and c are at distance 0 along a.
    pos = np.array([[[0.25, 0.1, 0.2], [0.25, 0.6, 0.9], [0.3125, 0.0, 0.0]]])
    counts, denoms = call(pos, pos, CELLS["triclinic"][None], True, True, 0, 1, 1.0, 0.25, 4, 5)
    assert counts.tolist() == [1, 0, 2, 0]  # 0 once, 0.625 twice (|a| = 10)
    np.testing.assert_allclose(denoms, 3.0 / 10.0 * 0.5)


# --- physical checks ----------------------------------------------------------


@pytest.mark.parametrize(
    "mode_int, N, rc",
    [(1, 1500, 4.0), (2, 800, 4.0), (4, 800, 4.0), (5, 400, 4.0), (7, 400, 4.0)],
    ids=["3-D", "2-D ab", "2-D bc", "1-D a", "1-D c"],
)
def test_ideal_gas_gives_one(mode_int, N, rc):
    rng = np.random.default_rng(2026 + mode_int)
    T = 3
    pos = rng.random((T, N, 3))
    nbins = 10
    cell = CELLS["triclinic"][None] if mode_int != 1 else CELLS["cubic"][None]
    counts, denoms = call(pos, pos, cell, True, True, 0, T, rc, rc / nbins, nbins, mode_int, 2)
    assert abs(counts.sum() / denoms.sum() - 1.0) < 4.0 / np.sqrt(denoms.sum())
    assert np.all(np.abs(counts - denoms) < 5.0 * np.sqrt(denoms) + 1.0)


def fcc_positions(cells_per_side):
    base = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    grid = np.stack(np.meshgrid(*(np.arange(cells_per_side),) * 3, indexing="ij"), -1).reshape(-1, 1, 3)
    return ((grid + base).reshape(-1, 3) / cells_per_side)[None]


@pytest.mark.parametrize("n_threads", [1, 2])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_fcc_crystal_has_twelve_neighbours_at_a_over_root_two(dtype, n_threads):
    a, n = 1.5, 4
    pos = np.repeat(fcc_positions(n), 2, axis=0).astype(dtype)
    N = pos.shape[1]
    cell = np.diag([a * n] * 3)[None]
    dr, nbins = 0.1, 13  # cutoff 1.3: the first shell at 1.0607 only
    counts, _ = call(pos, pos, cell, True, True, 0, 2, 1.3, dr, nbins, 1, n_threads)
    expected = np.zeros(nbins)
    expected[int(a / np.sqrt(2) / dr)] = 2 * N * 12 / 2
    np.testing.assert_array_equal(counts, expected)
    # A and B as separate sets: every atom sees its 12 neighbours, and its
    # own copy at distance 0.
    counts, _ = call(pos, pos.copy(), cell, True, False, 0, 2, 1.3, dr, nbins, 1, n_threads)
    expected = 2 * expected
    expected[0] = 2 * N
    np.testing.assert_array_equal(counts, expected)


# --- faults of a careless implementation ---------------------------------------


def test_unwrapped_coordinates_are_wrapped_before_cells_are_assigned():
    rng = np.random.default_rng(21)
    pos = rng.integers(0, 2**20, size=(2, 80, 3)) / 2.0**20  # integer shifts stay exact
    shifted = pos + rng.integers(-3, 4, size=pos.shape)
    shifted[0, :5] = -1e-17  # rounds to 1.0 when wrapped
    pos[0, :5] = 0.0
    for mode_int in (1, 2, 5):
        args = (True, True, 0, 2, 3.0, 0.1, 30, mode_int)
        wrapped, _ = call(pos, pos, CELLS["cubic"][None], *args)
        unwrapped, _ = call(shifted, shifted, CELLS["cubic"][None], *args)
        np.testing.assert_array_equal(unwrapped, wrapped)


def test_grid_of_a_large_box_with_a_small_cutoff():
    # 2000 / 0.5 cells per axis would be far beyond any cap: the grid is
    # capped and the pairs found stay the same.
    rng = np.random.default_rng(22)
    centres = rng.random((60, 1, 3))
    pos = (centres + rng.normal(scale=1e-4, size=(60, 4, 3))).reshape(1, 240, 3)
    pos -= np.floor(pos)
    cell = np.diag([2000.0] * 3)[None]
    check_against_reference(pos, pos, cell, True, True, 0, 1, 0.1, 5, 1)


def test_huge_frame_stride_visits_only_the_first_frame():
    rng = np.random.default_rng(23)
    pos = rng.random((5, 30, 3))
    cell = CELLS["cubic"][None]
    first, first_d = call(pos, pos, cell, True, True, 1, 5, 3.0, 0.3, 10, 1, 1, 1)
    for stride in (2**62, 2**63 - 1):
        for threads in (1, 4):
            counts, denoms = call(pos, pos, cell, True, True, 1, 5, 3.0, 0.3, 10, 1, threads, stride)
            ref, _ = rdf_numpy(pos, pos, cell, True, True, 1, 2, 3.0, 0.3, 10, 1)
            np.testing.assert_array_equal(counts, ref)
            np.testing.assert_allclose(denoms, first_d / 4)


def test_nan_positions_are_never_counted():
    rng = np.random.default_rng(24)
    pos = rng.random((2, 30, 3))
    clean, _ = call(pos[:, 1:].copy(), pos[:, 1:].copy(), CELLS["cubic"][None], True, True, 0, 2, 3.0, 0.3, 10, 1)
    pos[:, 0] = np.nan
    for mode_int in (1, 2, 5):
        counts, _ = call(pos, pos, CELLS["cubic"][None], True, True, 0, 2, 3.0, 0.3, 10, mode_int)
        if mode_int == 1:
            np.testing.assert_array_equal(counts, clean)
    counts, _ = call(pos, pos, CELLS["skewed"][None], True, True, 0, 2, 4.6, 0.46, 10, 1)
    assert np.all(np.isfinite(counts))


def test_varying_cell_skips_frames_of_zero_or_nan_measure():
    rng = np.random.default_rng(25)
    T = 6
    pos = rng.random((T, 30, 3))
    cells = varying_cells(rng, T, CELLS["cubic"])
    cells[3] = 0.0
    cells[4, 0, 0] = np.nan
    for threads in (1, 3):
        counts, denoms = call(pos, pos, cells, False, True, 0, T, 3.0, 0.3, 10, 1, threads)
        ref_counts, ref_denoms = rdf_numpy(pos, pos, cells, False, True, 0, T, 3.0, 0.3, 10, 1)
        np.testing.assert_array_equal(counts, ref_counts)
        np.testing.assert_allclose(denoms, ref_denoms, rtol=1e-13)
        kept = [t for t in range(T) if t not in (3, 4)]
        ref_kept, _ = rdf_numpy(pos[kept], pos[kept], cells[kept], False, True, 0, T, 3.0, 0.3, 10, 1)
        np.testing.assert_array_equal(counts, ref_kept)


# --- errors -------------------------------------------------------------------

T_E, N_E = 4, 5
GOOD_POS = np.full((T_E, N_E, 3), 0.5)
GOOD_CELL = np.repeat(CELLS["cubic"][None], T_E, axis=0)
BASE = dict(posA=GOOD_POS, posB=GOOD_POS, cell=GOOD_CELL, cell_static=True, same=True, start=0, stop=T_E,
            r_max=3.0, dr=0.5, nbins=6, mode_int=1, n_threads=1, frame_stride=1)


def zero_cell():
    return np.zeros((1, 3, 3))


def rows(*r):
    return np.array([r], dtype=np.float64)


# (id, changes, exception, message): in the order the checks run.
ERROR_CASES = [
    ("posA list", dict(posA=GOOD_POS.tolist(), cell=[1]), ValueError,
     "posA must be a NumPy ndarray/memmap; implicit array conversion is not allowed."),
    ("posA int32", dict(posA=GOOD_POS.astype(np.int32), cell=[1]), ValueError, "posA dtype must be float32 or float64"),
    ("posA byte-swapped", dict(posA=GOOD_POS.astype(">f8")), ValueError, "posA dtype must be float32 or float64"),
    ("posA float32 byte-swapped", dict(posA=GOOD_POS.astype(">f4")), ValueError,
     "posA dtype must be float32 or float64"),
    # numpy exports a buffer off its element alignment with a "=" format
    ("posA misaligned", dict(posA=misaligned(GOOD_POS)), ValueError, "posA dtype must be float32 or float64"),
    ("cell list before posB", dict(cell=GOOD_CELL.tolist(), posB=[1]), ValueError,
     "cell must be a NumPy ndarray/memmap; implicit array conversion is not allowed."),
    ("cell float32 before posB", dict(cell=GOOD_CELL.astype(np.float32), posB=[1]), ValueError,
     "cell dtype must be float64."),
    ("cell misaligned before posB", dict(cell=misaligned(GOOD_CELL), posB=[1]), ValueError,
     "cell dtype must be float64."),
    ("cell transposed", dict(cell=GOOD_CELL.transpose(0, 2, 1)), ValueError,
     "cell must be C-contiguous (last stride mismatch)."),
    ("posB float32 with float64 posA", dict(posB=GOOD_POS.astype(np.float32)), ValueError,
     "posB dtype must be float64."),
    ("posB float64 with float32 posA", dict(posA=GOOD_POS.astype(np.float32)), ValueError,
     "posB dtype must be float32."),
    ("posB misaligned", dict(posB=misaligned(GOOD_POS)), ValueError, "posB dtype must be float64."),
    ("posB float32 misaligned", dict(posA=GOOD_POS.astype(np.float32), posB=misaligned(GOOD_POS.astype(np.float32))),
     ValueError, "posB dtype must be float32."),
    ("posB list", dict(posB=GOOD_POS.tolist()), ValueError,
     "posB must be a NumPy ndarray/memmap; implicit array conversion is not allowed."),
    ("posA strided atoms", dict(posA=np.zeros((T_E, 2 * N_E, 3))[:, ::2]), ValueError,
     "posA must be C-contiguous (stride mismatch)."),
    ("posA 0-d", dict(posA=np.array(0.5)), IndexError, "invalid axis: 0 (ndim = 0)"),
    ("empty range", dict(start=3, stop=3, n_threads=0, frame_stride=0), RuntimeError, "Empty [start,stop)."),
    ("range past T", dict(start=T_E, stop=T_E + 5), RuntimeError, "Empty [start,stop)."),
    ("negative stride", dict(frame_stride=-1, n_threads=0), RuntimeError, "frame_stride must be >= 1."),
    ("n_threads 0", dict(n_threads=0, posB=np.zeros((1, 2, 3))), ValueError, "n_threads must be >= 1"),
    ("posA 2-D", dict(posA=np.zeros((T_E, 3)), posB=np.zeros(3)), ValueError,
     "array has incorrect number of dimensions: 2; expected 3"),
    ("posB 1-D", dict(posB=np.zeros(3), cell=np.zeros((3, 3))), ValueError,
     "array has incorrect number of dimensions: 1; expected 3"),
    ("cell 2-D", dict(cell=np.zeros((3, 3)), posB=np.zeros((1, 2, 3))), ValueError,
     "array has incorrect number of dimensions: 2; expected 3"),
    ("cell 2-D, chunked", dict(cell=np.zeros((3, 3)), n_threads=3), ValueError,
     "array has incorrect number of dimensions: 2; expected 3"),
    ("posB frames", dict(posB=np.zeros((T_E + 1, N_E, 3)), cell=np.zeros((1, 3, 2))), RuntimeError,
     "T dimension mismatch."),
    ("posA last dim", dict(posA=np.zeros((T_E, N_E, 2)), posB=np.zeros((T_E, N_E, 2))), RuntimeError,
     "Bad trailing dimensions."),
    ("cell last dim", dict(cell=np.zeros((1, 3, 2)), same=True, posB=np.zeros((T_E, 1, 3))), RuntimeError,
     "Bad trailing dimensions."),
    ("static cell frames", dict(cell=np.zeros((2, 3, 3)), posB=np.zeros((T_E, 1, 3))), RuntimeError,
     "cell_static requires cell.shape(0) == 1 or T."),
    ("varying cell frames", dict(cell_static=False, cell=np.zeros((1, 3, 3)), posB=np.zeros((T_E, 1, 3))),
     RuntimeError, "T dimension mismatch."),
    ("same with other sizes", dict(posB=np.zeros((T_E, N_E + 1, 3)), r_max=-1.0), RuntimeError,
     "same=True requires identical A/B selection sizes."),
    ("r_max NaN before nbins", dict(r_max=np.nan, nbins=0), RuntimeError, "r_max/dr must be positive."),
    ("dr 0", dict(dr=0.0, nbins=0, mode_int=0), RuntimeError, "r_max/dr must be positive."),
    ("dr negative", dict(dr=-0.5), RuntimeError, "r_max/dr must be positive."),
    ("nbins 0", dict(nbins=0, mode_int=0), RuntimeError, "nbins < 1."),
    ("nbins 0, chunked", dict(nbins=0, n_threads=4), RuntimeError, "nbins < 1."),
    ("mode_int 0", dict(mode_int=0, cell=zero_cell()), RuntimeError, "mode_int must be in {1..7}."),
    ("mode_int 8", dict(mode_int=8), RuntimeError, "mode_int must be in {1..7}."),
    ("mode_int -1", dict(mode_int=-1), RuntimeError, "mode_int must be in {1..7}."),
    ("zero static cell", dict(cell=zero_cell()), RuntimeError, "Bad cell metric det<=0."),
    ("parallel rows in 2-D", dict(cell=rows([3, 1, 0], [6, 2, 0], [0, 0, 5]), mode_int=2), RuntimeError,
     "Bad 2D metric det<=0."),
    ("zero row in 1-D", dict(cell=rows([3, 1, 0], [0, 0, 0], [0, 0, 5]), mode_int=6), RuntimeError,
     "Bad 1D metric <=0."),
    ("NaN static cell", dict(cell=rows([np.nan, 0, 0], [0, 10, 0], [0, 0, 10])), RuntimeError,
     "Bad cell metric det<=0."),
    ("cutoff above rho_WS", dict(dr=1.0, nbins=6), ValueError,
     "RDF requires r_max <= rho_WS=5 for the selected periodic subspace; got r_max=6."),
    ("cutoff is nbins times dr", dict(r_max=100.0, dr=0.1, nbins=10, cell=rows([1.5, 0, 0], [0, 9, 0], [0, 0, 9])),
     ValueError, "RDF requires r_max <= rho_WS=0.75 for the selected periodic subspace; got r_max=1."),
    ("cutoff above rho_WS in 1-D", dict(dr=1.0, nbins=3, mode_int=7, cell=rows([9, 0, 0], [0, 9, 0], [0, 0, 5])),
     ValueError, "RDF requires r_max <= rho_WS=2.5 for the selected periodic subspace; got r_max=3."),
    ("hexagonal plane", dict(dr=0.5, nbins=11, mode_int=2,
                             cell=rows([10, 0, 0], [5, 8.6602540378, 0], [0, 0, 30])), ValueError,
     "RDF requires r_max <= rho_WS=4.99999999998 for the selected periodic subspace; got r_max=5.5."),
    ("infinite bin width", dict(dr=np.inf), ValueError, "r_max must be a finite positive float"),
    ("sheared beyond the search limit", dict(cell=rows([1, 0, 0], [1000, 1, 0], [0, 0, 1]), dr=0.01, nbins=4),
     ValueError, "Degenerate periodic subspace"),
    ("plane sheared beyond the search limit",
     dict(cell=rows([1, 0, 0], [1e5, 1, 0], [0, 0, 1]), dr=0.01, nbins=4, mode_int=2),
     ValueError, "Degenerate periodic subspace"),
]


@pytest.mark.parametrize("changes, exception, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(changes, exception, message):
    kwargs = {**BASE, **changes}
    with pytest.raises(exception) as info:
        rdf(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("name, value", [("nbins", 2**31), ("mode_int", -(2**31) - 1), ("start", 2**63)])
def test_integer_arguments_outside_their_range_are_refused_by_conversion(name, value):
    with pytest.raises(TypeError):
        rdf(**{**BASE, name: value})


def test_sheared_cell_within_the_search_limit_is_accepted():
    rng = np.random.default_rng(31)
    pos = rng.random((1, 20, 3))
    cell = rows([1, 0, 0], [30, 1, 0], [0, 0, 1])
    check_against_reference(pos, pos, cell, True, True, 0, 1, 0.04, 10, 1)


@pytest.mark.parametrize("n_threads", [1, 4])
def test_varying_cell_error_in_a_late_frame_fails_the_call(n_threads):
    rng = np.random.default_rng(32)
    T = 8
    pos = rng.random((T, 10, 3))
    cells = np.repeat(CELLS["cubic"][None], T, axis=0)
    cells[6] = np.diag([10.0, 10.0, 5.0])  # rho_WS 2.5 < cutoff 3
    with pytest.raises(ValueError) as info:
        call(pos, pos, cells, False, True, 0, T, 3.0, 0.5, 6, 1, n_threads)
    assert str(info.value) == "RDF requires r_max <= rho_WS=2.5 for the selected periodic subspace; got r_max=3."
    # Frames before it alone are fine.
    call(pos, pos, cells, False, True, 0, 6, 3.0, 0.5, 6, 1, n_threads)


def test_memmap_and_read_only_positions_are_read_in_place(tmp_path):
    rng = np.random.default_rng(33)
    pos = rng.random((3, 25, 3))
    np.save(tmp_path / "pos.npy", pos)
    mm = np.load(tmp_path / "pos.npy", mmap_mode="r")
    assert not mm.flags.writeable
    a = call(mm, mm, CELLS["cubic"][None], True, True, 0, 3, 3.0, 0.3, 10, 1, 2)
    b = call(pos, pos, CELLS["cubic"][None], True, True, 0, 3, 3.0, 0.3, 10, 1, 2)
    np.testing.assert_array_equal(a[0], b[0])


# --- frame-chunk threads --------------------------------------------------------


@pytest.mark.parametrize("n_threads", [1, 4, 48, 10**6])
def test_first_failing_chunk_in_chunk_order_is_raised(n_threads):
    # Frames 3 and 40 both refuse the cutoff, with different numbers; whatever
    # the threads and however they are scheduled, frame 3's chunk comes first.
    rng = np.random.default_rng(34)
    T = 48
    pos = rng.random((T, 3, 3))
    cells = np.repeat(CELLS["cubic"][None], T, axis=0)
    cells[3] = np.diag([10.0, 10.0, 5.0])  # rho_WS 2.5
    cells[40] = np.diag([10.0, 4.0, 10.0])  # rho_WS 2
    with pytest.raises(ValueError) as info:
        call(pos, pos, cells, False, True, 0, T, 3.0, 0.5, 6, 1, n_threads)
    assert str(info.value) == "RDF requires r_max <= rho_WS=2.5 for the selected periodic subspace; got r_max=3."
