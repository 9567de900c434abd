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
    normalise_tensor_partials(out, partials, lags, T, len(atoms))
    return out


def normalise_tensor_partials(out, partials, lags, T, count):
    """Reduce six-component partials (xx, yy, zz, xy, xz, yz) into out[k]."""
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        sums = reduce_over_threads([part[k] for part in partials])
        factor = 1.0 / (float(T - int(lag)) * float(count))
        out[k] = symmetric_tensor(*(v * factor for v in sums))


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


# --- summed positions and the collective MSD tensor ---------------------------


def summed_positions_ordered(pos, atoms):
    """sum_pos: per frame, the selected atoms' coordinates added in selection order."""
    out = np.zeros((pos.shape[0], 3))
    for t, frame in enumerate(pos.astype(np.float64).tolist()):
        s = [0.0, 0.0, 0.0]
        for a in atoms:
            s = [s[c] + frame[a][c] for c in range(3)]
        out[t] = s
    return out


def cmsd_tensor_ordered(sum_pos, n_threads, count, drift=None, lags=None):
    """cmsd_tensor from a given sum_pos with the documented order of every operation."""
    T = sum_pos.shape[0]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    J = len(lags)
    out = np.zeros((J, 3, 3))
    if T < 2:
        return out
    threads = max(1, min(n_threads, T))
    partials = [[[0.0] * 6 for _ in range(J)] for _ in range(threads)]
    S = sum_pos.tolist()
    for t, k, t0, t1 in t1_block_pairs(T, lags, threads):
        dx, dy, dz = (S[t1][c] - S[t0][c] for c in range(3))
        if drift is not None:
            g = drift_displacement(drift, t0, t1)
            dx, dy, dz = dx - g[0] * float(count), dy - g[1] * float(count), dz - g[2] * float(count)
        products = (dx * dx, dy * dy, dz * dz, dx * dy, dx * dz, dy * dz)
        partials[t][k] = [a + b for a, b in zip(partials[t][k], products)]
    normalise_tensor_partials(out, partials, lags, T, count)
    return out


def cmsd_tensor_numpy(pos, drift=None, lags=None, atoms=None):
    """Mean outer product of the summed displacement, divided by the atom count."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    S = pos.astype(np.float64)[:, atoms].sum(axis=1)
    out = np.zeros((len(lags), 3, 3))
    for k, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        dS = S[lag:] - S[: T - lag]
        if drift is not None:
            dS = dS - len(atoms) * (drift[lag:] - drift[: T - lag])
        out[k] = dS.T @ dS / (len(dS) * len(atoms))
    return out


# --- non-Gaussian parameter --------------------------------------------------


def alpha2_ordered(pos, n_threads, drift=None, lags=None, atoms=None):
    """(alpha2, m2, m4) with the documented order of every operation."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    J = len(lags)
    alpha2, m2, m4 = np.zeros(J), np.zeros(J), np.zeros(J)
    if T < 2:
        return alpha2, m2, m4
    threads = max(1, min(n_threads, T - 1))
    partial_r2 = [[0.0] * J for _ in range(threads)]
    partial_r4 = [[0.0] * J for _ in range(threads)]
    p = pos.astype(np.float64).tolist()
    for t, k, t0, t1 in t1_block_pairs(T, lags, threads):
        g = drift_displacement(drift, t0, t1)
        s2 = s4 = 0.0
        for a in atoms:
            dx, dy, dz = ((p[t1][a][c] - p[t0][a][c]) - g[c] for c in range(3))
            r2 = (dx * dx + dy * dy) + dz * dz
            s2 += r2
            s4 += r2 * r2
        partial_r2[t][k] += s2
        partial_r4[t][k] += s4
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        S2, S4 = reduce_over_threads([[partial_r2[t][k], partial_r4[t][k]] for t in range(threads)])
        scale = 1.0 / (float(T - int(lag)) * float(len(atoms)))
        m2[k], m4[k] = S2 * scale, S4 * scale
        if m2[k] > 0.0:
            alpha2[k] = (m4[k] * 3.0) / ((m2[k] * 5.0) * m2[k]) - 1.0
    return alpha2, m2, m4


def alpha2_numpy(pos, drift=None, lags=None, atoms=None):
    """alpha2 = 3 <r^4> / (5 <r^2>^2) - 1 with its moments, per lag."""
    T = pos.shape[0]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    alpha2, m2, m4 = np.zeros(len(lags)), np.zeros(len(lags)), np.zeros(len(lags))
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        r2 = (displacements(pos, int(lag), drift, atoms) ** 2).sum(axis=-1)
        m2[k], m4[k] = r2.mean(), (r2**2).mean()
        if m2[k] > 0:
            alpha2[k] = 3.0 * m4[k] / (5.0 * m2[k] ** 2) - 1.0
    return alpha2, m2, m4


# --- fourth-order cumulant ---------------------------------------------------


def fourth_order_products(x, y, z):
    """The fifteen distinct fourth-order products, each grouped as documented."""
    x2, y2, z2 = x * x, y * y, z * z
    return (
        x2 * x2, (x2 * x) * y, (x2 * x) * z, y2 * x2, (x2 * y) * z,
        z2 * x2, (y2 * y) * x, (y2 * x) * z, z2 * (y * x), x * (z2 * z),
        y2 * y2, (y2 * y) * z, z2 * y2, (z2 * z) * y, z2 * z2,
    )


def fourth_order_cumulants(m2, m4):
    """The fifteen distinct cumulant values, each formed as documented."""
    xx, yy, zz, xy, xz, yz = m2
    return (
        m4[0] - (3.0 * xx) * xx,
        m4[1] - (3.0 * xx) * xy,
        m4[2] - (3.0 * xx) * xz,
        (m4[3] - yy * xx) - (2.0 * xy) * xy,
        (m4[4] - yz * xx) - (2.0 * xy) * xz,
        (m4[5] - zz * xx) - (2.0 * xz) * xz,
        m4[6] - (3.0 * yy) * xy,
        (m4[7] - xz * yy) - (2.0 * xy) * yz,
        (m4[8] - xy * zz) - (2.0 * xz) * yz,
        m4[9] - (3.0 * zz) * xz,
        m4[10] - (3.0 * yy) * yy,
        m4[11] - (3.0 * yy) * yz,
        (m4[12] - zz * yy) - (2.0 * yz) * yz,
        m4[13] - (3.0 * zz) * yz,
        m4[14] - (3.0 * zz) * zz,
    )


