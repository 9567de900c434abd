"""Plain-numpy references for the test suite.

Two kinds of reference live here, both written independently of the compiled
code:

* vectorised ones (``*_numpy``), the textbook definition of each statistic,
  compared with a tolerance;
* ordered ones (``*_ordered``), which repeat the documented order of every
  floating-point operation (t1 blocks, atoms in selection order, thread
  partials reduced in thread order) with Python floats, so the compiled result
  must match them bit for bit.
"""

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


def partition_t1_blocks(T, n):
    """Cut 0..T-1 into blocks of about equal numbers of frame pairs."""
    n = min(n, max(T, 1))
    if n < 2 or T < 2:
        return [(0, T)]
    P = ((float(T) - 1.0) * float(T)) * 0.5
    cuts = [0]
    for d in range(1, n):
        x = ((d * P) / n) * 8.0 + 1.0
        x = max(x, 0.0)
        k = int(math.floor((math.sqrt(x) + 1.0) * 0.5))
        k = max(k, cuts[-1] + 1)
        k = min(k, T - n + d)
        cuts.append(k)
    cuts.append(T)
    return [(b, e) for b, e in zip(cuts, cuts[1:]) if b < e]


def t1_block_pairs(T, lags, threads):
    """(thread, k, t0, t1) in the order the workers visit the frame pairs."""
    for t, (begin, end) in enumerate(partition_t1_blocks(T, threads)):
        for t1 in range(begin, end):
            for k, lag in enumerate(lags):
                if 0 < lag <= t1:
                    yield t, k, t1 - int(lag), t1


def drift_displacement(drift, t0, t1):
    if drift is None:
        return (0.0, 0.0, 0.0)
    return tuple(float(drift[t1, c]) - float(drift[t0, c]) for c in range(3))


def reduce_over_threads(partials):
    """Sum per-thread partial lists slot by slot, threads in index order."""
    total = [0.0] * len(partials[0])
    for part in partials:
        total = [a + b for a, b in zip(total, part)]
    return total


def symmetric_tensor(xx, yy, zz, xy, xz, yz):
    return [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]]


def msd_tensor_ordered(pos, n_threads, drift=None, lags=None, atoms=None):
    """msd_tensor with the documented order of every operation."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    J = len(lags)
    out = np.zeros((J, 3, 3))
    if T < 2:
        return out
    threads = max(1, min(n_threads, T))
    partials = [[[0.0] * 6 for _ in range(J)] for _ in range(threads)]
    p = pos.astype(np.float64).tolist()
    for t, k, t0, t1 in t1_block_pairs(T, lags, threads):
        g = drift_displacement(drift, t0, t1)
        s = [0.0] * 6
        for a in atoms:
            dx, dy, dz = ((p[t1][a][c] - p[t0][a][c]) - g[c] for c in range(3))
            for i, v in enumerate((dx * dx, dy * dy, dz * dz, dx * dy, dx * dz, dy * dz)):
                s[i] += v
        partials[t][k] = [a + b for a, b in zip(partials[t][k], s)]
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        sums = reduce_over_threads([partials[t][k] for t in range(threads)])
        factor = 1.0 / (float(T - int(lag)) * float(len(atoms)))
        out[k] = symmetric_tensor(*(v * factor for v in sums))
    return out


def displacements(pos, lag, drift=None, atoms=None):
    """(T - lag, n, 3) drift-corrected displacements of the selected atoms."""
    sel = pos.astype(np.float64)
    if atoms is not None:
        sel = sel[:, list(atoms)]
    d = sel[lag:] - sel[: len(sel) - lag]
    if drift is not None:
        d = d - (drift[lag:] - drift[: len(drift) - lag])[:, None, :]
    return d


def msd_tensor_numpy(pos, drift=None, lags=None, atoms=None):
    """Mean outer product of the displacements, per lag."""
    T = pos.shape[0]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    out = np.zeros((len(lags), 3, 3))
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        d = displacements(pos, int(lag), drift, atoms).reshape(-1, 3)
        out[k] = d.T @ d / len(d)
    return out
