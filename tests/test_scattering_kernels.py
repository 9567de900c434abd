import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from child_processes import ADDRESS_SPACE_LIMITS
from halvane import scattering_kernels
from reference_common import TWO_PI, selected_atoms
from reference_scattering import isf_self_numpy, isf_self_ordered
from isf_self_inputs import Q_INT, TRICLINIC, i32, shells_by_norm, static_call, varcell_call, varying_cells
from trajectories import misaligned, random_walk

isf_self = scattering_kernels.isf_self


def assert_results_close(got, want):
    for g, w in zip(got, want):
        assert g.shape == w.shape
    np.testing.assert_allclose(got[0], want[0], rtol=1e-12, atol=1e-13)
    np.testing.assert_array_equal(got[1], want[1])
    np.testing.assert_array_equal(got[2], want[2])


# --- module frame -------------------------------------------------------------


def test_returns_tuple_of_three_arrays(rng):
    pos = random_walk(rng, 6, 4)
    out = static_call(pos, TRICLINIC[None], Q_INT[:3], i32([0, 1, 1]), 2, [0, 2], 1, [[0, 6]])
    assert isinstance(out, tuple) and len(out) == 3
    F, counts, n_pairs = out
    assert (F.dtype, F.shape) == (np.float64, (2, 2))
    assert (counts.dtype, counts.shape) == (np.int64, (2, 2))
    assert (n_pairs.dtype, n_pairs.shape) == (np.int64, (2,))


@pytest.mark.parametrize(
    "change",
    [
        pytest.param({"nbins": 2**31}, id="nbins above int32"),
        pytest.param({"n_threads": -(2**31) - 1}, id="n_threads below int32"),
        pytest.param({"nbins": 2.0}, id="float nbins"),
        pytest.param({"q_min": "0"}, id="string q_min"),
        pytest.param({"shell_id": None, "extra": 1}, id="unknown keyword"),
    ],
)
def test_argument_conversion_errors_are_type_errors(rng, change):
    kw = dict(posA_unwrap=random_walk(rng, 5, 3), cell=np.eye(3)[None], q_int=Q_INT[:2], shell_id=i32([0, 0]),
              q_min=0.0, q_max=9.0, dq_shell=1.0, nbins=1, lags=i32([0]), n_threads=1, t1_slices=i32([[0, 5]]),
              cell_static=True)
    kw.update(change)
    with pytest.raises(TypeError):
        isf_self(**kw)


# --- results against the plain-numpy reference --------------------------------


SELECTIONS = [
    pytest.param({}, id="all atoms"),
    pytest.param({"atom_start": 2, "atom_count": 5}, id="start and count"),
    pytest.param({"atom_indices": np.array([7, 0, 3, 3, 9], np.int64)}, id="indices with a duplicate"),
]


@pytest.mark.parametrize("selection", SELECTIONS)
@pytest.mark.parametrize("tc", [1, "T"], ids=["one cell", "T cells"])
def test_static_cell_matches_reference(rng, selection, tc):
    T, N = 12, 10
    pos = random_walk(rng, T, N, step=0.4)
    cell = TRICLINIC[None] if tc == 1 else varying_cells(T)  # only cell[0] is read
    shell_id = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    nbins = int(shell_id.max()) + 2  # the last shell stays empty
    lags = [0, 1, 3, 7]
    slices = [[0, 5], [5, 12], [-3, 2], [20, 25], [9, 4]]
    got = static_call(pos, cell, Q_INT, shell_id, nbins, lags, 2, slices, **selection)
    atoms = selected_atoms(N, **selection)
    want = isf_self_numpy(pos, cell, Q_INT, lags, slices, nbins, shell_id=shell_id, atoms=atoms)
    assert_results_close(got, want)
    assert np.isnan(got[0][:, -1]).all() and (got[1][:, -1] == 0).all()


