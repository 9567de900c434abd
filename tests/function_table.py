"""The fourteen public functions as one table, and for each property they
share the cases that check it, one row per function (or per function and
argument). The tests in test_all_functions.py run every row; the module test
files keep what is specific to their module.

Rows that run in a fresh interpreter hold the source of their call: a prelude
that builds the inputs, then the call itself.
"""

import importlib
import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from child_processes import ADDRESS_SPACE_LIMITS, LAST_ATOMS, SANITIZED, run_child, run_on_large_trajectory
from reference_displacement import (
    alpha2_ordered,
    block_cmsd_ordered,
    block_msd_ordered,
    cmsd_tensor_ordered,
    kappa4_ordered,
    msd_tensor_ordered,
    summed_positions_ordered,
)
from fourpoint_inputs import BOX, breathing_cells, g4_case, lags_of, nonzero_wave_indices, slices, static_shells, trajectory
from isf_distinct_inputs import run as run_isf_distinct
from isf_distinct_inputs import static_case as isf_distinct_static_case
from isf_distinct_inputs import varcell_case as isf_distinct_varcell_case
from isf_self_inputs import Q_INT, TRICLINIC, shells_by_norm, static_call, varcell_call, varying_cells
from reference_pairdist import inscribed_and_ws_radius, subspace_rows
from trajectories import cubic_cells, float32_exact, random_walk, wave_indices

# name: extension module, in the order the modules register them.
FUNCTIONS = {
    "msd_tensor": "displacement_kernels",
    "cmsd_tensor": "collective_kernels",
    "alpha2": "nongauss_kernels",
    "kappa4": "cumulant_kernels",
    "msd_block_tensor": "blockavg_kernels",
    "cmsd_block_tensor": "blockavg_kernels",
    "isf_self": "scattering_kernels",
    "isf_distinct": "scattering_kernels",
    "ssf_shell_static": "structfactor_kernels",
    "ssf_shell_varcell": "structfactor_kernels",
    "rdf": "pairdist_kernels",
    "chi4": "fourpoint_kernels",
    "g4": "fourpoint_kernels",
    "s4": "fourpoint_kernels",
}

# The displacement statistics: (pos, n_threads, **keywords) with the t1-block
# scheme, and their ordered reference of (pos, n_threads, atoms) as a tuple.
DISPLACEMENT = {
    "msd_tensor": lambda pos, n, atoms: (msd_tensor_ordered(pos, n, atoms=atoms),),
    "cmsd_tensor": lambda pos, n, atoms: (cmsd_tensor_ordered(summed_positions_ordered(pos, atoms), n, len(atoms)),),
    "alpha2": lambda pos, n, atoms: alpha2_ordered(pos, n, atoms=atoms),
    "kappa4": lambda pos, n, atoms: kappa4_ordered(pos, n, atoms=atoms),
}
BLOCKAVG = ["msd_block_tensor", "cmsd_block_tensor"]


# name: number of arrays in the result tuple (None: one array, not a tuple).
RESULTS = {
    "msd_tensor": None,
    "cmsd_tensor": None,
    "alpha2": 3,
    "kappa4": 3,
    "msd_block_tensor": None,
    "cmsd_block_tensor": None,
    "isf_self": 3,
    "isf_distinct": 3,
    "ssf_shell_static": 2,
    "ssf_shell_varcell": 2,
    "rdf": 2,
    "chi4": 3,
    "g4": 6,
    "s4": 4,
}


def function(name):
    return getattr(importlib.import_module(f"halvane.{FUNCTIONS[name]}"), name)


def call_text(name, arguments):
    """The source of one call, for a child interpreter."""
    module = FUNCTIONS[name]
    return f"__import__('halvane.{module}').{module}.{name}({arguments})"


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def assert_bit_identical(got, expected):
    for a, b in zip(got, expected, strict=True):
        np.testing.assert_array_equal(a, b)


def rows(cases):
    """pytest parameters from (id, values...) tuples."""
    return [pytest.param(*values, id=case_id) for case_id, *values in cases]


# --- a worker thread that cannot start ---------------------------------------------
#
# (id, prelude, call): the call starts several workers; under an address-space
# limit with room for one thread stack it starts one and cannot start the
# next. It must end with RuntimeError (not hang at a start gate or a barrier,
# not end the process), and give the same bits once the limit is lifted.

_DISPLACEMENT_PRELUDE = "import numpy as np\npos = np.cumsum(np.random.default_rng(3).normal(size=(64, 5, 3)), axis=0)\n"
_BLOCKAVG_PRELUDE = (
    "from halvane import blockavg_kernels\nimport numpy as np\n"
    "pos = np.cumsum(np.random.default_rng(3).normal(size=(64, 5, 3)), axis=0)\n"
)
# 64 rows on as many workers as the machine runs.
_SCATTERING_PRELUDE = "import numpy as np\nfrom halvane import scattering_kernels\n"
_STRUCTFACTOR_PRELUDE = """
    import numpy as np
    from halvane import structfactor_kernels as m
    rng = np.random.default_rng(2)
    pos = rng.uniform(size=(8, 50, 3))
    k = rng.integers(-2, 3, size=(6, 3)).astype(np.int32)
    cell = np.broadcast_to(np.eye(3) * 3.0, (8, 3, 3)).copy()
"""
# The rdf chunk threads take the interpreter lock themselves: one waiting at
# the start gate when the next cannot start must neither hang nor take it.
_PAIRDIST_PRELUDE = """
    import numpy as np
    from halvane import pairdist_kernels
    pos = np.random.default_rng(3).random((64, 5, 3))
"""
_FOURPOINT_PRELUDE = """
    import numpy as np
    from halvane import fourpoint_kernels
    rng = np.random.default_rng(5)
    T, N = 12, 60
    pos = rng.uniform(size=(T, N, 3))
    pu = pos * 10.0
    cell = np.eye(3)[None] * 10.0
    q_int = np.array([[1, 0, 0], [0, 1, 1]], np.int32)
    lags = np.array([0, 1, 4], np.int32)
    slices = np.array([[t, t + 2] for t in range(0, T, 2)], np.int32)
"""

THREAD_START = rows(
    [(name, _DISPLACEMENT_PRELUDE, call_text(name, "pos, 64")) for name in DISPLACEMENT]
    + [
        (name, _BLOCKAVG_PRELUDE, f"blockavg_kernels.{name}(pos, np.arange(1, 9), np.array([0, 20, 56]), 8)")
        for name in BLOCKAVG
    ]
    + [
        ("isf_self", _SCATTERING_PRELUDE,
         "scattering_kernels.isf_self(np.zeros((2, 1, 3)), np.eye(3)[None], np.array([[1, 0, 0]], np.int32), "
         "np.zeros(1, np.int32), 0.0, 9.0, 1.0, 1, np.array([0], np.int32), 64, np.array([[0, 2]] * 64, np.int32), "
         "True)"),
        ("isf_distinct", _SCATTERING_PRELUDE,
         "scattering_kernels.isf_distinct(np.zeros((2, 1, 3)), np.zeros((2, 1, 3)), None, np.eye(3)[None], "
         "np.array([[1, 0, 0]], np.int32), np.zeros(1, np.int32), 0.0, 9.0, 1.0, 1, False, np.array([0], np.int32), "
         "64, np.array([[0, 2]] * 64, np.int32), True)"),
        ("ssf_shell_static", _STRUCTFACTOR_PRELUDE,
         "m.ssf_shell_static(pos, pos, k, np.zeros(6, np.int32), False, 0, 8, 1, 4)"),
        ("ssf_shell_varcell", _STRUCTFACTOR_PRELUDE,
         "m.ssf_shell_varcell(pos, pos, cell, k, 0.0, 9.0, 1.0, False, 0, 8, 10, 4)"),
        ("rdf", _PAIRDIST_PRELUDE,
         "pairdist_kernels.rdf(pos, pos, np.eye(3)[None] * 10, True, True, 0, 64, 2.0, 0.5, 4, 1, 64)"),
        ("chi4", _FOURPOINT_PRELUDE, "fourpoint_kernels.chi4(pu, 2.0, lags, 4, slices)"),
        ("g4", _FOURPOINT_PRELUDE, "fourpoint_kernels.g4(pos, pu, cell, 2.0, 3.0, 0.5, 6, lags, 4, slices, True)"),
        ("s4", _FOURPOINT_PRELUDE,
         "fourpoint_kernels.s4(pos, pu, cell, q_int, np.zeros(2, np.int32), 0.0, 1.0, 1.0, 1, 2.0, lags, 4, slices, "
         "True)"),
    ]
)


