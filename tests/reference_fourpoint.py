"""References for the four-point correlations chi4, g4 and s4.
"""

import math

import numpy as np

from reference_common import TWO_PI, clamped_slices, frame_shell_rows, minimum_image_sq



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


def chi4_ordered(pos_unwrap, a, lags, t1_slices, atoms, row_order=None):
    """chi4 with the documented order of every floating-point operation.
    row_order (count -> permutation of the rows that clamp to some frame)
    adds the rows' sums in that other order instead, to show that a fixture
    tells the orders apart."""
    T = pos_unwrap.shape[0]
    K, N = len(lags), len(atoms)
    rows = {}
    for s, j, t0, t1 in fourpoint_samples(T, lags, t1_slices):
        sums = rows.setdefault(s, ([0.0] * K, [0.0] * K, [0] * K))
        Q = float(int(mobility_numpy(pos_unwrap, atoms, t0, t1, a).sum())) / float(N)
        sums[0][j] += Q
        sums[1][j] += Q * Q
        sums[2][j] += 1
    order = sorted(rows)
    if row_order is not None:
        filled = [s for s, frames in enumerate(clamped_slices(t1_slices, T)) if len(frames)]
        order = [filled[i] for i in row_order(len(filled))]
    tot_Q, tot_Q2, samples = [0.0] * K, [0.0] * K, [0] * K
    for s in order:
        # A row without samples adds zeros, which change no bits.
        row = rows.get(s, ([0.0] * K, [0.0] * K, [0] * K))
        for j in range(K):
            tot_Q[j] += row[0][j]
            tot_Q2[j] += row[1][j]
            samples[j] += row[2][j]
    chi4, q_mean = np.full(K, np.nan), np.full(K, np.nan)
    for j in range(K):
        if samples[j]:
            n = float(samples[j])
            q_mean[j] = tot_Q[j] / n
            chi4[j] = (tot_Q2[j] / n - q_mean[j] * q_mean[j]) * float(N)
    return chi4, q_mean, np.array(samples, dtype=np.int64)


def g4_numpy(pos, pos_unwrap, cell, a, r_max, dr, nbins, lags, t1_slices, atoms, cell_static):
    """(G4, ideal, pair_count, samples, Q_mean, Q(1-Q)) from an explicit loop over
    the unordered atom pairs of each sample, with minimum-image distances at t0
    (exact below r_max).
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
            s = pos[t0].astype(np.float64)
            r = np.sqrt(minimum_image_sq(s, s, h, r_max))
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