@pytest.mark.parametrize("selection", SELECTIONS)
@pytest.mark.parametrize(
    "window", [(0.0, 10.0, 0.5, 6), (1.2, 2.4, 0.3, 9), (-1.0, 3.0, 0.25, 20)], ids=["wide", "narrow", "negative q_min"]
)
def test_varying_cell_matches_reference(rng, selection, window):
    T, N = 14, 10
    pos = random_walk(rng, T, N, step=0.4)
    cell = varying_cells(T)
    q_min, q_max, dq, nbins = window
    lags = [0, 2, 5]
    slices = [[0, 7], [7, 14], [3, 9]]  # overlapping rows count their frames twice
    got = varcell_call(pos, cell, Q_INT, q_min, q_max, dq, nbins, lags, 3, slices, **selection)
    atoms = selected_atoms(N, **selection)
    want = isf_self_numpy(pos, cell, Q_INT, lags, slices, nbins, q_min=q_min, q_max=q_max, dq_shell=dq, atoms=atoms)
    assert_results_close(got, want)


ORDER_LAYOUTS = [
    pytest.param([[0, 10]], id="one row"),
    pytest.param([[0, 4], [4, 10]], id="two rows"),
    pytest.param([[-3, 6], [2, 10], [9, 4], [10, 20], [7, 99]], id="overlapping and outside"),
]


