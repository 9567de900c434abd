import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from halvane import scattering_kernels
from isf_distinct_inputs import TRICLINIC, call, one_slice, run, static_case, varcell_case
from reference_scattering import coherent_isf_numpy, isf_distinct_numpy, isf_distinct_ordered
from trajectories import misaligned, random_walk, wave_indices

isf_distinct = scattering_kernels.isf_distinct


def reference_args(case):
    return {k: v for k, v in case.items() if k not in ("atom_start", "atom_count", "atom_indices")}


def assert_results_equal(got, expected):
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)


def assert_results_close(got, expected):
    F, counts, n_pairs = got
    np.testing.assert_array_equal(counts, expected[1])
    np.testing.assert_array_equal(n_pairs, expected[2])
    np.testing.assert_allclose(F, expected[0], rtol=1e-9, atol=1e-10)


SELECTIONS = [
    pytest.param({}, id="all"),
    pytest.param({"atom_start": 2}, id="start"),
    pytest.param({"atom_start": 1, "atom_count": 4}, id="start+count"),
    pytest.param({"atom_indices": np.array([5, 0, 3, 0], dtype=np.int64)}, id="int64 indices"),
    pytest.param({"atom_indices": np.array([6, 2, 1, 4], dtype=np.int32)}, id="int32 indices"),
]

SLICE_LAYOUTS = [
    pytest.param([[0, 7]], id="one row"),
    pytest.param([[0, 2], [2, 5], [5, 7]], id="three rows"),
    pytest.param([[-3, 2], [2, 4], [4, 12]], id="rows past both ends"),
    pytest.param([[0, 4], [2, 7], [5, 3], [7, 9], [-10, 0]], id="overlapping, reversed and outside"),
    pytest.param([[6, 7], [0, 1], [3, 5]], id="out of order"),
]


# --- module frame -------------------------------------------------------------


@pytest.mark.parametrize("name", ["n_threads", "nbins"])
@pytest.mark.parametrize("value", [2**31, -(2**31) - 1])
def test_32_bit_integers_refuse_wider_values(rng, name, value):
    case = static_case(rng)
    args = dict(lags=[0], t1_slices=one_slice(7), n_threads=1, **{k: v for k, v in case.items() if k != "atoms"})
    args[name] = value
    with pytest.raises(TypeError):
        call(**args)


def test_result_types_and_shapes(rng):
    F, counts, n_pairs = run(static_case(rng), [0, 1, 3], one_slice(7))
    assert (F.dtype, counts.dtype, n_pairs.dtype) == (np.float64, np.int64, np.int64)
    assert (F.shape, counts.shape, n_pairs.shape) == ((3, 3), (3, 3), (3,))
    assert all(a.flags.c_contiguous for a in (F, counts, n_pairs))


# --- results against the references -------------------------------------------


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("NQ", [1, 8, 9, 13])
@pytest.mark.parametrize("same", [False, True])
def test_static_cell_matches_definition(rng, dtype, NQ, same):
    case = static_case(rng, NQ=NQ, same=same, dtype=dtype)
    lags = [0, 1, 3, 6]
    expected = isf_distinct_numpy(lags=lags, t1_slices=one_slice(7), **reference_args(case))
    assert_results_close(run(case, lags, one_slice(7)), expected)


@pytest.mark.parametrize("selection", SELECTIONS)
@pytest.mark.parametrize("cell_static", [True, False])
def test_self_part_follows_the_atom_selection(rng, selection, cell_static):
    make = static_case if cell_static else varcell_case
    case = make(rng, same=True, selection=selection)
    lags = [0, 2, 5]
    expected = isf_distinct_numpy(lags=lags, t1_slices=one_slice(7), **reference_args(case))
    assert_results_close(run(case, lags, one_slice(7)), expected)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("same", [False, True])
def test_varying_cell_matches_definition(rng, dtype, same):
    case = varcell_case(rng, same=same, dtype=dtype)
    lags = [0, 1, 2, 6]
    expected = isf_distinct_numpy(lags=lags, t1_slices=one_slice(7), **reference_args(case))
    assert_results_close(run(case, lags, one_slice(7)), expected)
    assert len(np.unique(expected[1])) > 2  # shells are populated differently per frame