# --- integer arrays stored into by another thread during a call ----------------------
#
# (id, prelude, store, call, keywords of check_concurrent_stores): the workers
# run without the interpreter lock and read lags, edges and shell ids in
# place; a value stored after its check must never send a worker outside the
# arrays (the sanitizer run turns such a read into a failure).

_BLOCKAVG_RACE_PRELUDE = """
    import numpy as np
    T = 64
    pos = np.zeros((T, 400, 3))
    lags = np.array([1, 5, 2, 9, 3, 7, 4, 8] * 4, np.int64)
    edges = np.array([0, 10, 20, 30, 40, 50, 55], np.int64)
"""
# A static-cell call over `lags` and `shell_id`.
_SCATTERING_RACE_PRELUDE = """
import numpy as np
from halvane import scattering_kernels
T = 64
pos = np.zeros((T, 2000, 3))
q_int = np.array([[1, 0, 0]] * 8, np.int32)
shell_id = np.zeros(8, np.int32)
lags = np.array([0, 1, 2], np.int32)
slices = np.array([[0, T]], np.int32)
"""
_SCATTERING_RACE_CALLS = {
    "isf_self": "scattering_kernels.isf_self("
                "pos, np.eye(3)[None], q_int, shell_id, 0.0, 9.0, 1.0, 1, lags, 2, slices, True)",
    "isf_distinct": "scattering_kernels.isf_distinct("
                    "pos, pos, None, np.eye(3)[None], q_int, shell_id, 0.0, 9.0, 1.0, 1, False, lags, 2, slices, True)",
}
_FOURPOINT_RACE_PRELUDE = """
    import numpy as np
    from halvane import fourpoint_kernels
    T, N = 48, 300
    rng = np.random.default_rng(3)
    pos = rng.uniform(size=(T, N, 3))
    pu = pos * 10.0
    cell = np.eye(3)[None] * 10.0
    q_int = np.array([[1, 0, 0]] * 8, np.int32)
    shell_id = np.zeros(8, np.int32)
    lags = np.array([0, 1, 2], np.int32)
    slices = np.array([[0, T]], np.int32)
"""
# Each call with the index of its samples result.
_FOURPOINT_RACE_CALLS = {
    "chi4": ("fourpoint_kernels.chi4(pu, 0.5, lags, 2, slices)", 2),
    "g4": ("fourpoint_kernels.g4(pos, pu, cell, 0.5, 2.0, 0.5, 4, lags, 2, slices, True)", 3),
    "s4": ("fourpoint_kernels.s4(pos, pu, cell, q_int, shell_id, 0.0, 9.0, 1.0, 1, 0.5, lags, 2, slices, True)", 2),
}
_STRUCTFACTOR_RACE_PRELUDE = """
    import numpy as np
    from halvane import structfactor_kernels as m
    pos = np.zeros((16, 2000, 3))
    k = np.array([[1, 0, 0]] * 8, np.int32)
    shell_id = np.zeros(8, np.int32)
"""

CONCURRENT_STORES = rows(
    [
        (f"{name}-lags",
         "import numpy as np\npos = np.zeros((64, 3000, 3))\nlags = np.array([0, 1, 2], np.int32)\n",
         "lags[1]", call_text(name, "pos, 2, lags=lags"), {})
        for name in DISPLACEMENT
    ]
    + [
        (f"{name}-{store[:-3]}", _BLOCKAVG_RACE_PRELUDE, store, call_text(name, "pos, lags, edges, 4"),
         {"bad": ("2**62", "-(2**62)", "-1", "T"), "repeats": 20})
        for name in BLOCKAVG
        for store in ("lags[3]", "edges[5]")
    ]
    + [
        (f"{name}-{store[:-3]}", _SCATTERING_RACE_PRELUDE, store, _SCATTERING_RACE_CALLS[name],
         {"check": "out[1].sum() > 0"})
        for name in sorted(_SCATTERING_RACE_CALLS)
        for store in ("lags[1]", "shell_id[3]")
    ]
    + [
        ("ssf_shell_static-shell_id", _STRUCTFACTOR_RACE_PRELUDE, "shell_id[3]",
         "m.ssf_shell_static(pos, pos, k, shell_id, True, 0, 16, 1, 2)",
         {"refused": "RuntimeError", "check": "out[1][0] == 128 and abs(out[0][0] - 128 * 2000.0) < 1e-6"}),
    ]
    + [
        (f"{name}-{store[:-3]}", _FOURPOINT_RACE_PRELUDE, store, _FOURPOINT_RACE_CALLS[name][0],
         {"check": f"out[{_FOURPOINT_RACE_CALLS[name][1]}].sum() > 0"})
        for name, store in [("chi4", "lags[1]"), ("g4", "lags[1]"), ("s4", "lags[1]"), ("s4", "shell_id[3]")]
    ]
)


# --- element offsets beyond 32 bits ------------------------------------------------
#
# Each row reads data past element 2**31 (or 2**32) of a sparse memory-mapped
# file in a child interpreter, where only the pages it reads were ever
# written; a 32-bit offset reads another frame, another atom or outside the
# file.