@pytest.mark.parametrize("layout", ORDER_LAYOUTS)
@pytest.mark.parametrize("selection", SELECTIONS)
@pytest.mark.parametrize("static", [True, False], ids=["static", "varying"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_bit_exact_against_documented_order(rng, layout, selection, static, dtype):
    # The sums in their documented order: per wave vector over the atoms, into
    # the shells in row order, rows of t1_slices added in row order.
    T, N = 10, 10
    pos = random_walk(rng, T, N, dtype=dtype, step=0.4)
    atoms = selected_atoms(N, **selection)
    lags = [0, 1, 4]
    if static:
        shell_id = shells_by_norm(Q_INT, TRICLINIC, 0.5)
        got = static_call(pos, TRICLINIC[None], Q_INT, shell_id, 8, lags, 3, layout, **selection)
        want = isf_self_ordered(pos, TRICLINIC[None], Q_INT, lags, layout, 8, shell_id=shell_id, atoms=atoms)
    else:
        cells = varying_cells(T)
        cells[5] = 0.0  # skipped as a later frame
        got = varcell_call(pos, cells, Q_INT, 0.5, 5.0, 0.4, 14, lags, 3, layout, **selection)
        want = isf_self_ordered(pos, cells, Q_INT, lags, layout, 14, q_min=0.5, q_max=5.0, dq_shell=0.4, atoms=atoms)
    for g, w in zip(got, want):
        assert g.dtype == w.dtype and g.shape == w.shape
        assert np.array_equal(g, w, equal_nan=True)


def test_varying_cell_shell_counts_follow_the_frames(rng):
    # Shrinking the cell moves wave vectors out of the window: counts add the
    # rows kept at each used later frame.
    T = 6
    pos = random_walk(rng, T, 3)
    cell = np.array([np.eye(3) * s for s in (1.0, 1.0, 1.0, 0.5, 0.5, 0.5)])
    q_int = Q_INT[:3]  # |q| = 2 pi at scale 1, 4 pi at scale 0.5
    F, counts, n_pairs = varcell_call(pos, cell, q_int, 0.0, 7.0, 1.0, 8, [0, 1], 1, [[0, T]])
    np.testing.assert_array_equal(n_pairs, [6, 5])
    assert counts[:, 6].tolist() == [9, 6]  # three rows at t1 = 0, 1, 2 (t1 >= 1 for lag 1)
    assert counts.sum() == counts[:, 6].sum()


def test_varying_cell_skips_singular_later_frame(rng):
    T = 7
    pos = random_walk(rng, T, 5)
    cell = varying_cells(T)
    cell[3] = 0.0
    lags = [0, 1, 2]
    F, counts, n_pairs = varcell_call(pos, cell, Q_INT, 0.0, 10.0, 0.5, 6, lags, 2, [[0, T]])
    # t1 = 3 is missing for every lag; pairs with t0 = 3 still count.
    np.testing.assert_array_equal(n_pairs, [T - 1, T - 2, T - 3])
    want = isf_self_numpy(pos, cell, Q_INT, lags, [[0, T]], 6, q_min=0.0, q_max=10.0, dq_shell=0.5)
    assert_results_close((F, counts, n_pairs), want)


def test_static_cell_uses_only_first_cell(rng):
    T = 6
    pos = random_walk(rng, T, 4)
    shell_id = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    cells = np.repeat(TRICLINIC[None], T, axis=0)
    cells[2] = 0.0  # singular, never read
    cells[4] = np.nan
    one = static_call(pos, TRICLINIC[None], Q_INT, shell_id, 8, [0, 1, 4], 1, [[0, T]])
    many = static_call(pos, cells, Q_INT, shell_id, 8, [0, 1, 4], 1, [[0, T]])
    for a, b in zip(one, many):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("static", [True, False], ids=["static", "varying"])
def test_lag_zero_gives_exactly_one(rng, static):
    pos = random_walk(rng, 5, 6)
    if static:
        F, counts, _ = static_call(pos, TRICLINIC[None], Q_INT, shells_by_norm(Q_INT, TRICLINIC, 0.5), 8, [0], 2,
                                   [[0, 5]])
    else:
        F, counts, _ = varcell_call(pos, varying_cells(5), Q_INT, 0.0, 10.0, 0.5, 8, [0], 2, [[0, 5]])
    assert (F[counts > 0] == 1.0).all()
    assert np.isnan(F[counts == 0]).all()


@pytest.mark.parametrize("static", [True, False], ids=["static", "varying"])
def test_no_rows_or_uncovered_lags_give_nan(rng, static):
    pos = random_walk(rng, 6, 3)
    shell_id = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    cells = TRICLINIC[None] if static else np.repeat(TRICLINIC[None], 6, axis=0)
    call = (lambda s, lags: static_call(pos, cells, Q_INT, shell_id, 8, lags, 4, s)) if static else (
        lambda s, lags: varcell_call(pos, cells, Q_INT, 0.0, 10.0, 0.5, 8, lags, 4, s))
    F, counts, n_pairs = call(np.zeros((0, 2), np.int32), [0, 1])
    assert np.isnan(F).all() and not counts.any() and not n_pairs.any()
    # Lag 4 exceeds every t1 the row [0, 3) covers.
    F, counts, n_pairs = call([[0, 3]], [0, 4])
    assert n_pairs.tolist() == [3, 0]
    assert np.isnan(F[1]).all() and not counts[1].any()


def test_nan_shell_width(rng):
    pos = random_walk(rng, 5, 3)
    shell_id = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    # Static: dq_shell only has to pass the > 0 test, which NaN does.
    base = isf_self(pos, TRICLINIC[None], Q_INT, shell_id, 0.0, 10.0, 0.5, 8, i32([0, 1]), 1, i32([[0, 5]]), True)
    nan = isf_self(pos, TRICLINIC[None], Q_INT, shell_id, 0.0, 10.0, np.nan, 8, i32([0, 1]), 1, i32([[0, 5]]), True)
    for a, b in zip(base, nan):
        np.testing.assert_array_equal(a, b)
    # Varying: no row is binned, everything is NaN.
    F, counts, n_pairs = varcell_call(pos, varying_cells(5), Q_INT, 0.0, 10.0, np.nan, 8, [0, 1], 1, [[0, 5]])
    assert np.isnan(F).all() and not counts.any()
    assert n_pairs.tolist() == [5, 4]


def test_nan_cell_keeps_its_frame_but_no_wave_vector(rng):
    # A NaN cell is not singular: its pairs count, but its wave vectors are
    # NaN and fail the window, so it adds no term.
    pos = random_walk(rng, 4, 3)
    cells = varying_cells(4)
    cells[2, 0, 0] = np.nan
    F, counts, n_pairs = varcell_call(pos, cells, Q_INT, 0.0, 10.0, 0.5, 8, [0, 1], 1, [[0, 4]])
    assert n_pairs.tolist() == [4, 3]
    skipped = cells.copy()
    skipped[2] = 0.0
    want = isf_self_numpy(pos, skipped, Q_INT, [0, 1], [[0, 4]], 8, q_min=0.0, q_max=10.0, dq_shell=0.5)
    assert_results_close((F, counts, n_pairs - [1, 1]), want)


# --- determinism ---------------------------------------------------------------


def test_concurrent_calls_from_python_threads(rng):
    # Calls release the interpreter lock and share no mutable state: calls
    # running at once from several Python threads give the serial results.
    T = 12
    pos = random_walk(rng, T, 7)
    ids = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    slices = [[0, 4], [4, 9], [9, 12]]
    runs = [lambda n: static_call(pos, TRICLINIC[None], Q_INT, ids, 8, [0, 1, 5], n, slices),
            lambda n: varcell_call(pos, varying_cells(T), Q_INT, 0.0, 10.0, 0.5, 8, [0, 2], n, slices)]
    want = [run(1) for run in runs]
    mismatches = []

    def client(i):
        for r in range(10):
            j = (i + r) % 2
            got = runs[j](1 + (i + r) % 4)
            if not all(np.array_equal(a, b, equal_nan=True) for a, b in zip(got, want[j])):
                mismatches.append((i, r))

    clients = [threading.Thread(target=client, args=(i,)) for i in range(6)]
    for c in clients:
        c.start()
    for c in clients:
        c.join()
    assert mismatches == []


def test_block_of_eight_matches_one_wave_vector_at_a_time(rng):
    # Thirteen rows, each in its own shell, against thirteen single-row calls.
    pos = random_walk(rng, 8, 6)
    ids = np.arange(13, dtype=np.int32)
    F, _, _ = static_call(pos, TRICLINIC[None], Q_INT, ids, 13, [0, 1, 3], 1, [[0, 8]])
    for i in range(13):
        Fi, _, _ = static_call(pos, TRICLINIC[None], Q_INT[i : i + 1], i32([0]), 1, [0, 1, 3], 1, [[0, 8]])
        np.testing.assert_array_equal(F[:, i], Fi[:, 0])


def test_gaussian_random_walk_decays_as_exp(rng):
    # Steps N(0, sigma^2) per component: F_s(q, t) = exp(-q^2 sigma^2 t / 2).
    T, N, L, sigma = 40, 2000, 10.0, 0.15
    pos = random_walk(rng, T, N, step=sigma)
    q_int = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [2, 0, 0], [0, 2, 0], [0, 0, 2]], np.int32)
    shell_id = i32([0, 0, 0, 1, 1, 1])
    lags = np.array([1, 4, 10, 20], np.int32)
    F, _, _ = isf_self(pos, np.eye(3)[None] * L, q_int, shell_id, 0.0, 9.0, 0.5, 2, lags, 4, i32([[0, T]]), True)
    q = TWO_PI / L * np.array([1.0, 2.0])
    expected = np.exp(-np.outer(lags, q**2) * sigma**2 / 2)
    np.testing.assert_allclose(F, expected, atol=0.03)


