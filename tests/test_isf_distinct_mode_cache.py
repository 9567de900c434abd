"""isf_distinct with a fixed cell shares the density modes of each earlier
frame between the pairs and rows that need it, in a table of bounded size.
Every result must keep the bits of the ordered sums: modes summed over the
atoms in index order per wave vector, the pair's value added into its shell
for t1, then lags, then wave vectors in ascending order, rows added in row
order. The shared reference (reference_scattering) repeats that order with
Python floats and the C library's sine and cosine (math.sin, math.cos), and
numpy only for element-wise products and sums, which round each operation as
C++ does."""

import numpy as np
import pytest

from child_processes import SANITIZED, run_child
from halvane import scattering_kernels
from reference_scattering import isf_distinct_fixed_cell_ordered_memoised
from trajectories import random_walk

CELL = np.array([[[5.0, 0.0, 0.0], [0.7, 4.6, 0.0], [-0.4, 0.9, 5.3]]])


# --- cases ---------------------------------------------------------------------


def call(posA, posB, q_int, shell_id, nbins, lags, t1_slices, n_threads, same=False, unwrap=None, **selection):
    return scattering_kernels.isf_distinct(
        posA, posB, unwrap, CELL, q_int, shell_id, 0.0, 1.0, 1.0, nbins, same,
        np.asarray(lags, dtype=np.int32), n_threads, np.asarray(t1_slices, dtype=np.int32), True, **selection)


def assert_same_bits(got, expected):
    for g, e in zip(got, expected, strict=True):
        assert g.shape == e.shape
        assert g.tobytes() == np.asarray(e, dtype=g.dtype).tobytes()


def fractions(rng, T, N, dtype):
    steps = rng.normal(scale=0.07, size=(T, N, 3))
    steps[0] = rng.uniform(0.0, 1.0, size=(N, 3))
    return np.mod(np.cumsum(steps, axis=0), 1.0).astype(dtype)


def walk(rng, T, N, dtype):
    return random_walk(rng, T, N, dtype=dtype, step=0.4, spread=6.0)


T = 14

# Rows that share earlier frames: one row per later frame, overlapping rows,
# rows partly or wholly outside [0, T), an empty reversed row.
LAYOUTS = {
    "one row per frame": [[t, t + 1] for t in range(T)],
    "overlapping": [[0, T], [3, 11], [9, T], [5, 6]],
    "partly outside": [[-4, 3], [T - 2, T + 6], [7, 2], [T, T + 3], [-9, 0], [2, T - 1]],
}
LAG_LISTS = {
    "every lag 0..T-1": list(range(T)),
    "0 and T-1 among a few": [0, 1, 4, 9, T - 1],
    "no lag 0": [2, 3, T - 1],
}

# (layout, lags, NQ, shells, B): NQ below, at and past one tile of eight;
# B is posA itself, an equal copy, or other atoms, as many as A or more
# (same=False only).
CASES = [
    ("one row per frame", "every lag 0..T-1", 13, 3, "posA"),
    ("overlapping", "every lag 0..T-1", 13, 3, "copy"),
    ("partly outside", "0 and T-1 among a few", 3, 2, "posA"),
    ("overlapping", "no lag 0", 8, 8, "posA"),
    ("one row per frame", "0 and T-1 among a few", 19, 19, "copy"),
    ("partly outside", "every lag 0..T-1", 11, 4, "other"),
    ("one row per frame", "no lag 0", 13, 3, "more"),
]


def make_case(seed, NQ, nshells, B, same, dtype, NA=3, selected=False):
    rng = np.random.default_rng(seed)
    q_int = rng.integers(-3, 4, size=(NQ, 3)).astype(np.int32)
    # Equal shell counts leave every shell its members; with as many shells
    # as wave vectors each vector has its own, in a shuffled order.
    shell_id = (rng.permutation(NQ) % nshells).astype(np.int32)
    case = dict(q_int=q_int, shell_id=shell_id, nbins=nshells)
    if same:
        N_all = NA + 2 if selected else NA
        unwrap = walk(rng, T, N_all, dtype)
        atoms = np.array([4, 0, 2], dtype=np.int32) if selected else np.arange(NA)
        posA = np.mod(unwrap.astype(np.float64)[:, atoms] @ np.linalg.inv(CELL[0]), 1.0).astype(dtype)
        case.update(same=True, unwrap=unwrap, atoms=atoms)
        selection = {"atom_indices": atoms} if selected else {}
    else:
        posA = fractions(rng, T, NA, dtype)
        selection = {}
    posB = {"posA": posA, "copy": posA.copy(), "other": fractions(rng, T, NA, dtype),
            "more": fractions(rng, T, NA + 2, dtype)}[B]
    case.update(posA=posA, posB=posB)
    return case, selection


def reference_of(case, lags, layout):
    return isf_distinct_fixed_cell_ordered_memoised(
        case["posA"], case["posB"], CELL, case["q_int"], case["shell_id"], case["nbins"], lags, layout,
        same=case.get("same", False), unwrap=case.get("unwrap"), atoms=case.get("atoms"))


def call_case(case, selection, lags, layout, n_threads):
    kw = {k: v for k, v in case.items() if k != "atoms"}
    return call(lags=lags, t1_slices=layout, n_threads=n_threads, **kw, **selection)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("layout,lags,NQ,nshells,B,same",
                         [(*c, same) for c in CASES for same in (False, True) if not (same and c[-1] in ("other", "more"))])
