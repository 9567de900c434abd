"""Helpers shared by the plain-numpy references of every subsystem: atom,
frame and lag selections, thread reductions, cell inverses, wave-vector shells
and minimum images.

Two kinds of reference live in the ``reference_*`` modules, both written
independently of the compiled code:

* vectorised ones (``*_numpy``), the textbook definition of each statistic,
  compared with a tolerance;
* ordered ones (``*_ordered``), which repeat the documented order of every
  floating-point operation (t1 blocks, atoms in selection order, thread
  partials reduced in thread order) with Python floats (math.sin and math.cos
  are the C library's), so the compiled result must match them bit for bit.
"""

import itertools
import math

import numpy as np


def default_lags(T):
    return np.arange(T, dtype=np.int32)


def selected_atoms(N, atom_start=0, atom_count=-1, atom_indices=None):
    """Atom numbers in selection order (duplicates kept)."""
    if atom_indices is not None:
        return [int(a) for a in atom_indices]
    if atom_count < 0:
        atom_count = N - atom_start
    return list(range(atom_start, atom_start + atom_count))


def selected_frames(T, start, stop, frame_stride):
    """Frames start', start' + stride, ... below stop' (the range clipped to [0, T))."""
    return list(range(max(start, 0), min(stop, T), frame_stride))


def clamped_slices(t1_slices, T):
    """The t1 ranges of the rows, clamped to [0, T); empty rows kept as empty ranges."""
    return [range(max(0, int(a)), min(int(b), T)) for a, b in np.asarray(t1_slices).reshape(-1, 2)]


def lag_pairs(t1, lags):
    """(k, t0) for every lag that fits below t1."""
    return [(k, t1 - int(lag)) for k, lag in enumerate(lags) if int(lag) <= t1]


def reduce_over_threads(partials):
    """Sum per-thread partial lists slot by slot, threads in index order."""
    total = [0.0] * len(partials[0])
    for part in partials:
        total = [a + b for a, b in zip(total, part)]
    return total


def symmetric_tensor(xx, yy, zz, xy, xz, yz):
    return [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]]


TWO_PI = 6.283185307179586


def invert3x3_ordered(h):
    m = [float(v) for v in np.asarray(h, dtype=np.float64).reshape(9)]
    c00 = m[4] * m[8] - m[5] * m[7]
    c01 = -(m[3] * m[8] - m[5] * m[6])
    c02 = m[3] * m[7] - m[4] * m[6]
    det = (m[0] * c00 + m[1] * c01) + m[2] * c02
    if abs(det) < 1e-18:
        return None
    r = 1.0 / det
    return [
        [c00 * r, -(m[1] * m[8] - m[2] * m[7]) * r, (m[1] * m[5] - m[2] * m[4]) * r],
        [c01 * r, (m[0] * m[8] - m[2] * m[6]) * r, -(m[0] * m[5] - m[2] * m[3]) * r],
        [c02 * r, -(m[0] * m[7] - m[1] * m[6]) * r, (m[0] * m[4] - m[1] * m[3]) * r],
    ]


def row_times_matrix_ordered(v, M):
    """v . M for a row vector: component c is (v0 M0c + v1 M1c) + v2 M2c."""
    return [(v[0] * M[0][c] + v[1] * M[1][c]) + v[2] * M[2][c] for c in range(3)]


def frame_shell_rows(q_int, cell, q_min, q_max, dq_shell, nbins):
    """(rows, bins) of the wave vectors kept for one cell: |q|^2 in the window
    ((q_min + 1e-12)^2, (q_max + 1e-12)^2] (so a negative q_min acts through
    its square), shell floor(|q| / dq_shell) < nbins."""
    q = TWO_PI * (np.linalg.inv(cell) @ np.asarray(q_int, dtype=np.float64).T).T
    q2 = (q * q).sum(axis=1)
    qn = np.sqrt(q2)
    keep = (q2 > (q_min + 1e-12) ** 2) & (q2 <= (q_max + 1e-12) ** 2)
    with np.errstate(invalid="ignore", divide="ignore"):
        bins = np.floor(qn / dq_shell)
    keep &= (bins >= 0) & (bins < nbins)
    rows = np.nonzero(keep)[0]
    return rows, bins[rows].astype(np.int64)


def frame_shells_ordered(q_int, h, q_min, q_max, dq_shell, nbins):
    """(inverse, [(row, bin)] kept in row order), or None for a singular cell."""
    G = invert3x3_ordered(h)
    if G is None:
        return None
    B = [[TWO_PI * v for v in row] for row in G]
    lo2, hi2, rdq = (q_min + 1e-12) ** 2, (q_max + 1e-12) ** 2, 1.0 / dq_shell
    kept = []
    for row, n in enumerate(q_int.tolist()):
        q = [(B[i][0] * n[0] + B[i][1] * n[1]) + B[i][2] * n[2] for i in range(3)]
        q2 = (q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]
        if not (q2 > lo2 and q2 <= hi2):
            continue
        x = math.sqrt(q2) * rdq
        if 0.0 <= x < nbins:
            kept.append((row, int(x)))
    return G, kept


def plane_spacings(rows):
    """1 / |dual vector| of each selected row within the span of the rows."""
    dual = np.linalg.solve(rows @ rows.T, rows)
    return 1.0 / np.linalg.norm(dual, axis=1)


def minimum_image_sq(frac_a, frac_b, rows, rc):
    """(NA, NB) squared minimum-image distances over the rows' lattice, exact
    for every pair closer than rc."""
    axes_count = len(rows)
    ds = frac_b[None, :, :] - frac_a[:, None, :]
    ds -= np.floor(ds)  # into [0, 1)
    # An image closer than rc has every fractional component of ds - shift
    # within rc / (plane spacing) of zero: those shifts, and no more.
    reach = [rc / s for s in plane_spacings(rows)]
    best = np.full(ds.shape[:2], np.inf)
    for shift in itertools.product(*(range(-math.ceil(r), math.ceil(1.0 + r)) for r in reach)):
        cart = (ds - np.array(shift, dtype=np.float64)[:axes_count]) @ rows
        best = np.minimum(best, (cart * cart).sum(axis=-1))
    return best