@pytest.mark.parametrize("layout", SLICE_LAYOUTS)
@pytest.mark.parametrize("cell_static", [True, False])
def test_bit_exact_against_documented_order(rng, layout, cell_static):
    case = (static_case if cell_static else varcell_case)(rng, same=True, NQ=10,
                                                          selection={"atom_indices": np.array([4, 1, 1, 0])})
    lags = [0, 1, 4]
    expected = isf_distinct_ordered(lags=lags, t1_slices=layout, **reference_args(case))
    got = run(case, lags, layout)
    assert_results_equal(got, expected)
    assert_results_close(got, isf_distinct_numpy(lags=lags, t1_slices=layout, **reference_args(case)))


def test_constant_cell_varying_path_agrees_with_fixed_path(rng):
    T, NQ = 8, 20
    case = static_case(rng, T=T, NQ=NQ, same=True)
    q = np.linalg.norm(2.0 * np.pi * (np.linalg.inv(TRICLINIC) @ case["q_int"].T).T, axis=1)
    q_int = case["q_int"][q > 1e-9]  # the window drops n = 0
    bins = np.floor(q[q > 1e-9] / 0.75).astype(np.int32)
    nbins = int(bins.max()) + 1
    fixed = dict(case, q_int=q_int, shell_id=bins, nbins=nbins)
    varying = dict(fixed, cell=np.repeat(TRICLINIC[None], T, axis=0), cell_static=False, q_min=0.0, q_max=100.0,
                   dq_shell=0.75, shell_id=None)
    lags = [0, 1, 4, 7]
    F_fixed, counts_fixed, pairs_fixed = run(fixed, lags, one_slice(T))
    F_varying, counts_varying, pairs_varying = run(varying, lags, one_slice(T))
    np.testing.assert_array_equal(counts_varying, counts_fixed)
    np.testing.assert_array_equal(pairs_varying, pairs_fixed)
    np.testing.assert_allclose(F_varying, F_fixed, rtol=1e-10, atol=1e-10)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_self_plus_distinct_is_the_coherent_function(rng, dtype):
    """With posA = posB, isf_self + isf_distinct(same=True) is
    (1/N) sum_ij cos(q . (r_j(t1) - r_i(t0))) computed directly."""
    T, N, NQ = 9, 6, 24
    U = random_walk(rng, T, N, dtype)
    frac = np.mod(U.astype(np.float64) @ np.linalg.inv(TRICLINIC), 1.0).astype(dtype)
    q_int = wave_indices(rng, NQ, 2)
    q = np.linalg.norm(2.0 * np.pi * (np.linalg.inv(TRICLINIC) @ q_int.T).T, axis=1)
    shell_id = np.minimum(q / 1.5, 2).astype(np.int32)
    lags = np.array([0, 1, 3, 8], dtype=np.int32)
    cell = TRICLINIC[None].copy()
    args = (q_int, shell_id, 0.0, 10.0, 1.5, 3)
    F_self, counts_self, _ = scattering_kernels.isf_self(U, cell, *args, lags, 2, one_slice(T), True)
    F_dist, counts_dist, _ = isf_distinct(frac, frac, U, cell, *args, True, lags, 2, one_slice(T), True)
    np.testing.assert_array_equal(counts_dist, counts_self)
    expected = coherent_isf_numpy(U.astype(np.float64), TRICLINIC, q_int, shell_id, 3, lags)
    # float32 fractions are rounded apart from their unwrapped positions.
    tolerance = 1e-9 if dtype == np.float64 else 1e-5
    np.testing.assert_allclose(F_self + F_dist, expected, rtol=tolerance, atol=tolerance)


# --- documented cases -----------------------------------------------------------


def test_lag_zero_same_species_is_mode_power_less_atom_count(rng):
    case = static_case(rng, same=True, NQ=5, nbins=5)
    case["shell_id"] = np.arange(5, dtype=np.int32)
    F, counts, n_pairs = run(case, [0], [[3, 4]])
    sA = case["posA"][3]
    rho = np.exp(2j * np.pi * (sA @ case["q_int"].T)).sum(axis=0)
    np.testing.assert_allclose(F[0] * 4, np.abs(rho) ** 2 - 4, atol=1e-12)
    assert n_pairs.tolist() == [1] and counts.tolist() == [[1] * 5]