def test_rows_sharing_earlier_frames_keep_the_ordered_bits(layout, lags, NQ, nshells, B, same, dtype):
    case, selection = make_case(NQ * 31 + nshells, NQ, nshells, B, same, dtype, selected=same and NQ == 13)
    expected = reference_of(case, LAG_LISTS[lags], LAYOUTS[layout])
    assert_same_bits(call_case(case, selection, LAG_LISTS[lags], LAYOUTS[layout], 4), expected)


@pytest.mark.parametrize("same", [False, True])
@pytest.mark.parametrize("layout", ["one row per frame", "overlapping"])
def test_bits_do_not_depend_on_the_thread_count(layout, same):
    # More rows than threads, all reaching the same earlier frames at once.
    case, selection = make_case(5, 21, 3, "posA", same, np.float64, NA=6)
    lags = LAG_LISTS["every lag 0..T-1"]
    first = call_case(case, selection, lags, LAYOUTS[layout], 1)
    assert_same_bits(first, reference_of(case, lags, LAYOUTS[layout]))
    for n_threads in (2, 3, 8, 64, 0, -2):
        assert_same_bits(call_case(case, selection, lags, LAYOUTS[layout], n_threads), first)


def test_float32_and_the_same_values_as_float64_agree():
    case, selection = make_case(9, 13, 3, "copy", True, np.float32)
    wide = dict(case, posA=case["posA"].astype(np.float64), posB=case["posB"].astype(np.float64),
                unwrap=case["unwrap"].astype(np.float64))
    lags, layout = LAG_LISTS["0 and T-1 among a few"], LAYOUTS["overlapping"]
    assert_same_bits(call_case(case, selection, lags, layout, 3), call_case(wide, selection, lags, layout, 3))


# --- the table stays within its budget ------------------------------------------

# A long row and large lags over NQ = 1003 wave vectors: a table of every
# frame's cosine and sine sums would take LONG_T * NQ * 16 bytes (96 MB). The
# frames repeat with a prime period, so the reference computes that many
# frames' modes; the call still keys its table by frame, so a frame served
# from another frame's slot shows in the bits (unless the slots were a
# multiple of the period apart).
LONG_T, LONG_NQ, PERIOD = 6000, 1003, 101
LONG_LAGS = [0, 1, 2600, 4100, LONG_T - 1]
LONG_ROWS = [[0, LONG_T], [LONG_T // 3, LONG_T + 9]]


def long_case(same):
    rng = np.random.default_rng(23)
    q_int = rng.integers(-6, 7, size=(LONG_NQ, 3)).astype(np.int32)
    shell_id = rng.permutation(LONG_NQ).astype(np.int32)
    frames = np.arange(LONG_T) % PERIOD
    posA = fractions(rng, PERIOD, 2, np.float64)[frames]
    unwrap = walk(rng, PERIOD, 2, np.float64)[frames] if same else None
    return dict(posA=posA, posB=posA, q_int=q_int, shell_id=shell_id, nbins=LONG_NQ, same=same, unwrap=unwrap)


@pytest.mark.parametrize("same", [False, True])
def test_a_table_beyond_the_budget_keeps_the_bits_and_bounded_memory(tmp_path, same):
    case = long_case(same)
    inputs = tmp_path / "inputs.npz"
    np.savez(inputs, **{k: v for k, v in case.items() if isinstance(v, np.ndarray)})
    out = tmp_path / "out.npz"
    code = f"""
        import sys
        import numpy as np
        from halvane import scattering_kernels

        d = dict(np.load(sys.argv[1]))
        lags = np.array({LONG_LAGS}, dtype=np.int32)
        rows = np.array({LONG_ROWS}, dtype=np.int32)
        cell = np.array({CELL.tolist()})

        def run(n_threads, rows=rows, T=None):
            posA = d["posA"][:T]
            unwrap = d["unwrap"][:T] if {same} else None
            return scattering_kernels.isf_distinct(
                posA, posA, unwrap, cell, d["q_int"], d["shell_id"], 0.0, 1.0, 1.0, {LONG_NQ}, {same},
                lags if T is None else lags[:1], n_threads, rows, True)

        def kib(field):
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

        run(2, np.array([[0, 3]], dtype=np.int32), T=3)  # module and threads in place
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")  # the peak restarts from the current size
            base = kib("VmRSS")
        except OSError:
            base = kib("VmHWM")
        results = [run(1), run(3)]
        grown = (kib("VmHWM") - base) * 1024
        np.savez(sys.argv[2], *[a for r in results for a in r])
        print(grown)
    """
    grown = int(run_child(code, inputs, out).strip())
    with np.load(out) as saved:
        got = [saved[f"arr_{i}"] for i in range(6)]
    expected = isf_distinct_fixed_cell_ordered_memoised(case["posA"], case["posB"], CELL, case["q_int"],
                                                        case["shell_id"], case["nbins"], LONG_LAGS, LONG_ROWS,
                                                        same=same, unwrap=case["unwrap"])
    assert_same_bits(got[:3], expected)
    assert_same_bits(got[3:], expected)
    full_table = LONG_T * LONG_NQ * 16
    print(f"peak growth {grown / 2**20:.1f} MiB, full table {full_table / 2**20:.1f} MiB")
    if not SANITIZED:
        assert grown < full_table // 2, (grown, full_table)
