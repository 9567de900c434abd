"""References for the displacement statistics: msd_tensor, cmsd_tensor, alpha2,
kappa4 and their block-averaged tensors.
"""

import math

import numpy as np

from reference_common import default_lags, reduce_over_threads, symmetric_tensor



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


def tensor_ordered(T, n_threads, lags, count, pair_products):
    """A (J, 3, 3) tensor statistic in the documented order: pair_products(t0, t1)
    gives the six sums (xx, yy, zz, xy, xz, yz) of one frame pair, added into
    its thread's partial in t1-block order, partials reduced in thread order."""
    lags = default_lags(T) if lags is None else np.asarray(lags)
    J = len(lags)
    out = np.zeros((J, 3, 3))
    if T < 2:
        return out
    threads = max(1, min(n_threads, T))
    partials = [[[0.0] * 6 for _ in range(J)] for _ in range(threads)]
    for t, k, t0, t1 in t1_block_pairs(T, lags, threads):
        partials[t][k] = [a + b for a, b in zip(partials[t][k], pair_products(t0, t1))]
    normalise_tensor_partials(out, partials, lags, T, count)
    return out


def msd_tensor_ordered(pos, n_threads, drift=None, lags=None, atoms=None):
    """msd_tensor with the documented order of every operation."""
    T, N = pos.shape[:2]
    atoms = list(range(N)) if atoms is None else list(atoms)
    p = pos.astype(np.float64).tolist()

    def pair_products(t0, t1):
        g = drift_displacement(drift, t0, t1)
        s = [0.0] * 6
        for a in atoms:
            dx, dy, dz = ((p[t1][a][c] - p[t0][a][c]) - g[c] for c in range(3))
            for i, v in enumerate((dx * dx, dy * dy, dz * dz, dx * dy, dx * dz, dy * dz)):
                s[i] += v
        return s

    return tensor_ordered(T, n_threads, lags, len(atoms), pair_products)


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
    S = sum_pos.tolist()

    def pair_products(t0, t1):
        dx, dy, dz = (S[t1][c] - S[t0][c] for c in range(3))
        if drift is not None:
            g = drift_displacement(drift, t0, t1)
            dx, dy, dz = dx - g[0] * float(count), dy - g[1] * float(count), dz - g[2] * float(count)
        return (dx * dx, dy * dy, dz * dz, dx * dy, dx * dz, dy * dz)

    return tensor_ordered(sum_pos.shape[0], n_threads, lags, count, pair_products)


def collective_displacements(pos, lag, drift, atoms, sum_pos=None):
    """(T - lag, 3) drift-corrected displacements of the summed positions of
    the atoms (or of the given sum_pos)."""
    S = pos.astype(np.float64)[:, atoms].sum(axis=1) if sum_pos is None else sum_pos
    T = len(S)
    dS = S[lag:] - S[: T - lag]
    if drift is not None:
        dS = dS - len(atoms) * (drift[lag:] - drift[: T - lag])
    return dS


def cmsd_tensor_numpy(pos, drift=None, lags=None, atoms=None):
    """Mean outer product of the summed displacement, divided by the atom count."""
    T, N = pos.shape[:2]
    lags = default_lags(T) if lags is None else np.asarray(lags)
    atoms = list(range(N)) if atoms is None else list(atoms)
    out = np.zeros((len(lags), 3, 3))
    for k, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        dS = collective_displacements(pos, lag, drift, atoms)
        out[k] = dS.T @ dS / (len(dS) * len(atoms))
    return out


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


def block_tensors_numpy(lags, edges, block_tensor_of_lag):
    """(n_lag, n_block, 3, 3): block_tensor_of_lag(L) gives, for a non-zero lag
    L, the function (lo, hi) -> tensor of the block of origins [lo, hi)."""
    edges = [int(e) for e in edges]
    out = np.zeros((len(lags), len(edges) - 1, 3, 3))
    for j, lag in enumerate(lags):
        lag = int(lag)
        if lag == 0:
            continue
        block_tensor = block_tensor_of_lag(lag)
        for b, (lo, hi) in enumerate(zip(edges, edges[1:])):
            out[j, b] = block_tensor(lo, hi)
    return out


def block_msd_numpy(pos, lags, edges, drift=None, atoms=None):
    """(n_lag, n_block, 3, 3): per lag and block [e_b, e_b+1) of time origins,
    the mean outer product of the displacements over origins and atoms."""

    def block_tensor_of_lag(lag):
        d = displacements(pos, lag, drift, atoms)

        def block_tensor(lo, hi):
            block = d[lo:hi].reshape(-1, 3)
            return block.T @ block / len(block)

        return block_tensor

    return block_tensors_numpy(lags, edges, block_tensor_of_lag)


def block_cmsd_numpy(pos, lags, edges, drift=None, atoms=None, sum_pos=None):
    """(n_lag, n_block, 3, 3): per lag and block, the summed outer product of the
    collective displacement over the block's origins / (block length * atoms).
    An empty block gives NaN (0 / 0)."""
    N = pos.shape[1]
    atoms = list(range(N)) if atoms is None else list(atoms)

    def block_tensor_of_lag(lag):
        dS = collective_displacements(pos, lag, drift, atoms, sum_pos)

        def block_tensor(lo, hi):
            with np.errstate(invalid="ignore", divide="ignore"):
                return dS[lo:hi].T @ dS[lo:hi] / np.float64((hi - lo) * len(atoms))

        return block_tensor

    return block_tensors_numpy(lags, edges, block_tensor_of_lag)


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