def test_normalised_by_A_atom_count(rng):
    case = static_case(rng, NA=2, NB=6, NQ=1, nbins=1)
    case["q_int"] = np.array([[0, 0, 0]], np.int32)  # every phase is 0: each term is NA * NB
    F, _, _ = run(case, [0, 2], one_slice(7))
    np.testing.assert_array_equal(F, [[6.0], [6.0]])


def test_empty_slices_and_unreached_lags_give_nan(rng):
    case = static_case(rng, nbins=4)
    case["shell_id"] = np.array([0, 1] * 6 + [3], np.int32)  # shell 2 has no member
    F, counts, n_pairs = run(case, [0, 1, 5], [[0, 3]])
    assert n_pairs.tolist() == [3, 2, 0]
    np.testing.assert_array_equal(counts, np.outer([3, 2, 0], [6, 6, 0, 1]))
    assert np.isnan(F[:, 2]).all() and np.isnan(F[2]).all()
    assert not np.isnan(F[:2, [0, 1, 3]]).any()
    F, counts, n_pairs = run(case, [0, 1], np.zeros((0, 2), np.int32))
    assert np.isnan(F).all() and not counts.any() and not n_pairs.any()


def test_static_cell_reads_only_the_first_cell(rng):
    case = static_case(rng, same=True)
    lags = [0, 3]
    base = run(case, lags, one_slice(7))
    cells = np.repeat(case["cell"], 7, axis=0)
    cells[1:] = 0.0  # singular later cells are never looked at
    assert_results_equal(run(dict(case, cell=cells), lags, one_slice(7)), base)


def test_singular_later_cell_is_skipped_earlier_cell_used(rng):
    T = 6
    case = varcell_case(rng, T=T)
    case["cell"][2] = 0.0
    case["cell"][4] *= 1e-7  # |det| about 1e-19
    lags = [0, 1, 2]
    F, counts, n_pairs = run(case, lags, one_slice(T))
    # t1 = 2 and 4 are missing as later frames; as earlier frames they still count.
    assert n_pairs.tolist() == [4, 3, 2]
    expected = isf_distinct_numpy(lags=lags, t1_slices=one_slice(T), **reference_args(case))
    assert_results_close((F, counts, n_pairs), expected)
    everything_singular = run(dict(case, cell=np.zeros((T, 3, 3))), lags, one_slice(T))
    assert np.isnan(everything_singular[0]).all() and not everything_singular[2].any()


def test_singular_earlier_cell_carries_atoms_to_the_origin(rng):
    """cell[t0] = 0 maps every A atom to s' = 0: rho_A(t0) = NA for every n."""
    T = 3
    case = varcell_case(rng, T=T, NA=3, NB=4)
    case["cell"][0] = 0.0
    F, counts, n_pairs = run(case, [2], one_slice(T))
    assert n_pairs.tolist() == [1]
    G = np.linalg.inv(case["cell"][2])
    q = np.linalg.norm(2.0 * np.pi * (G @ case["q_int"].T).T, axis=1)
    keep = (q > 0.5 + 1e-12) & (q <= 3.5 + 1e-12)
    rho_B = np.exp(2j * np.pi * (case["posB"][2] @ case["q_int"].T)).sum(axis=0)
    bins = np.floor(q).astype(int)
    for b in range(4):
        rows = keep & (bins == b)
        if rows.any():
            np.testing.assert_allclose(F[0, b], (3.0 * rho_B[rows].real).sum() / (rows.sum() * 3), atol=1e-12)


def test_window_keeping_no_row_counts_pairs_only(rng):
    case = varcell_case(rng)
    case.update(q_min=50.0, q_max=60.0)
    F, counts, n_pairs = run(case, [0, 2], one_slice(7))
    assert n_pairs.tolist() == [7, 5] and not counts.any() and np.isnan(F).all()


@pytest.mark.parametrize("cell_static", [True, False])
def test_nan_dq_shell_and_q_max_pass_the_check(rng, cell_static):
    case = (static_case if cell_static else varcell_case)(rng)
    base = run(case, [0, 1], one_slice(7))
    F, counts, n_pairs = run(dict(case, dq_shell=np.nan, q_min=-5.0), [0, 1], one_slice(7))
    if cell_static:
        assert_results_equal((F, counts, n_pairs), base)
    else:
        assert n_pairs.tolist() == [7, 6] and not counts.any() and np.isnan(F).all()
    run(dict(case, q_max=np.nan), [0, 1], one_slice(7))


