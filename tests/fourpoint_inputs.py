"""Inputs of the four-point tests: random walks in a periodic box with their
fractional positions, cells, t1_slices rows, lags and static shells."""

import numpy as np

from trajectories import cubic_cells, random_walk, wave_indices


BOX = 10.0


def fractional(pos_unwrap, cells, atoms):
    """Fractional coordinates of the selected atoms in each frame's cell (not wrapped)."""
    inv = np.linalg.inv(cells)
    return np.ascontiguousarray(np.einsum("tni,tij->tnj", pos_unwrap[:, atoms].astype(np.float64), inv))


def trajectory(rng, T, N, dtype=np.float64, cells=None, step=0.6):
    """(pos, pos_unwrap, cell) with pos the fractional positions of all atoms."""
    pu = random_walk(rng, T, N, step=step)
    cells = cubic_cells(T, BOX) if cells is None else cells
    pu[0] = rng.uniform(0.0, 1.0, size=(N, 3)) @ cells[0]
    pu = np.cumsum(np.concatenate([pu[:1], np.diff(pu, axis=0)]), axis=0)
    pos = fractional(pu, cells, list(range(N)))
    return pos.astype(dtype), pu.astype(dtype), cells


def slices(*rows):
    return np.array(rows, dtype=np.int32).reshape(-1, 2)


def lags_of(*values):
    return np.array(values, dtype=np.int32)


SHEARED = np.array([[10.0, 0.0, 0.0], [4.0, 9.0, 0.0], [2.0, 3.0, 9.0]])  # r_in 4.27, rho_WS 4.85


def breathing_cells(T, base=SHEARED):
    return np.stack([base * (1.0 + 0.01 * t) for t in range(T)])


CELLS = {
    "cubic static": (lambda T: cubic_cells(1, BOX), True),
    "sheared static (scan)": (lambda T: SHEARED[None].copy(), True),
    "sheared varying": (breathing_cells, False),
}


def g4_case(rng, T, N, cell_kind, dtype=np.float64, step=0.6):
    make, static = CELLS[cell_kind]
    cells = make(T)
    per_frame = np.repeat(cells, T, axis=0) if static else cells
    pos, pu, _ = trajectory(rng, T, N, dtype=dtype, cells=per_frame, step=step)
    return pos, pu, cells, static


def nonzero_wave_indices(rng, count):
    q = wave_indices(rng, count, 2)
    q[np.all(q == 0, axis=1)] = (1, 0, 0)
    return q


def static_shells(q_int, width=1.0):
    """Shell ids from |2 pi n| / L of the cubic box, and their count."""
    ids = np.floor(np.linalg.norm(q_int * (2.0 * np.pi / BOX), axis=1) / width).astype(np.int32)
    return ids, int(ids.max()) + 1