def _displacement_last_atoms(name):
    def check(tmp_path):
        results = run_on_large_trajectory(
            tmp_path,
            f"""
            by_start = {call_text(name, "pos, 2, atom_start=N - 3")}
            by_indices = {call_text(name, "pos, 2, atom_indices=np.array([N - 1, N - 3], np.int64)")}
            as_tuple = lambda r: r if isinstance(r, tuple) else (r,)
            np.savez(out, *as_tuple(by_start), *as_tuple(by_indices))
            """,
        )
        by_start, by_indices = results[: len(results) // 2], results[len(results) // 2:]
        reference = DISPLACEMENT[name]
        assert_bit_identical(by_start, reference(LAST_ATOMS, 2, [0, 1, 2]))
        assert_bit_identical(by_indices, reference(LAST_ATOMS, 2, [2, 0]))

    return check


def _blockavg_last_atoms(name):
    def check(tmp_path):
        by_start, by_indices = run_on_large_trajectory(
            tmp_path,
            f"""
            from halvane import blockavg_kernels
            lags, edges = np.array([1, 0]), np.array([0, 1])
            f = blockavg_kernels.{name}
            np.savez(out, f(pos, lags, edges, 2, atom_start=N - 3),
                     f(pos, lags, edges, 2, atom_indices=np.array([N - 1, N - 3], np.int64)))
            """,
        )
        reference = block_msd_ordered if name == "msd_block_tensor" else (
            lambda pos, lags, edges, atoms: block_cmsd_ordered(summed_positions_ordered(pos, atoms), len(atoms), lags,
                                                               edges)
        )
        assert np.array_equal(by_start, reference(LAST_ATOMS, [1, 0], [0, 1], atoms=[0, 1, 2]))
        assert np.array_equal(by_indices, reference(LAST_ATOMS, [1, 0], [0, 1], atoms=[2, 0]))

    return check


def _isf_self_frames(static, indices):
    # T * N * 3 > 2**31: a 32-bit frame offset would read before the file.
    script = textwrap.dedent(
        """
        import sys
        import numpy as np
        from halvane import scattering_kernels
        T, N = 24000, 30000
        path = sys.argv[1]
        pos = np.lib.format.open_memmap(path, mode="w+", dtype=np.float32, shape=(T, N, 3))
        assert T * N * 3 > 2**31
        pos[T - 1, N - 4:] = [[0.1, 0.0, 0.0], [0.0, 0.2, 0.0], [0.0, 0.0, 0.3], [0.4, 0.4, 0.0]]
        pos.flush()
        pos = np.load(path, mmap_mode="r")
        q_int = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1]], np.int32)
        static, indices = sys.argv[2] == "static", sys.argv[3] == "indices"
        cell = np.eye(3)[None] if static else np.repeat(np.eye(3)[None], T, 0)
        selection = dict(atom_indices=np.arange(N - 4, N)) if indices else dict(atom_start=N - 4)
        F, counts, n_pairs = scattering_kernels.isf_self(
            pos, cell, q_int, np.zeros(3, np.int32) if static else None, 0.0, 9.0, 10.0, 1,
            np.array([1, T - 1], np.int32), 2, np.array([[T - 1, T]], np.int32), static, **selection)
        d = np.array(pos[T - 1, N - 4:], dtype=np.float64)
        want = np.cos(2 * np.pi * d @ q_int.T).sum() / 12
        assert n_pairs.tolist() == [1, 1], n_pairs
        assert np.allclose(F[:, 0], want, rtol=1e-12), (F, want)
        print("ok")
        """
    )

    def check(tmp_path):
        path = tmp_path / "big.npy"
        modes = ["static" if static else "varying", "indices" if indices else "range"]
        result = subprocess.run([sys.executable, "-c", script, str(path), *modes], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "ok"

    return check


_ISF_DISTINCT_LARGE_FRAME_SCRIPT = """
import sys
import numpy as np
from halvane import scattering_kernels

path, cell_static = sys.argv[1], sys.argv[2] == "static"
T = 2**31 // 3 + 2  # T * N * 3 passes 2**31 in the last frames
pos = np.lib.format.open_memmap(path + "/pos.npy", mode="w+", dtype=np.float32, shape=(T, 1, 3))
pos[T - 2:, 0] = [[0.125, 0.25, 0.5], [0.375, 0.75, 0.0]]
unwrap = np.lib.format.open_memmap(path + "/unwrap.npy", mode="w+", dtype=np.float32, shape=(T, 1, 3))
unwrap[T - 2:] = pos[T - 2:] * 4.0
if cell_static:
    cell = np.eye(3)[None] * 4.0
else:
    cell = np.lib.format.open_memmap(path + "/cell.npy", mode="w+", dtype=np.float64, shape=(T, 3, 3))
    cell[T - 2:] = np.eye(3) * 4.0
q_int = np.array([[1, 2, 3]], np.int32)
for same, unwrapped in ((False, None), (True, unwrap)):
    F, counts, n_pairs = scattering_kernels.isf_distinct(
        pos, pos, unwrapped, cell, q_int, np.zeros(1, np.int32), 0.0, 100.0, 100.0, 1, same,
        np.array([0, 1], np.int32), 2, np.array([[T - 1, T]], np.int32), cell_static)
    print(repr((F.tolist(), counts.tolist(), n_pairs.tolist())))
"""


def _isf_distinct_frames(cell_static):
    def check(tmp_path):
        out = subprocess.run([sys.executable, "-c", _ISF_DISTINCT_LARGE_FRAME_SCRIPT, str(tmp_path), cell_static],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        (F, counts, n_pairs), (F_same, counts_same, n_pairs_same) = (eval(line) for line in out)
        assert n_pairs == n_pairs_same == [1, 1] and counts == counts_same == [[1], [1]]
        # One atom: the term is cos(2 pi n . (s(T-1) - s(T-2))) = cos(-pi / 2) at lag 1, and
        # the self part, from the same displacement, takes it away again.
        np.testing.assert_allclose(F, [[1.0], [0.0]], atol=1e-12)
        np.testing.assert_allclose(F_same, [[0.0], [0.0]], atol=1e-12)

    return check


def _structure_factor_frames(tmp_path):
    # The last frame starts past element 2**32: a 32-bit frame offset would
    # read frame data near the start instead.
    out = run_child(
        f"""
        import numpy as np
        from halvane import structfactor_kernels as m
        T = 2**31 + 5
        pos = np.memmap({str(tmp_path / "pos.bin")!r}, dtype=np.float32, mode="w+", shape=(T, 2, 3))
        pos[-1, 1] = (0.5, 0.0, 0.0)
        cell = np.memmap({str(tmp_path / "cell.bin")!r}, dtype=np.float64, mode="w+", shape=(T, 3, 3))
        cell[-1] = np.eye(3)
        k = np.array([[1, 0, 0]], np.int32)
        s = m.ssf_shell_static(pos, pos, k, np.zeros(1, np.int32), True, T - 1, T, 1)
        v = m.ssf_shell_varcell(pos, pos, cell, k, 0.0, 10.0, 1.0, True, T - 1, T, 10)
        print(s[0][0], s[1][0], v[0][6], v[1][6])
        """
    )
    # Atoms at 0 and 1/2: rho(1, 0, 0) = 1 + exp(i pi) = 0; the identity cell puts |q| = 2 pi in shell 6.
    sums, count, v_sum, v_count = out.split()
    assert abs(float(sums)) < 1e-30 and int(count) == 1
    assert abs(float(v_sum)) < 1e-30 and int(v_count) == 1


def _rdf_frames(tmp_path):
    # The last frames of T = 2**30 start at element 6 t of posA (2 atoms) and
    # 9 t of cell: beyond 2**32, in sparse files holding only those frames.
    code = """
        import sys
        import numpy as np
        from halvane import pairdist_kernels
        T = 2**30
        last_pos = np.array([[[0.1, 0.1, 0.1], [0.2, 0.1, 0.1]], [[0.5, 0.5, 0.5], [0.5, 0.75, 0.5]]], np.float32)
        last_cells = np.array([10.0 * np.eye(3), 8.0 * np.eye(3)])
        pos = np.lib.format.open_memmap(sys.argv[1], mode="w+", dtype=np.float32, shape=(T, 2, 3))
        cells = np.lib.format.open_memmap(sys.argv[2], mode="w+", dtype=np.float64, shape=(T, 3, 3))
        pos[T - 2:] = last_pos
        cells[T - 2:] = last_cells
        for n_threads in (1, 2):
            counts, denoms = pairdist_kernels.rdf(pos, pos, cells, False, True, T - 2, T, 3.0, 0.5, 6, 1, n_threads)
            assert counts.tolist() == [0, 0, 1, 0, 1, 0], counts  # distance 1 in frame T-2, 2 in frame T-1
            small = pairdist_kernels.rdf(last_pos, last_pos, last_cells, False, True, 0, 2, 3.0, 0.5, 6, 1, n_threads)
            assert np.array_equal(denoms, small[1])
        print("ok")
        """
    assert run_child(code, tmp_path / "pos.npy", tmp_path / "cells.npy").strip() == "ok"


def _fourpoint_last_atoms(tmp_path):
    # The last three atoms of a (2, 4e8, 3) float32 pos_unwrap, selected by
    # index, for chi4 and g4.
    (chi,) = run_on_large_trajectory(tmp_path, """
        from halvane import fourpoint_kernels
        atoms = np.arange(N - 3, N, dtype=np.int64)
        lags = np.array([0, 1], np.int32)
        slices = np.array([[0, 2]], np.int32)
        value, q_mean, samples = fourpoint_kernels.chi4(pos, 1.5, lags, 1, slices, atom_indices=atoms)
        frac = np.ascontiguousarray(pos[:, N - 3:] / np.float32(10.0))
        g = fourpoint_kernels.g4(frac, pos, np.eye(3)[None] * 10.0, 1.5, 4.0, 1.0, 4, lags, 1, slices, True,
                                 atom_indices=atoms)
        np.savez(out, np.concatenate([q_mean, samples, g[4], g[3]]))
    """)
    d = LAST_ATOMS[1].astype(np.float64) - LAST_ATOMS[0].astype(np.float64)
    mobile = float(((d * d).sum(axis=1) >= 1.5 * 1.5).mean())
    np.testing.assert_array_equal(chi, [0.0, mobile, 2, 1, 0.0, mobile, 2, 1])


LARGE_OFFSETS = rows(
    [(f"{name}-last atoms", _displacement_last_atoms(name)) for name in DISPLACEMENT]
    + [(f"{name}-last atoms", _blockavg_last_atoms(name)) for name in BLOCKAVG]
    + [
        (f"isf_self-{'static' if static else 'varying'}-{'indices' if indices else 'start and count'}",
         _isf_self_frames(static, indices))
        for indices in (False, True)
        for static in (True, False)
    ]
    + [(f"isf_distinct-{cell_static}", _isf_distinct_frames(cell_static)) for cell_static in ("static", "varying")]
    + [
        ("ssf_shell_static+ssf_shell_varcell-last frame", _structure_factor_frames),
        ("rdf-last frames", _rdf_frames),
        ("chi4+g4-last atoms", _fourpoint_last_atoms),
    ]
)


# --- float32 positions give the bits of their float64 widening -------------------------
#
# (id, make): make(rng) gives the calls (function, args, keywords) of one case
# on float32 positions whose values float64 holds exactly; each must give the
# bits of the same call with every float32 array widened to float64.


def _displacement_float32(name):
    def make(rng):
        pos32, _ = float32_exact(rng, 23, 9)
        drift = rng.normal(size=(23, 3))
        return [(function(name), (pos32, n_threads), {"drift_center": drift}) for n_threads in (1, 4)]

    return make


# Unsorted, repeated, with lag 0; max 7, so T = 20 gives origin_count 13 and
# the edges leave origins 0, 1 and 12 outside every block.
BLOCK_LAGS = [3, 0, 7, 1, 3, 0, 5]
BLOCK_EDGES = [2, 5, 6, 12]


def _blockavg_float32(name):
    def make(rng):
        pos32, _ = float32_exact(rng, 20, 5)
        drift = rng.normal(size=(20, 3))
        return [(function(name), (pos32, np.array(BLOCK_LAGS), np.array(BLOCK_EDGES), 2, drift), {})]

    return make


def uniform_fractions(rng, T, N, dtype=np.float64):
    """Fractional positions spread a little beyond the unit cell."""
    return rng.uniform(-0.2, 1.2, size=(T, N, 3)).astype(dtype)


def skewed_cells(rng, T, edge=6.0):
    """One skewed, non-singular cell per frame (rows are the box vectors)."""
    base = np.array([[edge, 0.0, 0.0], [1.3, edge * 0.9, 0.0], [-0.8, 1.1, edge * 1.1]])
    return base + rng.uniform(-0.3, 0.3, size=(T, 3, 3))


def _structure_factor_float32(rng):
    pos32 = uniform_fractions(rng, 9, 7, np.float32)
    k, cell = wave_indices(rng, 13, 3), skewed_cells(rng, 9)
    sid = np.arange(13, dtype=np.int32) % 3
    calls = []
    for n_threads in (1, 4):
        for same in (True, False):
            calls.append((function("ssf_shell_static"), (pos32, pos32[:, ::-1].copy(), k, sid, same, 0, 9, 3, n_threads),
                          {}))
            calls.append((function("ssf_shell_varcell"),
                          (pos32, pos32[:, ::-1].copy(), cell, k, 0.0, 4.0, 0.25, same, 0, 9, 20, n_threads), {}))
    return calls


RDF_TRICLINIC = np.array([[10.0, 0.0, 0.0], [6.0, 9.0, 0.0], [-4.0, 5.0, 8.0]])


def _rdf_float32(mode_int):
    def make(_rng):
        rng = np.random.default_rng(5)
        pos32 = rng.random((3, 40, 3)).astype(np.float32)
        rows_ = subspace_rows(RDF_TRICLINIC, mode_int)
        r_in, rho_ws = inscribed_and_ws_radius(rows_)
        dr = (r_in + 0.9 * (rho_ws - r_in) if rho_ws > 1.001 * r_in else r_in) / 20
        return [(function("rdf"), (pos32, pos32, RDF_TRICLINIC[None], True, True, 0, 3, 1.0, dr, 20, mode_int, 1, 1), {})]

    return make


def _chi4_float32(rng):
    _, pu, _ = trajectory(rng, 8, 12, dtype=np.float32)
    return [(function("chi4"), (pu, 0.6, lags_of(1, 2, 5), 3, slices((0, 4), (4, 8))), {})]


def _isf_self_float32(static):
    def make(rng):
        pos32, _ = float32_exact(rng, 10, 8)
        pos32 = pos32 + np.float32(500.0)  # large coordinates: widening must come before the difference
        slices_ = [[0, 4], [4, 10]]
        if static:
            return [(static_call, (pos32, TRICLINIC[None], Q_INT, shells_by_norm(Q_INT, TRICLINIC, 0.5), 8, [0, 1, 6], 2,
                                   slices_), {})]
        return [(varcell_call, (pos32, varying_cells(10), Q_INT, 0.0, 10.0, 0.5, 8, [0, 1, 6], 2, slices_), {})]

    return make


def _isf_distinct_float32(cell_static, same):
    def make(rng):
        case = (isf_distinct_static_case if cell_static else isf_distinct_varcell_case)(rng, same=same,
                                                                                          dtype=np.float32)
        return [(run_isf_distinct, (case, [0, 1, 5], [[0, 4], [4, 7]]), {})]

    return make


def _g4_float32(rng):
    pos, pu, cells, _ = g4_case(rng, 6, 30, "sheared varying", np.float32)
    return [(function("g4"), (pos, pu, cells, 0.8, 4.5, 0.3, 15, lags_of(0, 2, 4), 3, slices((0, 3), (3, 6)), False),
             {})]


def _s4_float32(rng):
    T = 6
    cells = breathing_cells(T)
    pos, pu, _ = trajectory(rng, T, 9, dtype=np.float32, cells=cells)
    q_int = nonzero_wave_indices(rng, 11)
    return [(function("s4"), (pos, pu, cells, q_int, None, 0.2, 2.5, 0.5, 5, 0.6, lags_of(0, 2), 2,
                              slices((0, 3), (3, 6)), False), {})]


_SCATTERING_FLOAT32 = [
    (f"isf_self-{'static' if static else 'varying'}", _isf_self_float32(static)) for static in (True, False)
] + [
    (f"isf_distinct-{'static' if cell_static else 'varying'}-{'same' if same else 'cross'}",
     _isf_distinct_float32(cell_static, same))
    for cell_static in (True, False)
    for same in (False, True)
]

FLOAT32 = rows(
    [(name, _displacement_float32(name)) for name in DISPLACEMENT]
    + [(name, _blockavg_float32(name)) for name in BLOCKAVG]
    + [("ssf_shell_static+ssf_shell_varcell", _structure_factor_float32)]
    + [(f"rdf-mode {mode_int}", _rdf_float32(mode_int)) for mode_int in (1, 3, 6)]
    + [("chi4", _chi4_float32), ("g4", _g4_float32), ("s4", _s4_float32)]
    + _SCATTERING_FLOAT32
)


def widened(value):
    """value with its float32 arrays (also those of a case dictionary) widened to float64."""
    if isinstance(value, dict):
        wide = {k: widened(v) for k, v in value.items()}
        return value if all(wide[k] is v for k, v in value.items()) else wide
    return value.astype(np.float64) if isinstance(value, np.ndarray) and value.dtype == np.float32 else value


# --- the same bits for every thread count ----------------------------------------------
#
# (id, make, thread counts, tolerances, repeat): make(rng) gives run(n), one
# case at thread count n (None: n_threads left out). Every count is compared
# with the first, output by output, bit for bit (None) or within (rtol, atol)
# where the thread count changes the summation order by design; with repeat,
# each count must also give its own bits again.


def _displacement_threads(name, tolerance):
    def make(rng):
        pos = random_walk(rng, 64, 20)
        lags = np.unique(np.geomspace(1, 63, 12).astype(np.int32))
        f = function(name)
        return [lambda n: as_tuple(f(pos, n, lags=lags))]

    return (name, make, (1, 2, 3, 7, 63, 64, 1000), tolerance, True)


def _blockavg_threads(name, dtype):
    def make(rng):
        pos = random_walk(rng, 40, 9, dtype=dtype)
        lags = np.array(list(range(1, 24)) + [0, 5, 5, 11])
        edges = np.array([0, 4, 9, 10, 16])
        drift = rng.normal(size=(40, 3))
        f = function(name)
        return [lambda n: (f(pos, lags, edges, drift_center=drift) if n is None else f(pos, lags, edges, n, drift),)]

    counts = (1, 2, 3, 5, 8, 27, 10**6, 0, -1, -(2**63), None)
    return (f"{name}-{np.dtype(dtype).name}", make, counts, None, False)


def _structure_factor_threads(rng):
    T = 40
    posA, posB = uniform_fractions(rng, T, 30), uniform_fractions(rng, T, 20)
    k, cell = wave_indices(rng, 50, 3), skewed_cells(rng, T)
    sid = np.arange(50, dtype=np.int32) % 6
    return [
        lambda n: function("ssf_shell_static")(posA, posB, k, sid, False, 0, T, 6, n),
        lambda n: function("ssf_shell_varcell")(posA, posA, cell, k, 0.0, 4.0, 0.3, True, 0, T, 14, n),
    ]


def _rdf_threads(_rng):
    rng = np.random.default_rng(11)
    T = 13
    pos = rng.random((T, 60, 3))
    cells = np.ascontiguousarray(
        [RDF_TRICLINIC @ (np.eye(3) + 0.05 * rng.uniform(-1, 1, (3, 3))) for _ in range(T)]
    )
    args = (pos, pos, cells, False, True, 0, T, 3.0, 0.15, 20, 1)
    return [lambda n: function("rdf")(*args) if n is None else function("rdf")(*args, n)]


def _chi4_threads(rng):
    _, pu, _ = trajectory(rng, 12, 15)
    rows_ = slices(*[(t, t + 2) for t in range(0, 12, 2)], (-3, 4))
    lags = lags_of(0, 1, 2, 5, 9)
    return [lambda n: function("chi4")(pu, 0.8, lags, n, rows_)]


def _isf_self_threads(static, dtype):
    def make(rng):
        T, N = 16, 9
        pos = random_walk(rng, T, N, dtype=dtype)
        slices_ = [[0, 3], [3, 7], [7, 8], [8, 16], [-5, 1], [12, 99], [6, 2]]
        lags = [0, 1, 2, 5, 11]
        if static:
            return [lambda n: static_call(pos, TRICLINIC[None], Q_INT, shells_by_norm(Q_INT, TRICLINIC, 0.5), 8, lags, n,
                                          slices_, atom_indices=np.array([4, 1, 1, 8], np.int32))]
        return [lambda n: varcell_call(pos, varying_cells(T), Q_INT, 0.5, 5.0, 0.4, 14, lags, n, slices_, atom_start=1)]

    return (f"isf_self-{'static' if static else 'varying'}-{np.dtype(dtype).name}", make, (1, 2, 3, 0, -4, 64), None,
            False)


def _isf_distinct_threads(cell_static, same):
    def make(rng):
        case = (isf_distinct_static_case if cell_static else isf_distinct_varcell_case)(rng, T=12, same=same)
        layout = [[0, 3], [3, 4], [4, 9], [9, 12], [-2, 1], [10, 20]]
        return [lambda n: run_isf_distinct(case, [0, 1, 3, 7], layout, n_threads=n)]

    return (f"isf_distinct-{'static' if cell_static else 'varying'}-{'same' if same else 'cross'}", make,
            (1, 2, 3, 0, -4, 6, 64), None, False)


def _g4_threads(cell_kind):
    def make(rng):
        pos, pu, cells, static = g4_case(rng, 10, 50, cell_kind)
        rows_ = slices(*[(t, t + 3) for t in range(0, 10, 3)], (2, 9))
        return [lambda n: function("g4")(pos, pu, cells, 0.8, 4.5, 0.25, 18, lags_of(0, 1, 4, 7), n, rows_, static)]

    return (f"g4-{cell_kind}", make, (1, 0, 2, 3, 64), None, False)


def _s4_threads(static):
    def make(rng):
        T = 10
        cells = cubic_cells(1, BOX) if static else breathing_cells(T, np.eye(3) * BOX)
        pos, pu, _ = trajectory(rng, T, 14, cells=np.repeat(cells, T, axis=0) if static else cells)
        q_int = nonzero_wave_indices(rng, 21)
        shell_id, nbins = static_shells(q_int)
        rows_ = slices(*[(t, t + 3) for t in range(0, T, 3)], (1, 8))
        args = (q_int, shell_id, 0.1, 2.5, 0.7, nbins, 0.7, lags_of(0, 1, 3, 6))
        return [lambda n: function("s4")(pos, pu, cells, *args, n, rows_, static)]

    return (f"s4-{'static' if static else 'varying'}", make, (1, -1, 2, 3, 64), None, False)


THREAD_COUNTS = rows(
    [
        _displacement_threads("msd_tensor", [(1e-13, 1e-15)]),
        _displacement_threads("cmsd_tensor", [(1e-12, 1e-13)]),
        _displacement_threads("alpha2", [(1e-12, 1e-14)] * 3),
        _displacement_threads("kappa4", [(1e-11, 1e-12)] * 3),
    ]
    + [_blockavg_threads(name, dtype) for name in BLOCKAVG for dtype in (np.float32, np.float64)]
    + [
        ("ssf_shell_static+ssf_shell_varcell", _structure_factor_threads, (1, 2, 3, 7, 40, 1000),
         [(1e-12, 1e-9), None], True),
        ("rdf", _rdf_threads, (None, 2, 3, 4, 5, 8, 13, 64), [None, (1e-14, 0)], False),
        ("chi4", _chi4_threads, (1, -5, 0, 2, 3, 7, 64), None, False),
    ]
    + [_g4_threads(cell_kind) for cell_kind in ("cubic static", "sheared varying")]
    + [_s4_threads(static) for static in (True, False)]
    + [_isf_self_threads(static, dtype) for dtype in (np.float32, np.float64) for static in (True, False)]
    + [_isf_distinct_threads(cell_static, same) for same in (False, True) for cell_static in (True, False)]
)


# --- arrays not aligned for their dtype ------------------------------------------------
#
# (id, make, names): make(rng) gives (run, arrays); run(arrays) with the
# named arrays in views that start one byte into their buffer must give the
# bits of run(arrays) itself.

# Integer arguments of a (T >= 7, N >= 6) displacement call, one at a time.
_DISPLACEMENT_MISALIGNED = {
    "lags": {"lags": np.array([0, 1, 3, 6], dtype=np.int32)},
    "int32 indices": {"atom_indices": np.array([4, 0, 4, 2], dtype=np.int32)},
    "int64 indices": {"atom_indices": np.array([5, 1, 3], dtype=np.int64)},
}


def _displacement_misaligned(name, argument):
    def make(rng):
        pos = random_walk(rng, 9, 6)
        return lambda a: as_tuple(function(name)(pos, 3, **a)), dict(argument)

    return make


def _blockavg_misaligned(name, dtype, index_type):
    def make(rng):
        pos = random_walk(rng, 20, 4, dtype=dtype)
        arrays = {"pos": pos, "lags": np.array(BLOCK_LAGS, index_type), "edges": np.array(BLOCK_EDGES, index_type)}
        return lambda a: (function(name)(a["pos"], a["lags"], a["edges"], 2),), arrays

    return make


def _structure_factor_misaligned(dtype):
    def make(rng):
        arrays = {
            "posA": uniform_fractions(rng, 5, 3, dtype),
            "posB": uniform_fractions(rng, 5, 2, dtype),
            "cell": skewed_cells(rng, 5),
            "k_int": wave_indices(rng, 11, 3),
            "shell_id": np.arange(11, dtype=np.int32) % 3,
        }

        def run(a):
            return (
                *function("ssf_shell_static")(a["posA"], a["posB"], a["k_int"], a["shell_id"], False, 0, 5, 3, 2),
                *function("ssf_shell_varcell")(a["posA"], a["posB"], a["cell"], a["k_int"], 0.0, 5.0, 0.5, False, 0, 5,
                                               10, 2),
            )

        return run, arrays

    return make


def _fourpoint_misaligned(index_type):
    def make(rng):
        pos, pu, _ = trajectory(rng, 6, 8)
        indices = np.array([5, 0, 5, 2], index_type)
        sel_pos = np.ascontiguousarray(pos[:, indices])
        q_int = nonzero_wave_indices(rng, 5)
        shell_id, nbins = static_shells(q_int)

        def run(a):
            idx = a["atom_indices"]
            return (
                *function("chi4")(pu, 0.6, lags_of(1, 3), 2, slices((0, 6)), atom_indices=idx),
                *function("g4")(sel_pos, pu, cubic_cells(1, BOX), 0.6, 4.0, 0.5, 8, lags_of(1, 3), 2, slices((0, 6)),
                                True, atom_indices=idx),
                *function("s4")(sel_pos, pu, cubic_cells(1, BOX), q_int, shell_id, 0.0, 1.0, 1.0, nbins, 0.6,
                                lags_of(1, 3), 2, slices((0, 6)), True, atom_indices=idx),
            )

        return run, {"atom_indices": indices}

    return make


def _isf_self_misaligned(static, index_type):
    def make(rng):
        pos = random_walk(rng, 8, 6)
        indices = np.array([5, 0, 5, 2], index_type)
        if static:
            def run(a):
                return static_call(pos, TRICLINIC[None], Q_INT, shells_by_norm(Q_INT, TRICLINIC, 0.5), 8, [0, 3], 2,
                                   [[0, 8]], atom_indices=a["atom_indices"])
        else:
            def run(a):
                return varcell_call(pos, varying_cells(8), Q_INT, 0.0, 10.0, 0.5, 8, [0, 3], 2, [[0, 8]],
                                    atom_indices=a["atom_indices"])
        return run, {"atom_indices": indices}

    return make


MISALIGNED = rows(
    [
        (f"{name}-{label}", _displacement_misaligned(name, argument), tuple(argument))
        for name in DISPLACEMENT
        for label, argument in _DISPLACEMENT_MISALIGNED.items()
    ]
    + [
        (f"{name}-{np.dtype(dtype).name}-{np.dtype(index_type).name}", _blockavg_misaligned(name, dtype, index_type),
         ("pos", "lags", "edges"))
        for name in BLOCKAVG
        for dtype in (np.float32, np.float64)
        for index_type in (np.int32, np.int64)
    ]
    + [
        (f"ssf_shell_static+ssf_shell_varcell-{np.dtype(dtype).name}-{name}", _structure_factor_misaligned(dtype),
         (name,))
        for dtype in (np.float32, np.float64)
        for name in ("posA", "posB", "cell", "k_int", "shell_id")
    ]
    + [
        (f"chi4+g4+s4-{np.dtype(index_type).name} indices", _fourpoint_misaligned(index_type), ("atom_indices",))
        for index_type in (np.int32, np.int64)
    ]
    + [
        (f"isf_self-{'static' if static else 'varying'}-{np.dtype(index_type).name} indices",
         _isf_self_misaligned(static, index_type), ("atom_indices",))
        for index_type in (np.int32, np.int64)
        for static in (True, False)
    ]
)


# --- a huge n_threads ------------------------------------------------------------------
#
# (id, check): n_threads far beyond the work or the machine runs on the
# machine's threads and gives the bits of a sensible count.


def _displacement_one_block_per_frame(name, T):
    def check(rng):
        pos = random_walk(rng, T, 4)
        expected = DISPLACEMENT[name](pos, T, [0, 1, 2, 3])
        for n_threads in (T, 10**6, 2**63 - 1):
            assert_bit_identical(as_tuple(function(name)(pos, n_threads)), expected)

    return check


def _displacement_memory(name):
    def check(_rng):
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

    return check


def _blockavg_thread_peak(_rng):
    # A plain integer must not start a thread per lag: while a call with
    # n_threads = 10**6 and 299 lags runs, a Python thread counts the
    # process's threads (the call releases the lock).
    code = """
        import os, threading
        import numpy as np
        from halvane import blockavg_kernels
        pos = np.random.default_rng(0).normal(size=(400, 300, 3))
        lags = np.arange(1, 300, dtype=np.int64)
        edges = np.array([0, 101])
        one = blockavg_kernels.msd_block_tensor(pos, lags, edges, 1)
        peak, running = [0], [True]
        def count_threads():
            while running[0]:
                peak[0] = max(peak[0], len(os.listdir("/proc/self/task")))
        counter = threading.Thread(target=count_threads)
        counter.start()
        try:
            many = blockavg_kernels.msd_block_tensor(pos, lags, edges, 10**6)
        finally:
            running[0] = False
            counter.join()
        assert np.array_equal(one, many)
        print(peak[0], os.cpu_count())
        """
    peak, cores = map(int, run_child(code).split())
    assert 2 <= peak <= cores + 2


def _rdf_machine_threads(_rng):
    # One chunk per frame: with a thread per chunk, a call over thousands of
    # frames started thousands of threads that all queued for the interpreter
    # lock (minutes for milliseconds of work). Under an address space with room
    # for the stacks of a few more threads than the machine has, such a call
    # cannot start its threads; it must give the one-thread counts.
    if SANITIZED:
        pytest.skip("the sanitizer reserves address space beyond any limit")
    code = """
        import os
        import resource
        import numpy as np
        from halvane import pairdist_kernels
        cores = os.cpu_count() or 1
        T = 8 * (cores + 8) + 64
        pos = np.random.default_rng(35).random((T, 3, 3))
        cells = np.repeat(np.eye(3)[None] * 10, T, axis=0)
        def call(n_threads):
            return pairdist_kernels.rdf(pos, pos, cells, False, True, 0, T, 3.0, 0.5, 6, 1, n_threads)
        one = call(1)
        call(cores)
        soft_stack = resource.getrlimit(resource.RLIMIT_STACK)[0]
        stack = soft_stack if 0 < soft_stack < (1 << 30) else 2 << 20
        limit_address_space((cores + 8) * (stack + (1 << 20)) + (64 << 20))
        many = call(10**6)
        lift_address_space_limit()
        assert np.array_equal(many[0], one[0])
        np.testing.assert_allclose(many[1], one[1], rtol=1e-13)
        print("ok")
        """
    env = dict(os.environ, GLIBC_TUNABLES="glibc.pthread.stack_cache_size=0:glibc.malloc.arena_max=1")
    assert run_child(ADDRESS_SPACE_LIMITS + textwrap.dedent(code), env=env).strip() == "ok"


def _chi4_int32_extremes(rng):
    _, pu, _ = trajectory(rng, 4, 3)
    for n in (2**31 - 1, -(2**31)):
        np.testing.assert_array_equal(function("chi4")(pu, 0.5, lags_of(1), n, slices((0, 4)))[2], [3])


HUGE_THREADS = rows(
    [(f"{name}-T {T}", _displacement_one_block_per_frame(name, T)) for name in DISPLACEMENT for T in (2, 3, 40)]
    + [(f"{name}-memory", _displacement_memory(name)) for name in DISPLACEMENT]
    + [
        ("msd_block_tensor-thread peak", _blockavg_thread_peak),
        ("rdf-machine threads", _rdf_machine_threads),
        ("chi4-int32 extremes", _chi4_int32_extremes),
    ]
)


# --- inputs are not modified ------------------------------------------------------------
#
# (id, make): make(rng) gives the calls (function, args, keywords) of one
# case; no array they read (also within a case dictionary) may change.


def _displacement_inputs(name, with_sum_pos):
    def make(rng):
        pos = random_walk(rng, 7, 3)
        drift = rng.normal(size=(7, 3))
        keywords = {"drift_center": drift, "lags": np.array([0, 2, 5], dtype=np.int32)}
        if with_sum_pos:
            keywords["sum_pos"] = rng.normal(size=(7, 3))
        return [(function(name), (pos, 3), keywords)]

    return make


def _structure_factor_inputs(rng):
    posA, posB = uniform_fractions(rng, 5, 3), uniform_fractions(rng, 5, 2)
    cell, k = skewed_cells(rng, 5), wave_indices(rng, 6, 3)
    sid = np.arange(6, dtype=np.int32) % 2
    return [
        (function("ssf_shell_static"), (posA, posB, k, sid, False, 0, 5, 2, 2), {}),
        (function("ssf_shell_varcell"), (posA, posB, cell, k, 0.0, 5.0, 0.5, False, 0, 5, 10, 2), {}),
    ]


INPUTS_KEPT = rows(
    [
        ("msd_tensor", _displacement_inputs("msd_tensor", False)),
        ("cmsd_tensor", _displacement_inputs("cmsd_tensor", True)),
        ("alpha2", _displacement_inputs("alpha2", False)),
        ("kappa4", _displacement_inputs("kappa4", True)),
        ("ssf_shell_static+ssf_shell_varcell", _structure_factor_inputs),
    ]
    # The float32 cases of the other functions, as small valid calls.
    + [(name, _blockavg_float32(name)) for name in BLOCKAVG]
    + _SCATTERING_FLOAT32
    + [("rdf", _rdf_float32(1)), ("chi4", _chi4_float32), ("g4", _g4_float32), ("s4", _s4_float32)]
)


def arrays_within(values):
    """Every ndarray among values, also those held by dictionaries."""
    for value in values:
        if isinstance(value, dict):
            yield from arrays_within(value.values())
        elif isinstance(value, np.ndarray):
            yield value


# --- module docstrings and the order functions are registered in ------------------------
#
# module: (docstring, public-name prefix, the registered names with that
# prefix in order, or None where the order is not checked).
MODULES = {
    "displacement_kernels": ("MSD tensor kernels", None, None),
    "collective_kernels": ("Collective MSD tensor kernels", None, None),
    "nongauss_kernels": ("Alpha2 kernel for Halvane", None, None),
    "cumulant_kernels": ("Fourth-order cumulant tensor kernel for Halvane", None, None),
    "blockavg_kernels": (
        "Block-averaged MSD/cMSD tensor curves for GLS block covariance (origin_count = T - lag_max).", None, None
    ),
    "scattering_kernels": ("Intermediate scattering function kernels for Halvane", "isf_", ["isf_self", "isf_distinct"]),
    "structfactor_kernels": (
        "Halvane SSF extension: shell-accumulated partial SSF. Provides static-cell and variable-cell kernels.",
        None,
        None,
    ),
    "pairdist_kernels": (None, None, None),
    "fourpoint_kernels": ("Mobility-based four-point correlation kernels for Halvane", "", ["chi4", "g4", "s4"]),
}


# --- function docstrings and signatures -----------------------------------------------
#
# name: the checks of its __doc__, as (how, text): "starts", "contains",
# "ends" (of the text with trailing blanks removed: "ends stripped"),
# "match" (a regular expression from the start), "fullmatch" (the whole text,
# or with surrounding blanks removed: "fullmatch stripped").


def _structure_factor_signature(name, arguments):
    """The rendered signature: names in order, numpy.ndarray for the arrays, defaults only where given."""
    parts = []
    for argument in arguments:
        arg_name, _, default = argument.partition("=")
        kind = r"numpy\.ndarray" if arg_name in ("posA", "posB", "k_int", "shell_id", "cell") else r"[\w.| ]+"
        parts.append(rf"{arg_name}: {kind}" + (rf" = {default}" if default else ""))
    return rf"{name}\(" + ", ".join(parts) + r"\) -> tuple\n?"


_RDF_DESCRIPTION = (
    "RDF kernel: returns (counts_sum, denom_sum). mode_int: abc=1, ab=2, ac=3, bc=4, a=5, b=6, c=7. "
    "ab/ac/bc are 2D lattice-subspace projection distances. Uses threaded chunk reduction, per-frame "
    "neighbor lists, and MIC selection for triclinic cells."
)

DOCSTRINGS = {
    "msd_tensor": [
        ("starts", "msd_tensor("),
        ("contains", "Compute the MSD tensor curve for selected lags using t1-block parallel direct differences."),
        ("match", r"msd_tensor\(pos: numpy\.ndarray, n_threads: .*, drift_center: object = None, lags: object = None, "
                  r"atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\)"),
    ],
    "cmsd_tensor": [
        ("contains", "Compute the cMSD tensor curve for selected lags using t1-block parallel direct differences."),
        ("match", r"cmsd_tensor\(pos: numpy\.ndarray, n_threads: .*, drift_center: object = None, lags: object = None, "
                  r"sum_pos: object = None, atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\)"),
    ],
    "alpha2": [
        ("contains", "Compute alpha2(t) for selected lags together with m2 and m4."),
        ("match", r"alpha2\(pos: numpy\.ndarray, n_threads: .*, drift_center: object = None, lags: object = None, "
                  r"atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
    ],
    "kappa4": [
        ("contains", "Compute the fourth-order cumulant analysis for selected lags."),
        ("match", r"kappa4\(pos: numpy\.ndarray, n_threads: .*, drift_center: object = None, lags: object = None, "
                  r"sum_pos: object = None, atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) "
                  r"-> tuple"),
    ],
    "msd_block_tensor": [
        ("ends", "Return (n_lag, n_block, 3, 3) float64 block-averaged MSD tensor.\n"
                 "Assumes edges are defined on origin_count = T - max(lags), so no tail-branching occurs.\n"),
        ("match", r"msd_block_tensor\(pos: numpy\.ndarray, lags: numpy\.ndarray, edges: numpy\.ndarray, "
                  r"n_threads: .* = 0, drift_center: object = None, atom_start: .* = 0, atom_count: .* = -1, "
                  r"atom_indices: object = None\)"),
    ],
    "cmsd_block_tensor": [
        ("ends", "Return (n_lag, n_block, 3, 3) float64 block-averaged cMSD tensor.\n"
                 "pos must be (T,N,3) C-contiguous positions for the selected atoms.\n"),
        ("match", r"cmsd_block_tensor\(pos: numpy\.ndarray, lags: numpy\.ndarray, edges: numpy\.ndarray, "
                  r"n_threads: .* = 0, drift_center: object = None, sum_pos: object = None, atom_start: .* = 0, "
                  r"atom_count: .* = -1, atom_indices: object = None\)"),
    ],
    "isf_self": [
        ("match", r"isf_self\(posA_unwrap: object, cell: object, q_int: object, shell_id: object, q_min: .*, "
                  r"q_max: .*, dq_shell: .*, nbins: .*, lags: object, n_threads: .*, t1_slices: object, "
                  r"cell_static: bool, atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) "
                  r"-> tuple"),
    ],
    "isf_distinct": [
        ("fullmatch", r"isf_distinct\(posA: object, posB: object, posA_unwrap: object = None, cell: object, "
                      r"q_int: object, shell_id: object, q_min: .*, q_max: .*, dq_shell: .*, nbins: .*, same: bool, "
                      r"lags: object, n_threads: .*, t1_slices: object, cell_static: bool, atom_start: .* = 0, "
                      r"atom_count: .* = -1, atom_indices: object = None\) -> tuple\n"),
    ],
    # No function docstrings: __doc__ is the rendered signature alone.
    "ssf_shell_static": [
        ("fullmatch", _structure_factor_signature(
            "ssf_shell_static", "posA posB k_int shell_id same start stop nbins n_threads=1 frame_stride=1".split())),
    ],
    "ssf_shell_varcell": [
        ("fullmatch", _structure_factor_signature(
            "ssf_shell_varcell",
            "posA posB cell k_int k_min k_max dk_shell same start stop nbins n_threads=1 frame_stride=1".split())),
    ],
    "rdf": [
        ("starts", "rdf(posA: object, posB: object, cell: object, cell_static: bool, same: bool, start: "),
        ("contains", "n_threads: "),
        ("contains", "frame_stride: "),
        ("ends stripped", _RDF_DESCRIPTION),
    ],
    "chi4": [
        ("fullmatch stripped", r"chi4\(pos_unwrap: object, a: .*, lags: object, n_threads: .*, t1_slices: object, "
                               r"atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
    ],
    "g4": [
        ("fullmatch stripped", r"g4\(pos: object, pos_unwrap: object, cell: object, a: .*, r_max: .*, dr: .*, "
                               r"nbins: .*, lags: object, n_threads: .*, t1_slices: object, cell_static: bool, "
                               r"atom_start: .* = 0, atom_count: .* = -1, atom_indices: object = None\) -> tuple"),
    ],
    "s4": [
        ("fullmatch stripped", r"s4\(pos: object, pos_unwrap: object, cell: object, q_int: object, shell_id: object, "
                               r"q_min: .*, q_max: .*, dq_shell: .*, nbins: .*, a: .*, lags: object, n_threads: .*, "
                               r"t1_slices: object, cell_static: bool, atom_start: .* = 0, atom_count: .* = -1, "
                               r"atom_indices: object = None\) -> tuple"),
    ],
}


def docstring_holds(doc, how, text):
    return {
        "starts": lambda: doc.startswith(text),
        "contains": lambda: text in doc,
        "ends": lambda: doc.endswith(text),
        "ends stripped": lambda: doc.rstrip().endswith(text),
        "match": lambda: re.match(text, doc) is not None,
        "fullmatch": lambda: re.fullmatch(text, doc) is not None,
        "fullmatch stripped": lambda: re.fullmatch(text, doc.strip()) is not None,
    }[how]()


def parameter_names(name):
    """The parameter names of the rendered signature that starts __doc__."""
    header = function(name).__doc__.split("\n", 1)[0]
    inside = header[header.index("(") + 1: header.rindex(")")]
    return [part.split(":")[0].strip() for part in inside.split(", ")]


# --- keywords give what positions give --------------------------------------------------
#
# (id, make): make(rng) gives (function, positional args, keyword args) of one
# call written both ways; keywords None means every positional argument
# passed by its name from the signature, in reverse order.


def _displacement_keywords(name):
    def make(rng):
        pos = random_walk(rng, 6, 4)
        return (function(name), (pos, 2, None, [0, 2], 1, 2, None),
                dict(atom_indices=None, atom_count=2, atom_start=1, lags=[0, 2], drift_center=None, n_threads=2,
                     pos=pos))

    return make


def _collective_keywords(name):
    def make(rng):
        pos = random_walk(rng, 6, 4)
        sums = rng.normal(size=(6, 3))
        return (function(name), (pos, 2, None, [0, 2], sums, 1, 2, None),
                dict(atom_indices=None, atom_count=2, atom_start=1, sum_pos=sums, lags=[0, 2], drift_center=None,
                     n_threads=2, pos=pos))

    return make


def _block_keywords(with_sum_pos):
    def make(rng):
        pos = random_walk(rng, 8, 4)
        lags, edges = np.array([2, 1]), np.array([0, 3, 6])
        drift = rng.normal(size=(8, 3))
        if not with_sum_pos:
            return (function("msd_block_tensor"), (pos, lags, edges, 2, drift, 1, 2, None),
                    dict(atom_indices=None, atom_count=2, atom_start=1, drift_center=drift, n_threads=2, edges=edges,
                         lags=lags, pos=pos))
        sums = rng.normal(size=(8, 3))
        return (function("cmsd_block_tensor"), (pos, lags, edges, 2, drift, sums, 1, 2, None),
                dict(atom_indices=None, atom_count=2, atom_start=1, sum_pos=sums, drift_center=drift, n_threads=2,
                     edges=edges, lags=lags, pos=pos))

    return make


def _rdf_keywords(_rng):
    rng = np.random.default_rng(1)
    pos = rng.random((3, 20, 3))
    cell = np.diag([10.0, 10.0, 10.0])[None]
    return (function("rdf"), (pos, pos, cell, True, True, 0, 3, 4.0, 0.5, 8, 1),
            dict(posA=pos, posB=pos, cell=cell, cell_static=True, same=True, start=0, stop=3, r_max=4.0, dr=0.5,
                 nbins=8, mode_int=1, n_threads=1, frame_stride=1))


def _ssf_static_keywords(rng):
    posA, posB = uniform_fractions(rng, 5, 3), uniform_fractions(rng, 5, 2)
    k, sid = wave_indices(rng, 4, 3), np.array([0, 1, 1, 0], np.int32)
    return (function("ssf_shell_static"), (posA, posB, k, sid, False, 0, 5, 2),
            dict(frame_stride=1, n_threads=1, nbins=2, stop=5, start=0, same=False, shell_id=sid, k_int=k, posB=posB,
                 posA=posA))


def _ssf_varcell_keywords(rng):
    posA, posB = uniform_fractions(rng, 5, 3), uniform_fractions(rng, 5, 2)
    k = wave_indices(rng, 4, 3)
    cell = skewed_cells(rng, 5)
    return (function("ssf_shell_varcell"), (posA, posB, cell, k, 0.0, 5.0, 0.5, True, 0, 5, 10),
            dict(posA=posA, posB=posB, cell=cell, k_int=k, k_min=0.0, k_max=5.0, dk_shell=0.5, same=True, start=0,
                 stop=5, nbins=10))


def _isf_distinct_keywords(rng):
    # Keywords may leave out posA_unwrap (it defaults to None).
    case = isf_distinct_static_case(rng)
    one_slice = np.array([[0, 7]], dtype=np.int32)
    return (function("isf_distinct"),
            (case["posA"], case["posB"], None, case["cell"], case["q_int"], case["shell_id"], 0.0, 1.0, 1.0,
             case["nbins"], False, np.array([0, 2], np.int32), 2, one_slice, True),
            dict(posA=case["posA"], posB=case["posB"], cell=case["cell"], q_int=case["q_int"],
                 shell_id=case["shell_id"], q_min=0.0, q_max=1.0, dq_shell=1.0, nbins=case["nbins"], same=False,
                 lags=np.array([0, 2], np.int32), n_threads=2, t1_slices=one_slice, cell_static=True))


def _isf_self_keywords(rng):
    pos = random_walk(rng, 6, 4)
    return (function("isf_self"),
            (pos, TRICLINIC[None], Q_INT, shells_by_norm(Q_INT, TRICLINIC, 0.5), 0.0, 10.0, 0.5, 8,
             np.array([0, 2], np.int32), 2, np.array([[0, 6]], np.int32), True, 1, 2, None),
            None)


def _from_float32_case(make_case):
    """The first call of a float32 case, with keywords taken from the signature."""
    def make(rng):
        f, args, keywords = make_case(rng)[0]
        assert not keywords
        return f, args, None

    return make


KEYWORDS = rows(
    [
        ("msd_tensor", _displacement_keywords("msd_tensor")),
        ("cmsd_tensor", _collective_keywords("cmsd_tensor")),
        ("alpha2", _displacement_keywords("alpha2")),
        ("kappa4", _collective_keywords("kappa4")),
        ("msd_block_tensor", _block_keywords(False)),
        ("cmsd_block_tensor", _block_keywords(True)),
        ("isf_self", _isf_self_keywords),
        ("isf_distinct-without posA_unwrap", _isf_distinct_keywords),
        ("ssf_shell_static", _ssf_static_keywords),
        ("ssf_shell_varcell", _ssf_varcell_keywords),
        ("rdf", _rdf_keywords),
        ("chi4", _from_float32_case(_chi4_float32)),
        ("g4", _from_float32_case(_g4_float32)),
        ("s4", _from_float32_case(_s4_float32)),
    ]
)