def test_cross_species_ignores_unwrapped_positions_and_selection(rng):
    case = static_case(rng)
    base = run(case, [0, 2], one_slice(7))
    ignored = dict(case, posA_unwrap=np.full((2, 2, 2), np.nan), atom_start=99, atom_count=-7,
                   atom_indices=np.array([-1]))
    assert_results_equal(run(ignored, [0, 2], one_slice(7)), base)


@pytest.mark.parametrize("shell_id", [None, "anything", np.zeros(99, np.int64)])
def test_varying_cell_ignores_shell_id(rng, shell_id):
    case = varcell_case(rng)
    assert_results_equal(run(dict(case, shell_id=shell_id), [0, 1], one_slice(7)), run(case, [0, 1], one_slice(7)))


def test_memmaps_accepted_and_inputs_untouched(rng, tmp_path):
    case = static_case(rng, same=True)
    base = run(case, [0, 1], one_slice(7))
    copies = {k: v.copy() for k, v in case.items() if isinstance(v, np.ndarray)}
    for name in ("posA", "posB", "posA_unwrap"):
        np.save(tmp_path / f"{name}.npy", case[name])
        case[name] = np.load(tmp_path / f"{name}.npy", mmap_mode="r")
    assert_results_equal(run(case, [0, 1], one_slice(7)), base)
    for k, v in copies.items():
        np.testing.assert_array_equal(case[k], v)


def test_same_result_under_either_sincos_backend(rng, tmp_path):
    case = static_case(rng, same=True)
    np.savez(tmp_path / "case.npz", **{k: v for k, v in case.items() if isinstance(v, np.ndarray)})
    script = textwrap.dedent(
        f"""
        import numpy as np
        from halvane import scattering_kernels
        c = dict(np.load({str(tmp_path / "case.npz")!r}))
        out = scattering_kernels.isf_distinct(c["posA"], c["posB"], c["posA_unwrap"], c["cell"], c["q_int"],
            c["shell_id"], 0.0, 1.0, 1.0, 3, True, np.array([0, 2], np.int32), 2,
            np.array([[0, 7]], np.int32), True)
        np.save({str(tmp_path / "F_")!r} + __import__("os").environ.get("HALVANE_SINCOS_BACKEND", "unset"), out[0])
        """
    )
    for backend in ("scalar", "default"):
        env = dict(os.environ, HALVANE_SINCOS_BACKEND=backend)
        subprocess.run([sys.executable, "-c", script], env=env, check=True)
    scalar, default = np.load(tmp_path / "F_scalar.npy"), np.load(tmp_path / "F_default.npy")
    np.testing.assert_array_equal(scalar, default)
    np.testing.assert_array_equal(default, run(case, [0, 2], one_slice(7))[0])


# --- errors, in their order -----------------------------------------------------

T0, NA0, NB0, NQ0 = 5, 3, 4, 6


def good_args():
    return dict(posA=np.zeros((T0, NA0, 3)), posB=np.zeros((T0, NB0, 3)), posA_unwrap=None,
                cell=4.0 * np.eye(3)[None], q_int=np.ones((NQ0, 3), np.int32), shell_id=np.zeros(NQ0, np.int32),
                q_min=0.0, q_max=5.0, dq_shell=1.0, nbins=2, same=False, lags=np.array([0, 1], np.int32),
                n_threads=2, t1_slices=np.array([[0, T0]], np.int32), cell_static=True)


def f32(*shape):
    return np.zeros(shape, np.float32)


def f64(*shape):
    return np.zeros(shape)


def i32(*values):
    return np.array(values, np.int32)


SAME = {"same": True, "posB": f64(T0, NA0, 3), "posA_unwrap": f64(T0, NA0 + 2, 3), "atom_start": 2}
F32 = {"posA": f32(T0, NA0, 3), "posB": f32(T0, NB0, 3)}
NOT_ARRAY = " must be a NumPy ndarray/memmap; implicit array conversion is not allowed."