# --- worker memory ---------------------------------------------------------------


# One t1_slices row per call, `rows` times over, on a changing cell whose
# accumulators hold `nbins` shells each.
MEMORY_CALLS = {
    "isf_self": """scattering_kernels.isf_self(
        np.zeros((2, 1, 3)), np.repeat(np.eye(3)[None], 2, 0), np.array([[1, 0, 0]], np.int32), None,
        0.0, 9.0, 1.0, nbins, np.array([0], np.int32), 3, np.array([[0, 2]] * rows, np.int32), False)""",
    "isf_distinct": """scattering_kernels.isf_distinct(
        np.zeros((2, 1, 3)), np.zeros((2, 1, 3)), None, np.repeat(np.eye(3)[None], 2, 0),
        np.array([[1, 0, 0]], np.int32), None, 0.0, 9.0, 1.0, nbins, False, np.array([0], np.int32), 3,
        np.array([[0, 2]] * rows, np.int32), False)""",
}


@pytest.mark.parametrize("function", sorted(MEMORY_CALLS))
def test_worker_memory_exhaustion_is_memory_error(tmp_path, function):
    # Under an address-space limit that leaves room for the results (480 MB)
    # but not for a row's accumulator of the same size, every row fails. The
    # call must end with MemoryError after all workers, and the process must
    # go on.
    if os.environ.get("HALVANE_SANITIZED"):
        pytest.skip("the sanitizer reserves address space beyond any limit")
    script = ADDRESS_SPACE_LIMITS + textwrap.dedent(
        """
        import numpy as np
        from halvane import scattering_kernels
        def call(nbins, rows):
            return CALL
        small = call(8, 2)
        limit_address_space(600 << 20)
        try:
            call(30_000_000, 60)  # 60 rows of 480 MB each
        except MemoryError:
            pass
        else:
            raise SystemExit("no MemoryError")
        again = call(8, 2)
        assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(small, again))
        print("ok")
        """
    ).replace("CALL", MEMORY_CALLS[function])
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr + result.stdout
    assert result.stdout.strip() == "ok"