# (nx, ny, nz) of each of the fifteen slots, by nx, then ny, descending.
FOURTH_ORDER_COUNTS = [(a, b, 4 - a - b) for a in range(4, -1, -1) for b in range(4 - a, -1, -1)]


def expand_symmetric4(values):
    """The 3x3x3x3 tensor whose entry [i, j, l, m] is the slot of its index counts."""
    out = np.zeros((3, 3, 3, 3))
    for idx in np.ndindex(3, 3, 3, 3):
        out[idx] = values[FOURTH_ORDER_COUNTS.index(tuple(idx.count(c) for c in range(3)))]
    return out


def mean_displacement_ordered(sum_pos, count, drift, lags):
    T = sum_pos.shape[0]
    S = sum_pos.tolist()
    mean = np.zeros((len(lags), 3))
    for k, lag in enumerate(lags):
        L = int(lag)
        if L == 0:
            continue
        ds = [0.0, 0.0, 0.0]
        dd = [0.0, 0.0, 0.0]
        for t0 in range(T - L):
            ds = [ds[c] + (S[t0 + L][c] - S[t0][c]) for c in range(3)]
            if drift is not None:
                dd = [dd[c] + (float(drift[t0 + L, c]) - float(drift[t0, c])) for c in range(3)]
        scale = 1.0 / (float(count) * float(T - L))
        m = [scale * v for v in ds]
        if drift is not None:
            m = [m[c] - (1.0 / float(T - L)) * dd[c] for c in range(3)]
        mean[k] = m
    return mean


def kappa4_ordered(pos, n_threads, drift=None, lags=None, atoms=None, sum_pos=None):
    """(kappa, mean displacement, M2) with the documented order of every operation."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    J = len(lags)
    kappa, mean, M2 = np.zeros((J, 3, 3, 3, 3)), np.zeros((J, 3)), np.zeros((J, 3, 3))
    if T < 2:
        return kappa, mean, M2
    S = summed_positions_ordered(pos, atoms) if sum_pos is None else sum_pos
    mean = mean_displacement_ordered(S, len(atoms), drift, lags)
    mu = mean.tolist()
    threads = max(1, min(n_threads, T - 1))
    partials = [[[0.0] * 21 for _ in range(J)] for _ in range(threads)]
    p = pos.astype(np.float64).tolist()
    for t, k, t0, t1 in t1_block_pairs(T, lags, threads):
        g = drift_displacement(drift, t0, t1)
        s = [0.0] * 21
        for a in atoms:
            x, y, z = (((p[t1][a][c] - p[t0][a][c]) - g[c]) - mu[k][c] for c in range(3))
            products = (x * x, y * y, z * z, y * x, z * x, z * y) + fourth_order_products(x, y, z)
            s = [u + v for u, v in zip(s, products)]
        partials[t][k] = [u + v for u, v in zip(partials[t][k], s)]
    for k, lag in enumerate(lags):
        if lag == 0:
            continue
        scale = 1.0 / (float(T - int(lag)) * float(len(atoms)))
        sums = [v * scale for v in reduce_over_threads([partials[t][k] for t in range(threads)])]
        M2[k] = symmetric_tensor(*sums[:6])
        kappa[k] = expand_symmetric4(fourth_order_cumulants(sums[:6], sums[6:]))
    return kappa, mean, M2


def kappa4_numpy(pos, drift=None, lags=None, atoms=None, sum_pos=None):
    """(kappa, mean, M2) from the definition: centred displacements d,
    M2_ij = <d_i d_j>, kappa_ijkl = <d_i d_j d_k d_l> - (M2_ij M2_kl + M2_ik M2_jl + M2_il M2_jk).
    With sum_pos given, the mean comes from it instead of from pos."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    J = len(lags)
    kappa, mean, M2 = np.zeros((J, 3, 3, 3, 3)), np.zeros((J, 3)), np.zeros((J, 3, 3))
    for k, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        d = displacements(pos, lag, drift, atoms).reshape(-1, 3)
        if sum_pos is None:
            mean[k] = d.mean(axis=0)
        else:
            mean[k] = (sum_pos[lag:] - sum_pos[: T - lag]).mean(axis=0) / len(atoms)
            if drift is not None:
                mean[k] -= (drift[lag:] - drift[: T - lag]).mean(axis=0)
        c = d - mean[k]
        M2[k] = np.einsum("ni,nj->ij", c, c) / len(c)
        M4 = np.einsum("ni,nj,nk,nl->ijkl", c, c, c, c) / len(c)
        kappa[k] = M4 - (
            np.einsum("ij,kl->ijkl", M2[k], M2[k])
            + np.einsum("ik,jl->ijkl", M2[k], M2[k])
            + np.einsum("il,jk->ijkl", M2[k], M2[k])
        )
    return kappa, mean, M2


# --- intermediate scattering functions ---------------------------------------

TWO_PI = 6.283185307179586


def clamped_slice_frames(t1_slices, T):
    """The later frames of every t1_slices row, clamped to [0, T), row by row."""
    for start, stop in np.asarray(t1_slices).reshape(-1, 2):
        yield from range(max(int(start), 0), min(int(stop), T))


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