ERROR_CASES = [
    # (id, changes to the good arguments, exception type, message)
    ("posA list", {"posA": [[[0.0] * 3]]}, ValueError, "posA" + NOT_ARRAY),
    ("posA None", {"posA": None}, ValueError, "posA" + NOT_ARRAY),
    ("posB list before posA dtype", {"posA": np.zeros((T0, NA0, 3), np.int32), "posB": [[[0.0] * 3]]}, ValueError, "posB" + NOT_ARRAY),
    ("posA int32", {"posA": np.zeros((T0, NA0, 3), np.int32)}, ValueError, "posA dtype must be float32 or float64"),
    ("posA byte-swapped", {"posA": np.zeros((T0, NA0, 3), ">f8")}, ValueError, "posA dtype must be float32 or float64"),
    ("posA misaligned", {"posA": misaligned(f64(T0, NA0, 3))}, ValueError, "posA dtype must be float32 or float64"),
    ("posB misaligned", {"posB": misaligned(f64(T0, NB0, 3))}, ValueError, "posB dtype must be float64."),
    ("posB float64 for float32 posA", {"posA": f32(T0, NA0, 3)}, ValueError, "posB dtype must be float32."),
    ("posB float32 for float64 posA", {"posB": f32(T0, NB0, 3)}, ValueError, "posB dtype must be float64."),
    ("posB byte-swapped", {"posB": np.zeros((T0, NB0, 3), ">f8")}, ValueError, "posB dtype must be float64."),
    ("posB strided before unwrap, float32", dict(F32, posB=f32(T0, 2 * NB0, 3)[:, ::2], posA_unwrap=f64(1)), ValueError, "posB must be C-contiguous (stride mismatch)."),
    ("posB transposed before unwrap", {"posB": f64(T0, 3, NB0).transpose(0, 2, 1), "posA_unwrap": f32(1)}, ValueError, "posB must be C-contiguous (last stride mismatch)."),
    ("unwrap float32, cross species", {"posA_unwrap": f32(T0, NA0, 3)}, ValueError, "posA_unwrap dtype must be float64."),
    ("unwrap float64 with float32", dict(F32, posA_unwrap=f64(T0, NA0, 3)), ValueError, "posA_unwrap dtype must be float32."),
    ("unwrap list", {"posA_unwrap": [[0.0]]}, ValueError, "posA_unwrap" + NOT_ARRAY),
    ("unwrap strided before slices", {"posA_unwrap": f64(T0, 6, 3)[:, ::2], "t1_slices": [[0, 1]]}, ValueError, "posA_unwrap must be C-contiguous (stride mismatch)."),
    ("slices list before lags", {"t1_slices": [[0, T0]], "lags": [0]}, ValueError, "t1_slices" + NOT_ARRAY),
    ("slices int64 before lags", {"t1_slices": np.array([[0, T0]]), "lags": np.array([0])}, ValueError, "t1_slices dtype must be int32."),
    ("lags int64 before q_int", {"lags": np.array([0, 1]), "q_int": np.ones((NQ0, 3))}, ValueError, "lags dtype must be int32."),
    ("lags list", {"lags": [0, 1]}, ValueError, "lags" + NOT_ARRAY),
    ("lags misaligned", {"lags": misaligned(i32(0, 1))}, ValueError, "lags dtype must be int32."),
    ("q_int float before cell", {"q_int": np.ones((NQ0, 3)), "cell": np.eye(3, dtype=np.float32)[None]}, ValueError, "q_int dtype must be int32."),
    ("q_int transposed", {"q_int": np.ones((3, NQ0), np.int32).T}, ValueError, "q_int must be C-contiguous (last stride mismatch)."),
    ("cell float32 before posA layout", {"cell": np.eye(3, dtype=np.float32)[None], "posA": f64(T0, NA0, 6)[:, :, :3]}, ValueError, "cell dtype must be float64."),
    ("cell list", {"cell": np.eye(3)[None].tolist()}, ValueError, "cell" + NOT_ARRAY),
    ("cell misaligned", {"cell": misaligned(4.0 * np.eye(3)[None])}, ValueError, "cell dtype must be float64."),
    ("posA strided", {"posA": f64(T0, NA0, 6)[:, :, :3]}, ValueError, "posA must be C-contiguous (stride mismatch)."),
    ("posA transposed, float32", dict(F32, posA=f32(T0, 3, NA0).transpose(0, 2, 1)), ValueError, "posA must be C-contiguous (last stride mismatch)."),
    ("nbins 0 before shapes", {"nbins": 0, "posA": f64(T0, 3)}, ValueError, "nbins, dq_shell and q_max must be positive"),
    ("dq_shell 0", {"dq_shell": 0.0}, ValueError, "nbins, dq_shell and q_max must be positive"),
    ("dq_shell negative", {"dq_shell": -1.0}, ValueError, "nbins, dq_shell and q_max must be positive"),
    ("q_max 0", {"q_max": 0.0}, ValueError, "nbins, dq_shell and q_max must be positive"),
    ("posA 2D", {"posA": f64(T0, 3)}, ValueError, "posA must be (T, NA, 3)"),
    ("posA last 2", {"posA": f64(T0, NA0, 2), "posB": f64(T0, NB0, 2)}, ValueError, "posA must be (T, NA, 3)"),
    ("posB 4D", {"posB": f64(T0, NB0, 3, 1)}, ValueError, "posB must be (T, NB, 3)"),
    ("posB last 4", {"posB": f64(T0, NB0, 4)}, ValueError, "posB must be (T, NB, 3)"),
    ("cell (1, 3, 4)", {"cell": f64(1, 3, 4)}, ValueError, "cell must be (T, 3, 3)"),
    ("cell 2D", {"cell": np.eye(3)}, ValueError, "cell must be (T, 3, 3)"),
    ("q_int (NQ, 2)", {"q_int": np.ones((NQ0, 2), np.int32)}, ValueError, "q_int must be (NQ, 3)"),
    ("q_int 1D", {"q_int": np.ones(3, np.int32)}, ValueError, "q_int must be (NQ, 3)"),
    ("lags 2D", {"lags": np.zeros((1, 2), np.int32)}, ValueError, "lags must be (K,)"),
    ("slices (S, 3)", {"t1_slices": np.zeros((1, 3), np.int32)}, ValueError, "t1_slices must be (S, 2)"),
    ("slices 1D", {"t1_slices": i32(0, T0)}, ValueError, "t1_slices must be (S, 2)"),
    ("posB more frames", {"posB": f64(T0 + 1, NB0, 3)}, ValueError, "frame length mismatch"),
    ("no frames", {"posA": f64(0, NA0, 3), "posB": f64(0, NB0, 3)}, ValueError, "empty input"),
    ("no A atoms", {"posA": f64(T0, 0, 3)}, ValueError, "empty input"),
    ("no B atoms", {"posB": f64(T0, 0, 3)}, ValueError, "empty input"),
    ("no wave vectors", {"q_int": np.zeros((0, 3), np.int32), "shell_id": i32()}, ValueError, "empty input"),
    ("no lags", {"lags": i32()}, ValueError, "empty input"),
    ("same with NB != NA", {"same": True}, ValueError, "same=True requires posA and posB to have the same atom count"),
    ("static cell count 2", {"cell": f64(2, 3, 3)}, ValueError, "cell_static requires cell.shape(0) == 1 or T"),
    ("varying cell count 1", {"cell_static": False}, ValueError, "frame length mismatch"),
    ("varying cell count T + 1", {"cell_static": False, "cell": f64(T0 + 1, 3, 3)}, ValueError, "frame length mismatch"),
    ("lag = T", {"lags": i32(0, T0)}, ValueError, "lags must satisfy 0 <= lag < T"),
    ("lag negative", {"lags": i32(-1)}, ValueError, "lags must satisfy 0 <= lag < T"),
    ("lags repeated", {"lags": i32(1, 1)}, ValueError, "lags must be strictly increasing"),
    ("range test first", {"lags": i32(5, 1)}, ValueError, "lags must satisfy 0 <= lag < T"),
    ("lags before missing unwrap", dict(SAME, posA_unwrap=None, lags=i32(2, 1)), ValueError, "lags must be strictly increasing"),
    ("same without unwrap", dict(SAME, posA_unwrap=None), ValueError, "same=True requires posA_unwrap"),
    ("unwrap 2D", dict(SAME, posA_unwrap=f64(T0, 3)), ValueError, "posA_unwrap must be (T, N_all, 3)"),
    ("unwrap last 2", dict(SAME, posA_unwrap=f64(T0, NA0, 2)), ValueError, "posA_unwrap must be (T, N_all, 3)"),
    ("unwrap frames", dict(SAME, posA_unwrap=f64(T0 - 1, NA0, 3)), ValueError, "posA and posA_unwrap frame lengths must match"),
    ("unwrap no atoms", dict(SAME, posA_unwrap=f64(T0, 0, 3)), ValueError, "pos has empty atom dimension"),
    ("start out of range", dict(SAME, atom_start=NA0 + 2), ValueError, "atom_start/atom_count out of range"),
    ("indices out of range", dict(SAME, atom_indices=i32(0, NA0 + 2, 1)), ValueError, "atom_indices out of range"),
    ("indices int16", dict(SAME, atom_indices=np.zeros(3, np.int16)), ValueError, "atom_indices must have dtype int64 or int32"),
    ("selection count", dict(SAME, atom_start=1), ValueError, "posA atom count must match selected posA_unwrap atom count"),
    ("index count", dict(SAME, atom_indices=i32(0, 1)), ValueError, "posA atom count must match selected posA_unwrap atom count"),
    ("selection before shell_id", dict(SAME, atom_start=1, shell_id=None), ValueError, "posA atom count must match selected posA_unwrap atom count"),
    ("shell_id None", {"shell_id": None}, ValueError, "shell_id must be provided when cell_static=True"),
    ("shell_id list", {"shell_id": [0] * NQ0}, ValueError, "shell_id" + NOT_ARRAY),
    ("shell_id int64", {"shell_id": np.zeros(NQ0, np.int64)}, ValueError, "shell_id dtype must be int32."),
    ("shell_id strided", {"shell_id": np.zeros(2 * NQ0, np.int32)[::2]}, ValueError, "shell_id must be C-contiguous (last stride mismatch)."),
    ("shell_id NQ + 1", {"shell_id": np.zeros(NQ0 + 1, np.int32)}, ValueError, "shell_id must be (NQ,) and match q_int"),
    ("shell_id 2D", {"shell_id": np.zeros((NQ0, 1), np.int32)}, ValueError, "shell_id must be (NQ,) and match q_int"),
    ("singular cell before shell ids", {"cell": f64(1, 3, 3), "shell_id": np.full(NQ0, 7, np.int32)}, RuntimeError, "Singular cell encountered in static distinct ISF."),
    ("singular first of T cells", {"cell": np.concatenate([f64(1, 3, 3), np.repeat(np.eye(3)[None], T0 - 1, 0)])}, RuntimeError, "Singular cell encountered in static distinct ISF."),
    ("shell_id = nbins", {"shell_id": i32(0, 1, 0, 2, 0, 0)}, ValueError, "shell_id contains out-of-range values"),
    ("shell_id negative", {"shell_id": i32(0, 0, 0, 0, 0, -1)}, ValueError, "shell_id contains out-of-range values"),
]