# --- sine/cosine backend --------------------------------------------------------


BACKEND_SCRIPT = textwrap.dedent(
    """
    import os, sys
    import numpy as np
    from halvane import scattering_kernels
    d = np.load(sys.argv[1])
    def run(static):
        return scattering_kernels.isf_self(
            d["pos"], d["cell"], d["q"], d["ids"] if static else None, 0.0, 10.0, 0.5, 8, d["lags"], 2,
            d["slices"], static)
    first = [run(True), run(False)]
    os.environ["HALVANE_SINCOS_BACKEND"] = "scalar" if os.environ.get("HALVANE_SINCOS_BACKEND") != "scalar" else ""
    again = [run(True), run(False)]  # read once per process: the change is ignored
    np.savez(sys.argv[2], *[a for r in first + again for a in r])
    """
)


@pytest.mark.parametrize("value", [None, "", "scalar", "SCALAR", "Scalar", "scalar ", "vector"])
def test_backend_setting_never_changes_results(rng, tmp_path, value):
    T = 8
    data = dict(pos=random_walk(rng, T, 5), cell=varying_cells(T), q=Q_INT, ids=shells_by_norm(Q_INT, TRICLINIC, 0.5),
                lags=i32([0, 1, 4]), slices=i32([[0, 4], [4, T]]))
    np.savez(tmp_path / "in.npz", **data)
    env = {k: v for k, v in os.environ.items() if k != "HALVANE_SINCOS_BACKEND"}
    if value is not None:
        env["HALVANE_SINCOS_BACKEND"] = value
    out = tmp_path / "out.npz"
    result = subprocess.run([sys.executable, "-c", BACKEND_SCRIPT, str(tmp_path / "in.npz"), str(out)], env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    got = np.load(out)
    here = [isf_self(data["pos"], data["cell"], data["q"], data["ids"] if s else None, 0.0, 10.0, 0.5, 8, data["lags"],
                     2, data["slices"], s) for s in (True, False)]
    arrays = [a for r in here for a in r] * 2
    for i, a in enumerate(arrays):
        np.testing.assert_array_equal(got[f"arr_{i}"], a)


# --- argument errors, in the order of the checks ---------------------------------


T0, N0 = 5, 4


def good_arguments():
    return dict(posA_unwrap=np.zeros((T0, N0, 3)), cell=np.eye(3)[None] * 4.0, q_int=Q_INT[:3].copy(),
                shell_id=i32([0, 1, 1]), q_min=0.0, q_max=5.0, dq_shell=1.0, nbins=2, lags=i32([0, 1]), n_threads=1,
                t1_slices=i32([[0, T0]]), cell_static=True)


def nd(name):
    return f"{name} must be a NumPy ndarray/memmap; implicit array conversion is not allowed."


def oversized(shape, dtype=np.float64):
    """A C-ordered view with an extent beyond the int range over one element:
    costs no memory, and must be refused before anything reads it."""
    base = np.zeros(1, dtype)
    strides = np.cumprod((base.itemsize,) + shape[:0:-1])[::-1]
    return np.lib.stride_tricks.as_strided(base, shape=shape, strides=tuple(int(v) for v in strides))


BIG = 2**31
SINGULAR = np.zeros((1, 3, 3))
V = ValueError
ERROR_CASES = [
    # The positions decide the path first.
    ("pos list", {"posA_unwrap": [[[0.0, 0.0, 0.0]]]}, V, nd("posA_unwrap")),
    ("pos None", {"posA_unwrap": None}, V, nd("posA_unwrap")),
    ("pos int32 before slices", {"posA_unwrap": np.zeros((T0, N0, 3), np.int32), "t1_slices": [[0, 1]]}, V,
     "posA_unwrap dtype must be float32 or float64"),
    ("pos byte-swapped", {"posA_unwrap": np.zeros((T0, N0, 3), ">f8")}, V, "posA_unwrap dtype must be float32 or float64"),
    # The getters: t1_slices, lags, q_int, cell, then the positions' layout.
    ("slices tuple", {"t1_slices": ((0, 1),), "lags": [0]}, V, nd("t1_slices")),
    ("slices int64 before lags", {"t1_slices": np.zeros((1, 2), np.int64), "lags": [0]}, V, "t1_slices dtype must be int32."),
    ("slices transposed", {"t1_slices": np.zeros((2, 3), np.int32).T}, V, "t1_slices must be C-contiguous (last stride mismatch)."),
    ("lags list", {"lags": [0, 1]}, V, nd("lags")),
    ("lags int64 before q_int", {"lags": np.array([0, 1]), "q_int": None}, V, "lags dtype must be int32."),
    ("lags every other", {"lags": np.zeros(4, np.int32)[::2]}, V, "lags must be C-contiguous (last stride mismatch)."),
    ("q_int None", {"q_int": None}, V, nd("q_int")),
    ("q_int float before cell", {"q_int": np.zeros((3, 3)), "cell": [1.0]}, V, "q_int dtype must be int32."),
    ("q_int column slice", {"q_int": np.zeros((3, 4), np.int32)[:, :3]}, V, "q_int must be C-contiguous (stride mismatch)."),
    ("cell list", {"cell": [[[1.0, 0, 0], [0, 1, 0], [0, 0, 1]]]}, V, nd("cell")),
    ("cell numpy scalar", {"cell": np.float64(1.0)}, V, nd("cell")),
    ("cell float32", {"cell": np.eye(3, dtype=np.float32)[None]}, V, "cell dtype must be float64."),
    ("cell byte-swapped", {"cell": np.eye(3).astype(">f8")[None]}, V, "cell dtype must be float64."),
    ("cell transposed", {"cell": np.zeros((3, 3, 1)).T}, V, "cell must be C-contiguous (last stride mismatch)."),
    ("cell column slice", {"cell": np.zeros((1, 3, 4))[:, :, :3]}, V, "cell must be C-contiguous (stride mismatch)."),
    ("pos atom stride", {"posA_unwrap": np.zeros((T0, 2 * N0, 3))[:, ::2]}, V, "posA_unwrap must be C-contiguous (stride mismatch)."),
    ("pos float32 atom stride", {"posA_unwrap": np.zeros((T0, 2 * N0, 3), np.float32)[:, ::2]}, V,
     "posA_unwrap must be C-contiguous (stride mismatch)."),
    ("pos float32 with float32 cell", {"posA_unwrap": np.zeros((T0, N0, 3), np.float32), "cell": np.eye(3, dtype=np.float32)[None]},
     V, "cell dtype must be float64."),
    # numpy exports a view that is not aligned for its type with the format
    # "=d" / "=i": refused by the dtype test, never read.
    ("pos misaligned", {"posA_unwrap": misaligned(np.zeros((T0, N0, 3)))}, V, "posA_unwrap dtype must be float32 or float64"),
    ("slices misaligned", {"t1_slices": misaligned(i32([[0, T0]]))}, V, "t1_slices dtype must be int32."),
    ("cell misaligned", {"cell": misaligned(np.eye(3)[None] * 4.0)}, V, "cell dtype must be float64."),
    # The shell window, before any shape.
    ("nbins 0 before shapes", {"nbins": 0, "posA_unwrap": np.zeros((T0, 3))}, V, "nbins, dq_shell and q_max must be positive"),
    ("dq_shell 0", {"dq_shell": 0.0}, V, "nbins, dq_shell and q_max must be positive"),
    ("dq_shell negative", {"dq_shell": -1.0}, V, "nbins, dq_shell and q_max must be positive"),
    ("q_max 0", {"q_max": 0.0}, V, "nbins, dq_shell and q_max must be positive"),
    # Shapes, in argument order.
    ("pos 2D", {"posA_unwrap": np.zeros((T0, 3))}, V, "posA_unwrap must be (T, N_all, 3)"),
    ("pos last 2", {"posA_unwrap": np.zeros((T0, N0, 2)), "cell": np.zeros((1, 3))}, V, "posA_unwrap must be (T, N_all, 3)"),
    ("cell 2D", {"cell": np.eye(3)}, V, "cell must be (T, 3, 3)"),
    ("cell 0-d passes its getter", {"cell": np.array(1.0)}, V, "cell must be (T, 3, 3)"),
    ("cell (1,3,2) before q_int", {"cell": np.zeros((1, 3, 2)), "q_int": np.zeros((3, 2), np.int32)}, V, "cell must be (T, 3, 3)"),
    ("q_int (NQ,2)", {"q_int": np.zeros((3, 2), np.int32), "lags": np.zeros((1, 1), np.int32)}, V, "q_int must be (NQ, 3)"),
    ("lags 2D", {"lags": np.zeros((1, 1), np.int32), "t1_slices": np.zeros(2, np.int32)}, V, "lags must be (K,)"),
    ("slices 1D", {"t1_slices": np.zeros(2, np.int32)}, V, "t1_slices must be (S, 2)"),
    ("slices (S,3) before selection", {"t1_slices": np.zeros((1, 3), np.int32), "atom_start": 99}, V, "t1_slices must be (S, 2)"),
    # The selection, then the sizes.
    ("T beyond int before selection", {"posA_unwrap": oversized((BIG, 1, 3)), "atom_start": 99}, V, "size exceeds int range"),
    ("N_all beyond int before selection", {"posA_unwrap": oversized((1, BIG, 3), np.float32), "atom_start": -1}, V,
     "size exceeds int range"),
    ("pos no atoms", {"posA_unwrap": np.zeros((T0, 0, 3))}, V, "pos has empty atom dimension"),
    ("start out of range", {"atom_start": N0 + 1}, V, "atom_start/atom_count out of range"),
    ("indices out of range before empty", {"atom_indices": np.array([N0], np.int32), "lags": np.zeros(0, np.int32)}, V,
     "atom_indices out of range"),
    ("indices list", {"atom_indices": [0]}, TypeError, None),
    ("Tc beyond int after selection", {"cell": oversized((BIG, 3, 3)), "atom_start": 99}, V, "atom_start/atom_count out of range"),
    ("Tc beyond int", {"cell": oversized((BIG, 3, 3))}, V, "size exceeds int range"),
    ("NQ beyond int", {"q_int": oversized((BIG, 3), np.int32)}, V, "size exceeds int range"),
    ("K beyond int", {"lags": oversized((BIG,), np.int32)}, V, "size exceeds int range"),
    ("S beyond int before empty input", {"t1_slices": oversized((BIG, 2), np.int32), "q_int": np.zeros((0, 3), np.int32)}, V,
     "size exceeds int range"),
    ("no frames", {"posA_unwrap": np.zeros((0, N0, 3))}, V, "empty input"),
    ("no wave vectors", {"q_int": np.zeros((0, 3), np.int32)}, V, "empty input"),
    ("no lags before lag check", {"lags": np.zeros(0, np.int32)}, V, "empty input"),
    # Cell count, lags, then the static shells.
    ("static two cells", {"cell": np.zeros((2, 3, 3)), "lags": i32([1, 1])}, V, "cell_static requires cell.shape(0) == 1 or T"),
    ("varying one cell", {"cell_static": False, "shell_id": "anything"}, V, "cell length mismatch"),
    ("lags = T", {"lags": i32([0, T0])}, V, "lags must satisfy 0 <= lag < T"),
    ("lags repeated before shell_id", {"lags": i32([1, 1]), "shell_id": None}, V, "lags must be strictly increasing"),
    ("lags decreasing", {"lags": i32([3, 1])}, V, "lags must be strictly increasing"),
    ("shell_id None", {"shell_id": None}, V, "shell_id must be provided when cell_static=True"),
    ("shell_id list", {"shell_id": [0, 1, 1]}, V, nd("shell_id")),
    ("shell_id int64", {"shell_id": np.zeros(3, np.int64)}, V, "shell_id dtype must be int32."),
    ("shell_id short", {"shell_id": i32([0, 1])}, V, "shell_id must be (NQ,) and match q_int"),
    ("shell_id 2D", {"shell_id": np.zeros((3, 1), np.int32)}, V, "shell_id must be (NQ,) and match q_int"),
    ("shell_id misaligned", {"shell_id": misaligned(i32([0, 1, 1]))}, V, "shell_id dtype must be int32."),
    ("singular cell before ids", {"cell": SINGULAR, "shell_id": i32([0, 5, 0])}, RuntimeError,
     "Singular cell encountered in static self ISF."),
    ("tiny determinant", {"cell": np.diag([1e-19, 1.0, 1.0])[None]}, RuntimeError, "Singular cell encountered in static self ISF."),
    ("shell id = nbins", {"shell_id": i32([0, 2, 1])}, V, "shell_id contains out-of-range values"),
    ("shell id negative", {"shell_id": i32([0, -1, 1])}, V, "shell_id contains out-of-range values"),
]


@pytest.mark.parametrize("case", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_argument_errors(case):
    _, change, exc, message = case
    kw = good_arguments()
    kw.update(change)
    with pytest.raises(exc) as info:
        isf_self(**kw)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "change",
    [
        pytest.param({"q_min": -5.0}, id="negative q_min"),
        pytest.param({"q_max": np.nan}, id="NaN q_max"),
        pytest.param({"cell_static": False, "shell_id": "anything", "cell": np.repeat(np.eye(3)[None], T0, 0)},
                     id="varying ignores shell_id"),
        pytest.param({"cell": np.repeat(np.eye(3)[None], T0, 0)}, id="static with T cells"),
        pytest.param({"cell": np.diag([1e-18, 1.0, 1.0])[None]}, id="determinant at threshold"),
        pytest.param({"t1_slices": np.zeros((0, 2), np.int32)}, id="no slices"),
        pytest.param({"n_threads": -7}, id="negative n_threads"),
        pytest.param({"lags": i32([0, T0 - 1])}, id="largest lag"),
        pytest.param({"posA_unwrap": np.zeros((T0, N0, 3), np.float32)}, id="float32 positions"),
    ],
)
def test_accepted_arguments(change):
    kw = good_arguments()
    kw.update(change)
    F, counts, n_pairs = isf_self(**kw)
    assert F.shape == (kw["lags"].shape[0], kw["nbins"])


def test_memmap_arrays_are_read_in_place(rng, tmp_path):
    pos = random_walk(rng, 6, 4)
    mm = np.lib.format.open_memmap(tmp_path / "pos.npy", mode="w+", dtype=np.float64, shape=pos.shape)
    mm[:] = pos
    cell = np.lib.format.open_memmap(tmp_path / "cell.npy", mode="w+", dtype=np.float64, shape=(1, 3, 3))
    cell[:] = TRICLINIC
    ids = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    a = static_call(mm, cell, Q_INT, ids, 8, [0, 2], 2, [[0, 6]])
    b = static_call(pos, TRICLINIC[None], Q_INT, ids, 8, [0, 2], 2, [[0, 6]])
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)


def test_readonly_and_subclass_arrays_are_accepted(rng):
    class Tagged(np.ndarray):
        pass

    pos = random_walk(rng, 5, 3)
    pos.flags.writeable = False
    ids = shells_by_norm(Q_INT, TRICLINIC, 0.5)
    a = static_call(pos.view(Tagged), TRICLINIC[None].view(Tagged), Q_INT, ids, 8, [0, 2], 1, [[0, 5]])
    b = static_call(pos, TRICLINIC[None], Q_INT, ids, 8, [0, 2], 1, [[0, 5]])
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)