def isf_self_numpy(pos, cell, q_int, lags, t1_slices, nbins, shell_id=None, q_min=0.0, q_max=np.inf,
                   dq_shell=1.0, atoms=None):
    """Self ISF by explicit sums of cos(2 pi n . ds) over atoms, wave vectors
    and frame pairs. A shell_id means a static cell (cell[0]); without it every
    later frame uses its own cell and selects its shells by |q|, and a singular
    frame cell is skipped. Returns (F, counts, n_pairs)."""
    pos = np.asarray(pos, dtype=np.float64)
    T, N = pos.shape[:2]
    atoms = list(range(N)) if atoms is None else list(atoms)
    q_int = np.asarray(q_int, dtype=np.float64)
    K = len(lags)
    sums = np.zeros((K, nbins))
    counts = np.zeros((K, nbins), dtype=np.int64)
    n_pairs = np.zeros(K, dtype=np.int64)
    for t1 in clamped_slice_frames(t1_slices, T):
        H = cell[0] if shell_id is not None else cell[t1]
        if abs(np.linalg.det(H)) < 1e-18:
            continue
        if shell_id is not None:
            rows, bins = np.arange(len(q_int)), np.asarray(shell_id, dtype=np.int64)
        else:
            rows, bins = frame_shell_rows(q_int, H, q_min, q_max, dq_shell, nbins)
        inv = np.linalg.inv(H)
        for k, lag in enumerate(lags):
            if lag > t1:
                break
            n_pairs[k] += 1
            ds = (pos[t1, atoms] - pos[t1 - lag, atoms]) @ inv
            per_q = np.cos(TWO_PI * ds @ q_int[rows].T).sum(axis=0)
            np.add.at(sums[k], bins, per_q)
            np.add.at(counts[k], bins, 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        F = np.where(counts > 0, sums / (counts * len(atoms)), np.nan)
    return F, counts, n_pairs


# --- partial static structure factors -----------------------------------------


def selected_frames(T, start, stop, frame_stride):
    """Frames start', start' + stride, ... below stop' (the range clipped to [0, T))."""
    return list(range(max(start, 0), min(stop, T), frame_stride))


def frame_pieces(frames, n_threads):
    """The selected frames cut into min(n_threads, count) contiguous pieces, the first ones one longer."""
    m = max(min(n_threads, len(frames)), 1)
    q, r = divmod(len(frames), m)
    pieces, begin = [], 0
    for i in range(m):
        end = begin + q + (1 if i < r else 0)
        pieces.append(frames[begin:end])
        begin = end
    return pieces


def _structure_factor_term(phases_a, phases_b, same, NA, NB):
    """Self or cross term from the per-atom phases of one wave vector, sums in atom order."""
    ca = sa = 0.0
    for phi in phases_a:
        ca += math.cos(phi)
        sa += math.sin(phi)
    if same:
        return (sa * sa + ca * ca) * (1.0 / NA)
    cb = sb = 0.0
    for phi in phases_b:
        cb += math.cos(phi)
        sb += math.sin(phi)
    return (ca * cb + sa * sb) * (1.0 / math.sqrt(float(NA) * float(NB)))


def _phases(frame, m):
    """(m0*x + m1*y) + m2*z per atom, coordinates widened to double."""
    xyz = frame.astype(np.float64)
    return ((m[0] * xyz[:, 0] + m[1] * xyz[:, 1]) + m[2] * xyz[:, 2]).tolist()


def _reduce_pieces(pieces, nbins, accumulate):
    """Each piece into its own zeroed buffer, then the buffers added in piece order."""
    sums = [0.0] * nbins
    counts = [0] * nbins
    for frames in pieces:
        buffer, count = [0.0] * nbins, [0] * nbins
        for t in frames:
            accumulate(t, buffer, count)
        sums = [s + b for s, b in zip(sums, buffer)]
        counts = [c + b for c, b in zip(counts, count)]
    return np.array(sums), np.array(counts, dtype=np.int64)


def ssf_static_ordered(posA, posB, k_int, shell_id, same, start, stop, nbins, n_threads=1, frame_stride=1):
    """ssf_shell_static with the documented order of every operation (bit-exact)."""
    T, NA, NB = posA.shape[0], posA.shape[1], posB.shape[1]
    frames = selected_frames(T, start, stop, frame_stride)
    table = [[float(v) * TWO_PI for v in row] for row in np.asarray(k_int).tolist()]

    def accumulate(t, buffer, _count):
        for m, s in zip(table, shell_id.tolist()):
            buffer[s] += _structure_factor_term(_phases(posA[t], m), _phases(posB[t], m), same, NA, NB)

    sums, _ = _reduce_pieces(frame_pieces(frames, n_threads), nbins, accumulate)
    counts = len(frames) * np.bincount(shell_id, minlength=nbins).astype(np.int64)
    return sums, counts


def reciprocal_matrix_ordered(H):
    """2 pi inverse(H) from cofactors, determinant along the first column; None when |det| < 1e-18."""
    h = [float(v) for v in np.asarray(H).ravel()]
    C = [
        [h[4] * h[8] - h[5] * h[7], -(h[3] * h[8] - h[5] * h[6]), h[3] * h[7] - h[4] * h[6]],
        [-(h[1] * h[8] - h[2] * h[7]), h[0] * h[8] - h[2] * h[6], -(h[0] * h[7] - h[1] * h[6])],
        [h[1] * h[5] - h[2] * h[4], -(h[0] * h[5] - h[2] * h[3]), h[0] * h[4] - h[1] * h[3]],
    ]
    det = (h[0] * C[0][0] + h[3] * C[1][0]) + h[6] * C[2][0]
    if abs(det) < 1e-18:
        return None
    r = 1.0 / det
    return [[(C[j][i] * r) * TWO_PI for j in range(3)] for i in range(3)]


def varcell_bin(R, n, k_min, k_max, dk_shell, nbins):
    """Shell of integer triple n in a frame with reciprocal matrix R, or None when the row is dropped."""
    n = [float(v) for v in n]
    q = [(R[i][0] * n[0] + R[i][1] * n[1]) + R[i][2] * n[2] for i in range(3)]
    q2 = (q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]
    lo, hi = k_min + 1e-12, k_max + 1e-12
    if not (lo * lo < q2 <= hi * hi):
        return None
    scaled = math.sqrt(q2) * (1.0 / dk_shell)
    if not (-1.0 < scaled < nbins):
        return None
    return int(scaled)


def ssf_varcell_ordered(posA, posB, cell, k_int, k_min, k_max, dk_shell, same, start, stop, nbins,
                        n_threads=1, frame_stride=1):
    """ssf_shell_varcell with the documented order of every operation (bit-exact)."""
    T, NA, NB = posA.shape[0], posA.shape[1], posB.shape[1]
    rows = np.asarray(k_int).tolist()

    def accumulate(t, buffer, count):
        R = reciprocal_matrix_ordered(cell[t])
        if R is None:
            raise RuntimeError("Singular cell encountered in variable-cell SSF.")
        for n in rows:
            b = varcell_bin(R, n, k_min, k_max, dk_shell, nbins)
            if b is not None:
                m = [float(v) * TWO_PI for v in n]
                buffer[b] += _structure_factor_term(_phases(posA[t], m), _phases(posB[t], m), same, NA, NB)
                count[b] += 1

    frames = selected_frames(T, start, stop, frame_stride)
    return _reduce_pieces(frame_pieces(frames, n_threads), nbins, accumulate)


def structure_factor_terms_numpy(posA, posB, k_int, same):
    """(frames, NK) self or cross terms from complex densities rho(k) = sum exp(2 pi i k.s)."""
    k = np.asarray(k_int, dtype=np.float64)
    rho_a = np.exp(2j * np.pi * np.einsum("tnc,kc->tkn", posA.astype(np.float64), k)).sum(axis=-1)
    if same:
        return np.abs(rho_a) ** 2 / posA.shape[1]
    rho_b = np.exp(2j * np.pi * np.einsum("tnc,kc->tkn", posB.astype(np.float64), k)).sum(axis=-1)
    return (rho_a * rho_b.conj()).real / np.sqrt(posA.shape[1] * posB.shape[1])


def ssf_static_numpy(posA, posB, k_int, shell_id, same, start, stop, nbins, frame_stride=1):
    """Shell sums and (frame, k row) counts of the self or cross term, vectorised."""
    frames = selected_frames(posA.shape[0], start, stop, frame_stride)
    terms = structure_factor_terms_numpy(posA[frames], posB[frames], k_int, same)
    sums = np.zeros(nbins)
    np.add.at(sums, np.broadcast_to(shell_id, terms.shape), terms)
    counts = len(frames) * np.bincount(shell_id, minlength=nbins).astype(np.int64)
    return sums, counts


def ssf_varcell_numpy(posA, posB, cell, k_int, k_min, k_max, dk_shell, same, start, stop, nbins, frame_stride=1):
    """Shell sums and counts with per-frame shells: |q| of q = 2 pi inv(H) n binned from 0."""
    frames = selected_frames(posA.shape[0], start, stop, frame_stride)
    terms = structure_factor_terms_numpy(posA[frames], posB[frames], k_int, same)
    sums, counts = np.zeros(nbins), np.zeros(nbins, dtype=np.int64)
    for row, t in enumerate(frames):
        rows, bins = frame_shell_rows(k_int, cell[t], k_min, k_max, dk_shell, nbins)
        np.add.at(sums, bins, terms[row][rows])
        np.add.at(counts, bins, 1)
    return sums, counts


# --- four-point correlations (chi4, g4, s4) -----------------------------------


def clamped_slices(t1_slices, T):
    """The t1 ranges of the rows, clamped to [0, T); empty rows kept as empty ranges."""
    return [range(max(0, int(a)), min(int(b), T)) for a, b in np.asarray(t1_slices).reshape(-1, 2)]


def fourpoint_samples(T, lags, t1_slices):
    """(row, lag index, t0, t1) in the order the rows visit their frame pairs."""
    for s, frames in enumerate(clamped_slices(t1_slices, T)):
        for t1 in frames:
            for j, lag in enumerate(lags):
                if lag <= t1:
                    yield s, j, t1 - int(lag), t1


def mobility_numpy(pos_unwrap, atoms, t0, t1, a):
    """Boolean mobile flags: squared unwrapped displacement at least a*a (NaN is immobile)."""
    d = pos_unwrap[t1, atoms].astype(np.float64) - pos_unwrap[t0, atoms].astype(np.float64)
    d2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
    with np.errstate(invalid="ignore"):
        return d2 >= a * a


def chi4_numpy(pos_unwrap, a, lags, t1_slices, atoms):
    """(chi4, <Q>, samples): chi4 = N (<Q^2> - <Q>^2) over the mobile fractions Q of all pairs."""
    T = pos_unwrap.shape[0]
    fractions = [[] for _ in lags]
    for _, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        fractions[j].append(mobility_numpy(pos_unwrap, atoms, t0, t1, a).mean())
    chi4 = np.full(len(lags), np.nan)
    q_mean = np.full(len(lags), np.nan)
    samples = np.array([len(q) for q in fractions], dtype=np.int64)
    for j, q in enumerate(fractions):
        if q:
            q = np.array(q)
            q_mean[j] = q.mean()
            chi4[j] = len(atoms) * ((q**2).mean() - q.mean() ** 2)
    return chi4, q_mean, samples


def chi4_ordered(pos_unwrap, a, lags, t1_slices, atoms):
    """chi4 with the documented order of every floating-point operation."""
    T = pos_unwrap.shape[0]
    K, N = len(lags), len(atoms)
    rows = {}
    for s, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        sums = rows.setdefault(s, ([0.0] * K, [0.0] * K, [0] * K))
        Q = float(int(mobility_numpy(pos_unwrap, atoms, t0, t1, a).sum())) / float(N)
        sums[0][j] += Q
        sums[1][j] += Q * Q
        sums[2][j] += 1
    tot_Q, tot_Q2, samples = [0.0] * K, [0.0] * K, [0] * K
    for s in sorted(rows):
        for j in range(K):
            tot_Q[j] += rows[s][0][j]
            tot_Q2[j] += rows[s][1][j]
            samples[j] += rows[s][2][j]
    chi4, q_mean = np.full(K, np.nan), np.full(K, np.nan)
    for j in range(K):
        if samples[j]:
            n = float(samples[j])
            q_mean[j] = tot_Q[j] / n
            chi4[j] = (tot_Q2[j] / n - q_mean[j] * q_mean[j]) * float(N)
    return chi4, q_mean, np.array(samples, dtype=np.int64)


def wrap_unit(x):
    """Fractional coordinates wrapped into [0, 1)."""
    return np.mod(x, 1.0)


def minimum_image_distances(s, cell, reach=2):
    """(N, N) minimum-image distances of fractional positions s in the cell,
    as the minimum of the Cartesian lengths over every image shift in
    -reach..reach per axis."""
    s = wrap_unit(s.astype(np.float64))
    ds = s[None, :, :] - s[:, None, :]
    shifts = np.array([(i, j, k) for i in range(-reach, reach + 1) for j in range(-reach, reach + 1)
                       for k in range(-reach, reach + 1)], dtype=np.float64)
    best = np.full(ds.shape[:2], np.inf)
    for n in shifts:
        r = (ds - n) @ cell
        best = np.minimum(best, np.sqrt((r * r).sum(axis=-1)))
    return best


def g4_numpy(pos, pos_unwrap, cell, a, r_max, dr, nbins, lags, t1_slices, atoms, cell_static):
    """(G4, ideal, pair_count, samples, Q_mean, Q(1-Q)) from an explicit loop over
    the unordered atom pairs of each sample, with minimum-image distances at t0.
    G4 = sum over counted pairs of (w_p - Q)(w_k - Q), Q the lag's mean mobile fraction."""
    T, N = pos.shape[:2]
    K = len(lags)
    samples_of = [[] for _ in range(K)]
    for _, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        samples_of[j].append((t0, mobility_numpy(pos_unwrap, atoms, t0, t1, a).astype(np.float64)))
    G4, ideal = np.zeros((K, nbins)), np.zeros((K, nbins))
    counts = np.zeros((K, nbins), dtype=np.int64)
    samples = np.array([len(x) for x in samples_of], dtype=np.int64)
    q_mean = np.full(K, np.nan)
    shells = 4.0 / 3.0 * np.pi * ((np.arange(1, nbins + 1) * dr) ** 3 - (np.arange(nbins) * dr) ** 3)
    upper = np.triu(np.ones((N, N), dtype=bool), k=1)
    for j in range(K):
        if not samples_of[j]:
            continue
        q_mean[j] = np.mean([w.mean() for _, w in samples_of[j]])
        for t0, w in samples_of[j]:
            h = cell[0] if cell_static else cell[t0]
            r = minimum_image_distances(pos[t0], h)
            near = upper & (r < r_max)
            b = np.floor(r[near] / dr).astype(np.int64)
            keep = b < nbins
            wk, wp = np.nonzero(near)
            wk, wp, b = wk[keep], wp[keep], b[keep]
            np.add.at(G4[j], b, (w[wk] - q_mean[j]) * (w[wp] - q_mean[j]))
            np.add.at(counts[j], b, 1)
            ideal[j] += N * (N - 1) / (2.0 * abs(np.linalg.det(h))) * shells
    return G4, ideal, counts, samples, q_mean, q_mean * (1.0 - q_mean)


def s4_numpy(pos, pos_unwrap, cell, q_int, shell_id, q_min, q_max, dq_shell, nbins, a, lags, t1_slices, atoms,
             cell_static):
    """(S4, q_count, samples, Q_mean) from explicit sums over atoms:
    S4 = sum over samples and wave vectors of |A_w - Q A_1|^2 / (q_count N), with
    A_w = sum_k w_k exp(i q.r_k(t0)) and A_1 the unweighted sum. A static cell
    takes the caller's shells and phases 2 pi n.s; a varying cell bins |q| of the
    later frame's cell and carries the earlier positions into that cell."""
    T, N = pos.shape[:2]
    K = len(lags)
    n = np.asarray(q_int, dtype=np.float64)
    samples_of = [[] for _ in range(K)]
    for _, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        samples_of[j].append((t0, t1, mobility_numpy(pos_unwrap, atoms, t0, t1, a).astype(np.float64)))
    S4 = np.zeros((K, nbins))
    q_count = np.zeros((K, nbins), dtype=np.int64)
    samples = np.array([len(x) for x in samples_of], dtype=np.int64)
    q_mean = np.full(K, np.nan)
    for j in range(K):
        if not samples_of[j]:
            continue
        q_mean[j] = np.mean([w.mean() for _, _, w in samples_of[j]])
        for t0, t1, w in samples_of[j]:
            s = pos[t0].astype(np.float64)
            if cell_static:
                rows, bins = np.arange(len(n)), np.asarray(shell_id)
            else:
                rows, bins = frame_shell_rows(q_int, cell[t1], q_min, q_max, dq_shell, nbins)
                s = s @ cell[t0] @ np.linalg.inv(cell[t1])
            e = np.exp(1j * 2.0 * np.pi * (s @ n[rows].T))
            A1, Aw = e.sum(axis=0), (w[:, None] * e).sum(axis=0)
            np.add.at(S4[j], bins, np.abs(Aw - q_mean[j] * A1) ** 2)
            np.add.at(q_count[j], bins, 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        S4 = np.where(q_count > 0, S4 / (q_count * float(N)), np.nan)
    return S4, q_count, samples, q_mean


def s4_static_ordered(pos, pos_unwrap, q_int, shell_id, nbins, a, lags, t1_slices, atoms):
    """s4 with a static cell, repeating the documented order of every
    floating-point operation: per sample, batches of eight wave vectors with
    their sums over the atoms in order, folded into the shells in wave-vector
    order; rows reduced in row order; then the normalisation."""
    T, N = pos.shape[:2]
    K, NQ = len(lags), len(q_int)
    q = [[float(c) * TWO_PI for c in row] for row in np.asarray(q_int).tolist()]
    shells = [int(b) for b in shell_id]
    rows = {}
    for s, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        rec = rows.setdefault(s, {"sq": np.zeros((K, nbins)), "a1": np.zeros((K, nbins)), "11": np.zeros((K, nbins)),
                                  "samples": [0] * K, "mobile": [0] * K})
        flags = [1.0 if f else 0.0 for f in mobility_numpy(pos_unwrap, atoms, t0, t1, a)]
        rec["samples"][j] += 1
        rec["mobile"][j] += int(sum(flags))
        frame = pos[t0].astype(np.float64).tolist()
        for q0 in range(0, NQ, 8):
            batch = range(q0, min(q0 + 8, NQ))
            awr, awi, a1r, a1i = ([0.0] * 8 for _ in range(4))
            for k in range(N):
                sx, sy, sz = frame[k]
                for i, row in enumerate(batch):
                    phi = (q[row][0] * sx + q[row][1] * sy) + q[row][2] * sz
                    c, sn = math.cos(phi), math.sin(phi)
                    awr[i] += flags[k] * c
                    awi[i] += flags[k] * sn
                    a1r[i] += c
                    a1i[i] += sn
            for i, row in enumerate(batch):
                b = shells[row]
                rec["sq"][j, b] = float(rec["sq"][j, b]) + (awr[i] * awr[i] + awi[i] * awi[i])
                rec["a1"][j, b] = float(rec["a1"][j, b]) + (awr[i] * a1r[i] + awi[i] * a1i[i])
                rec["11"][j, b] = float(rec["11"][j, b]) + (a1r[i] * a1r[i] + a1i[i] * a1i[i])
    S4, aw_a1, a1_sq = np.zeros((K, nbins)), np.zeros((K, nbins)), np.zeros((K, nbins))
    samples, mobile = [0] * K, [0] * K
    for s in sorted(rows):
        rec = rows[s]
        S4 += rec["sq"]
        aw_a1 += rec["a1"]
        a1_sq += rec["11"]
        samples = [x + y for x, y in zip(samples, rec["samples"])]
        mobile = [x + y for x, y in zip(mobile, rec["mobile"])]
    counts = np.bincount(shells, minlength=nbins)
    q_count = np.array([[n * c for c in counts] for n in samples], dtype=np.int64).reshape(K, nbins)
    q_mean = np.full(K, np.nan)
    for j in range(K):
        if samples[j]:
            Qm = float(mobile[j]) / (float(samples[j]) * float(N))
            q_mean[j] = Qm
            for b in range(nbins):
                S4[j, b] = (float(S4[j, b]) - (Qm + Qm) * float(aw_a1[j, b])) + (Qm * Qm) * float(a1_sq[j, b])
        for b in range(nbins):
            S4[j, b] = np.nan if q_count[j, b] < 1 else float(S4[j, b]) / (float(q_count[j, b]) * float(N))
    return S4, q_count, np.array(samples, dtype=np.int64), q_mean


# --- distinct intermediate scattering function -------------------------------


def lag_pairs(t1, lags):
    """(k, t0) for every lag that fits below t1."""
    return [(k, t1 - int(lag)) for k, lag in enumerate(lags) if int(lag) <= t1]


def normalised_isf(sums, counts, atom_count):
    """sums / (counts * atom_count), NaN where a shell received nothing."""
    counts = np.asarray(counts, dtype=np.int64)
    F = np.full(counts.shape, np.nan)
    filled = counts > 0
    F[filled] = np.asarray(sums)[filled] / (counts[filled].astype(np.float64) * float(atom_count))
    return F


def density_modes(frac, q_int):
    """rho(n) = sum_j exp(2 pi i n . s_j) for every integer triple n."""
    return np.exp(2j * np.pi * (np.asarray(frac, dtype=np.float64) @ q_int.T.astype(np.float64))).sum(axis=0)


def self_cosines(disp_frac, q_int):
    """sum_j cos(2 pi n . ds_j) for every integer triple n."""
    return np.cos(2.0 * np.pi * (disp_frac @ q_int.T.astype(np.float64))).sum(axis=0)


def cartesian_wave_vectors(cell, q_int):
    """q = 2 pi H^-1 n, one row per triple."""
    return 2.0 * np.pi * (np.linalg.inv(cell) @ q_int.T.astype(np.float64)).T


def isf_distinct_numpy(posA, posB, cell, q_int, lags, t1_slices, nbins, shell_id=None, same=False,
                       posA_unwrap=None, atoms=None, cell_static=True, q_min=0.0, q_max=1.0, dq_shell=1.0):
    """(F, counts, n_pairs) from the definition: Re(conj(rho_A(n, t0)) rho_B(n, t1))
    summed per (lag, shell), minus sum_j cos(2 pi n . ds_j) when `same`; with a
    varying cell the A atoms are carried into the cell of t1 and the shells
    are rebuilt from |q| of that cell."""
    T = posA.shape[0]
    K = len(lags)
    q_int = np.asarray(q_int)
    sA, sB = posA.astype(np.float64), posB.astype(np.float64)
    U = None if not same else posA_unwrap.astype(np.float64)[:, atoms if atoms is not None else slice(None)]
    sums = np.zeros((K, nbins))
    counts = np.zeros((K, nbins), dtype=np.int64)
    n_pairs = np.zeros(K, dtype=np.int64)
    for t1 in clamped_slice_frames(t1_slices, T):
        if cell_static:
            G = np.linalg.inv(cell[0])
            rows, bins = np.arange(len(q_int)), np.asarray(shell_id)
        else:
            if abs(np.linalg.det(cell[t1])) < 1e-18:
                continue
            G = np.linalg.inv(cell[t1])
            rows, bins = frame_shell_rows(q_int, cell[t1], q_min, q_max, dq_shell, nbins)
        n = q_int[rows]
        rho_B = density_modes(sB[t1], n)
        for k, t0 in lag_pairs(t1, lags):
            A = sA[t0] if cell_static else sA[t0] @ cell[t0] @ G
            value = (np.conj(density_modes(A, n)) * rho_B).real
            if same:
                value -= self_cosines((U[t1] - U[t0]) @ G, n)
            n_pairs[k] += 1
            np.add.at(sums[k], bins, value)
            np.add.at(counts[k], bins, 1)
    return normalised_isf(sums, counts, posA.shape[1]), counts, n_pairs


def coherent_isf_numpy(unwrapped, cell, q_int, shell_id, nbins, lags):
    """(1/N) sum_ij cos(q . (r_j(t0 + lag) - r_i(t0))), averaged over origins and
    over the wave vectors of each shell: the full coherent scattering function."""
    T, N = unwrapped.shape[:2]
    q = cartesian_wave_vectors(cell, q_int)
    F = np.zeros((len(lags), nbins))
    members = np.bincount(shell_id, minlength=nbins)
    for k, lag in enumerate(lags):
        lag = int(lag)
        total = np.zeros(len(q_int))
        for t0 in range(T - lag):
            diff = unwrapped[t0 + lag][None, :, :] - unwrapped[t0][:, None, :]  # (i, j, 3)
            total += np.cos(diff.reshape(-1, 3) @ q.T).sum(axis=0)
        np.add.at(F[k], shell_id, total / (N * (T - lag)))
    return F / members


# Repeats the documented order of every floating-point operation with Python
# floats (math.sin and math.cos are the C library's), so the compiled result
# must match bit for bit.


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


def isf_slice_accumulators(t1_slices, T, K, nbins, with_counts):
    """(t1 frames, accumulator) per t1_slices row: None for a row that clamps
    to nothing, else zeroed sums and n_pairs, and counts when asked."""
    for frames in clamped_slices(t1_slices, T):
        if len(frames) == 0:
            yield frames, None
            continue
        acc = {"sums": [[0.0] * nbins for _ in range(K)], "n_pairs": [0] * K}
        if with_counts:
            acc["counts"] = [[0] * nbins for _ in range(K)]
        yield frames, acc


def _reduce_isf_slices(accumulators, K, nbins):
    """Slice accumulators added up in slice order, empty ones skipped."""
    sums = [[0.0] * nbins for _ in range(K)]
    counts = [[0] * nbins for _ in range(K)]
    n_pairs = [0] * K
    for acc in accumulators:
        if acc is None:
            continue
        for k in range(K):
            n_pairs[k] += acc["n_pairs"][k]
            for b in range(nbins):
                sums[k][b] += acc["sums"][k][b]
                if "counts" in acc:
                    counts[k][b] += acc["counts"][k][b]
    return sums, counts, n_pairs


def isf_distinct_ordered(posA, posB, cell, q_int, lags, t1_slices, nbins, shell_id=None, same=False,
                         posA_unwrap=None, atoms=None, cell_static=True, q_min=0.0, q_max=1.0, dq_shell=1.0):
    """isf_distinct with the documented order of every operation."""
    T, NA = posA.shape[:2]
    K = len(lags)
    A, B = posA.astype(np.float64).tolist(), posB.astype(np.float64).tolist()
    U = posA_unwrap.astype(np.float64).tolist() if same else None
    atoms = list(range(NA)) if atoms is None else list(atoms)
    cells = np.asarray(cell, dtype=np.float64).tolist()
    n_rows = [[float(v) for v in n] for n in q_int.tolist()]
    if cell_static:
        G0 = invert3x3_ordered(cell[0])
        table = [[TWO_PI * v for v in n] for n in n_rows]
        shells = [int(b) for b in shell_id]

    def phase_static(q, s):
        return (q[0] * s[0] + q[1] * s[1]) + q[2] * s[2]

    def phase_varcell(n, s):
        return ((n[1] * s[1] + n[0] * s[0]) + n[2] * s[2]) * TWO_PI

    accumulators = []
    for frames, acc in isf_slice_accumulators(t1_slices, T, K, nbins, not cell_static):
        accumulators.append(acc)
        for t1 in frames:
            if cell_static:
                G, kept, waves, phase = G0, list(enumerate(shells)), table, phase_static
            else:
                found = frame_shells_ordered(q_int, cell[t1], q_min, q_max, dq_shell, nbins)
                if found is None:
                    continue
                (G, kept), waves, phase = found, n_rows, phase_varcell
            rho_B = {}
            for row, _ in kept:
                C = S = 0.0
                for s in B[t1]:
                    p = phase(waves[row], s)
                    C += math.cos(p)
                    S += math.sin(p)
                rho_B[row] = (C, S)
            for k, t0 in lag_pairs(t1, lags):
                if cell_static:
                    sA = A[t0]
                else:
                    M = [row_times_matrix_ordered(r, G) for r in cells[t0]]
                    sA = [row_times_matrix_ordered(s, M) for s in A[t0]]
                if same:
                    ds = [row_times_matrix_ordered([U[t1][a][c] - U[t0][a][c] for c in range(3)], G) for a in atoms]
                acc["n_pairs"][k] += 1
                for row, b in kept:
                    CA = SA = SELF = 0.0
                    for j, s in enumerate(sA):
                        p = phase(waves[row], s)
                        CA += math.cos(p)
                        SA += math.sin(p)
                        if same:
                            SELF += math.cos(phase(waves[row], ds[j]))
                    CB, SB = rho_B[row]
                    value = SB * SA + CB * CA
                    if same:
                        value -= SELF
                    acc["sums"][k][b] += value
                    if not cell_static:
                        acc["counts"][k][b] += 1
    sums, counts, n_pairs = _reduce_isf_slices(accumulators, K, nbins)
    if cell_static:
        members = np.bincount(np.asarray(shell_id), minlength=nbins)
        counts = [[n_pairs[k] * int(members[b]) for b in range(nbins)] for k in range(K)]
    F = np.full((K, nbins), np.nan)
    for k in range(K):
        for b in range(nbins):
            if counts[k][b] >= 1:
                F[k][b] = sums[k][b] / (float(counts[k][b]) * float(NA))
    return F, np.array(counts, dtype=np.int64).reshape(K, nbins), np.array(n_pairs, dtype=np.int64)

# --- pair distribution (rdf) -------------------------------------------------
#
# Brute force: every pair, every lattice shift that can hold the minimum image
# within the cutoff, distances in Cartesian coordinates, histogram by
# floor(d / dr). Nothing is shared with the compiled neighbour search.

RDF_AXES = {1: (0, 1, 2), 2: (0, 1), 3: (0, 2), 4: (1, 2), 5: (0,), 6: (1,), 7: (2,)}


def subspace_rows(cell, mode_int):
    return np.asarray(cell, dtype=np.float64)[list(RDF_AXES[mode_int])]


def subspace_measure_numpy(rows):
    if len(rows) == 3:
        with np.errstate(invalid="ignore"):
            return abs(np.linalg.det(rows))
    if len(rows) == 2:
        return np.linalg.norm(np.cross(rows[0], rows[1]))
    return np.linalg.norm(rows[0])


def plane_spacings(rows):
    """1 / |dual vector| of each selected row within the span of the rows."""
    dual = np.linalg.solve(rows @ rows.T, rows)
    return 1.0 / np.linalg.norm(dual, axis=1)


def shortest_lattice_vector(rows, reach=6):
    shifts = np.array(list(itertools.product(range(-reach, reach + 1), repeat=len(rows))), dtype=np.float64)
    shifts = shifts[np.any(shifts != 0, axis=1)]
    return np.sqrt(((shifts @ rows) ** 2).sum(axis=1).min())


def inscribed_and_ws_radius(rows):
    """(r_in, rho_WS): half the smallest plane spacing, half the shortest vector."""
    return 0.5 * plane_spacings(rows).min(), 0.5 * shortest_lattice_vector(rows)


def minimum_image_sq(frac_a, frac_b, rows, rc):
    """(NA, NB) squared minimum-image distances over the rows' lattice, exact
    for every pair closer than rc."""
    axes_count = len(rows)
    ds = frac_b[None, :, :] - frac_a[:, None, :]
    ds -= np.floor(ds)  # into [0, 1)
    reach = [int(np.ceil(1.0 + rc / s)) for s in plane_spacings(rows)]
    best = np.full(ds.shape[:2], np.inf)
    for shift in itertools.product(*(range(-r, r + 1) for r in reach)):
        cart = (ds - np.array(shift, dtype=np.float64)[:axes_count]) @ rows
        best = np.minimum(best, (cart * cart).sum(axis=-1))
    return best


def rdf_numpy(posA, posB, cell, cell_static, same, start, stop, r_max, dr, nbins, mode_int, frame_stride=1):
    """(counts, denominators) of rdf by brute force over all pairs and images."""
    axes = list(RDF_AXES[mode_int])
    rc = dr * nbins
    counts, denominators = np.zeros(nbins), np.zeros(nbins)
    na, nb = posA.shape[1], posB.shape[1]
    npairs = na * (na - 1) / 2 if same else na * nb
    edges = np.arange(nbins + 1) * dr
    dim = len(axes)
    shells = {3: 4.0 / 3.0 * np.pi * np.diff(edges**3), 2: np.pi * np.diff(edges**2), 1: np.full(nbins, 2 * dr)}[dim]
    for t in selected_frames(posA.shape[0], start, stop, frame_stride):
        rows = subspace_rows(cell[0] if cell_static else cell[t], mode_int)
        measure = subspace_measure_numpy(rows)
        if not measure > 0:
            continue
        denominators += npairs / measure * shells
        d2 = minimum_image_sq(posA[t][:, axes].astype(np.float64), posB[t][:, axes].astype(np.float64), rows, rc)
        if same:
            d2 = d2[np.triu_indices(na, 1)]
        d2 = d2[d2 < rc * rc]
        bins = np.floor(np.sqrt(d2) / dr).astype(np.int64)
        counts += np.bincount(bins[bins < nbins], minlength=nbins)
    return counts, denominators


# --- self intermediate scattering function, in the documented order ------------


def isf_self_ordered(pos, cell, q_int, lags, t1_slices, nbins, shell_id=None, q_min=0.0, q_max=1.0, dq_shell=1.0,
                     atoms=None):
    """isf_self with the documented order of every operation (bit-exact): one
    accumulator per t1_slices row; per (t1, lag) each wave vector's sum over
    the atoms, from 0.0 in atom order, is added to its shell in row order. A
    shell_id means the fixed cell[0] and the 2 pi n table; without it each t1
    takes its own cell and shells, and 2 pi multiplies the dot product."""
    T, N = pos.shape[:2]
    K = len(lags)
    P = pos.astype(np.float64).tolist()
    atoms = list(range(N)) if atoms is None else [int(a) for a in atoms]
    q_int = np.asarray(q_int)
    n_rows = [[float(v) for v in n] for n in q_int.tolist()]
    if shell_id is not None:
        G0 = invert3x3_ordered(cell[0])
        table = [[TWO_PI * v for v in n] for n in n_rows]
        kept0 = list(enumerate(int(b) for b in shell_id))

    def phase(row, d):
        if shell_id is not None:
            q = table[row]
            return (q[0] * d[0] + q[1] * d[1]) + q[2] * d[2]
        n = n_rows[row]
        return ((n[0] * d[0] + n[1] * d[1]) + n[2] * d[2]) * TWO_PI

    accumulators = []
    for frames, acc in isf_slice_accumulators(t1_slices, T, K, nbins, shell_id is None):
        accumulators.append(acc)
        for t1 in frames:
            if shell_id is not None:
                G, kept = G0, kept0
            else:
                found = frame_shells_ordered(q_int, cell[t1], q_min, q_max, dq_shell, nbins)
                if found is None:
                    continue
                G, kept = found
            for k, t0 in lag_pairs(t1, lags):
                acc["n_pairs"][k] += 1
                ds = [row_times_matrix_ordered([P[t1][a][c] - P[t0][a][c] for c in range(3)], G) for a in atoms]
                for row, b in kept:
                    s = 0.0
                    for d in ds:
                        s += math.cos(phase(row, d))
                    acc["sums"][k][b] += s
                    if shell_id is None:
                        acc["counts"][k][b] += 1
    sums, counts, n_pairs = _reduce_isf_slices(accumulators, K, nbins)
    if shell_id is not None:
        members = np.bincount(np.asarray(shell_id), minlength=nbins)
        counts = [[n_pairs[k] * int(members[b]) for b in range(nbins)] for k in range(K)]
    return normalised_isf(sums, counts, len(atoms)), np.array(counts, dtype=np.int64), np.array(n_pairs, dtype=np.int64)


# --- block-averaged tensors --------------------------------------------------


def block_msd_numpy(pos, lags, edges, drift=None, atoms=None):
    """(n_lag, n_block, 3, 3): per lag and block [e_b, e_b+1) of time origins,
    the mean outer product of the displacements over origins and atoms."""
    edges = [int(e) for e in edges]
    out = np.zeros((len(lags), len(edges) - 1, 3, 3))
    for j, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        d = displacements(pos, lag, drift, atoms)
        for b, (lo, hi) in enumerate(zip(edges, edges[1:])):
            block = d[lo:hi].reshape(-1, 3)
            out[j, b] = block.T @ block / len(block)
    return out


def block_cmsd_numpy(pos, lags, edges, drift=None, atoms=None, sum_pos=None):
    """(n_lag, n_block, 3, 3): per lag and block, the summed outer product of the
    collective displacement over the block's origins / (block length * atoms).
    An empty block gives NaN (0 / 0)."""
    T, N = pos.shape[:2]
    atoms = list(range(N)) if atoms is None else list(atoms)
    S = pos.astype(np.float64)[:, atoms].sum(axis=1) if sum_pos is None else sum_pos
    edges = [int(e) for e in edges]
    out = np.zeros((len(lags), len(edges) - 1, 3, 3))
    for j, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        dS = S[lag:] - S[: T - lag]
        if drift is not None:
            dS = dS - len(atoms) * (drift[lag:] - drift[: T - lag])
        for b, (lo, hi) in enumerate(zip(edges, edges[1:])):
            with np.errstate(invalid="ignore", divide="ignore"):
                out[j, b] = dS[lo:hi].T @ dS[lo:hi] / np.float64((hi - lo) * len(atoms))
    return out


def block_tensors_ordered(lags, edges, count, displacements_at):
    """The block tensors with the documented order of every operation: per
    non-zero lag L and block, one running sum per component over the block's
    origins t0 ascending and, within an origin, the displacements that
    displacements_at(L, t0) yields in order; then scaled by
    1 / (count * block length), +inf for an empty block."""
    edges = [int(e) for e in edges]
    out = np.zeros((len(lags), len(edges) - 1, 3, 3))
    for j, lag in enumerate(lags):
        L = int(lag)
        if L == 0:
            continue
        for b, (lo, hi) in enumerate(zip(edges, edges[1:])):
            s = [0.0] * 6
            for t0 in range(lo, hi):
                for dx, dy, dz in displacements_at(L, t0):
                    s = [u + v for u, v in zip(s, (dx * dx, dy * dy, dz * dz, dx * dy, dx * dz, dy * dz))]
            denominator = float(count) * float(hi - lo)
            f = 1.0 / denominator if denominator else math.inf
            out[j, b] = symmetric_tensor(*(v * f for v in s))
    return out


def block_msd_ordered(pos, lags, edges, drift=None, atoms=None):
    """msd_block_tensor in the documented order: atoms in selection order within an origin."""
    N = pos.shape[1]
    atoms = list(range(N)) if atoms is None else list(atoms)
    p = pos.astype(np.float64).tolist()

    def displacements_at(L, t0):
        g = drift_displacement(drift, t0, t0 + L)
        for a in atoms:
            yield [(p[t0 + L][a][c] - p[t0][a][c]) - g[c] for c in range(3)]

    return block_tensors_ordered(lags, edges, len(atoms), displacements_at)


def block_cmsd_ordered(sum_pos, count, lags, edges, drift=None):
    """cmsd_block_tensor from a given sum_pos in the documented order: one
    collective displacement per origin."""
    S = sum_pos.tolist()

    def displacements_at(L, t0):
        D = [S[t0 + L][c] - S[t0][c] for c in range(3)]
        if drift is not None:
            D = [D[c] - (float(drift[t0 + L, c]) - float(drift[t0, c])) * float(count) for c in range(3)]
        yield D

    return block_tensors_ordered(lags, edges, count, displacements_at)