@pytest.mark.parametrize("changes, exc, message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_errors_in_order(changes, exc, message):
    with pytest.raises(exc) as info:
        isf_distinct(**dict(good_args(), **changes))
    assert type(info.value) is exc
    assert str(info.value) == message


ACCEPTED = [
    ("good", {}),
    ("q_min negative, q_max NaN", {"q_min": -5.0, "q_max": np.nan}),
    ("no slices", {"t1_slices": np.zeros((0, 2), np.int32)}),
    ("int32 as C long", {"lags": np.array([0, 1], dtype="l") if np.dtype("l").itemsize == 4 else i32(0, 1)}),
    ("cross species ignores unwrap shape and selection", {"posA_unwrap": f64(2, 2), "atom_start": -9, "atom_indices": f64(2)}),
    ("varying cell ignores shell_id", {"cell_static": False, "cell": np.repeat(np.eye(3)[None], T0, 0), "shell_id": "x"}),
    ("static cell with T cells", {"cell": np.repeat(np.eye(3)[None], T0, 0)}),
    ("same with selection", SAME),
    ("0-d unwrap, cross species", {"posA_unwrap": np.array(1.0)}),
    ("memmap subclass", {"posA": np.zeros((T0, NA0, 3)).view(np.memmap)}),
]


@pytest.mark.parametrize("changes", [c[1] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_arguments(changes):
    F, counts, n_pairs = isf_distinct(**dict(good_args(), **changes))
    assert F.shape == counts.shape == (2, 2) and n_pairs.shape == (2,)
