"""References for the scattering functions: isf_self, isf_distinct and the
partial static structure factors ssf_shell_static and ssf_shell_varcell.
"""

import itertools
import math

import numpy as np

from reference_common import (
    TWO_PI,
    clamped_slices,
    frame_shell_rows,
    frame_shells_ordered,
    invert3x3_ordered,
    lag_pairs,
    row_times_matrix_ordered,
    selected_frames,
)



def normalised_isf(sums, counts, atom_count):
    """sums / (counts * atom_count), NaN where a shell received nothing."""
    counts = np.asarray(counts, dtype=np.int64)
    F = np.full(counts.shape, np.nan)
    filled = counts > 0
    F[filled] = np.asarray(sums, dtype=np.float64).reshape(counts.shape)[filled] / (counts[filled].astype(np.float64) * float(atom_count))
    return F


def static_shell_counts(shell_id, n_pairs, nbins):
    """With a static cell every frame pair counts each shell's members once."""
    members = np.bincount(np.asarray(shell_id), minlength=nbins)
    return [[pairs * int(members[b]) for b in range(nbins)] for pairs in n_pairs]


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
    for t1 in itertools.chain.from_iterable(clamped_slices(t1_slices, T)):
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
    return normalised_isf(sums, counts, len(atoms)), counts, n_pairs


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
        counts = static_shell_counts(shell_id, n_pairs, nbins)
    return normalised_isf(sums, counts, len(atoms)), np.array(counts, dtype=np.int64), np.array(n_pairs, dtype=np.int64)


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
    for t1 in itertools.chain.from_iterable(clamped_slices(t1_slices, T)):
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
        counts = static_shell_counts(shell_id, n_pairs, nbins)
    counts = np.array(counts, dtype=np.int64).reshape(K, nbins)
    return normalised_isf(sums, counts, NA), counts, np.array(n_pairs, dtype=np.int64)


class _OrderedModeSums:
    """Cosine and sine sums of one frame's modes, and self cosines of one set
    of displacements, per wave vector, each in atom order; remembered by
    content, since equal inputs give equal sums."""

    def __init__(self, q_int):
        self.table = [[float(v) * TWO_PI for v in n] for n in q_int.tolist()]
        self.memo = {}

    @staticmethod
    def phase(q, s):
        return (q[0] * s[0] + q[1] * s[1]) + q[2] * s[2]

    def modes(self, frame):
        key = ("modes", frame.tobytes())
        if key not in self.memo:
            atoms = frame.tolist()
            C, S = [], []
            for q in self.table:
                c = s = 0.0
                for a in atoms:
                    p = self.phase(q, a)
                    c += math.cos(p)
                    s += math.sin(p)
                C.append(c)
                S.append(s)
            self.memo[key] = np.array(C), np.array(S)
        return self.memo[key]

    def self_cosines(self, ds):
        key = ("self", tuple(ds))
        if key not in self.memo:
            values = []
            for q in self.table:
                total = 0.0
                for d in ds:
                    total += math.cos(self.phase(q, d))
                values.append(total)
            self.memo[key] = np.array(values)
        return self.memo[key]


def isf_distinct_fixed_cell_ordered_memoised(posA, posB, cell, q_int, shell_id, nbins, lags, t1_slices, same=False,
                                             unwrap=None, atoms=None):
    """isf_distinct_ordered for a fixed cell with the same bits, but each
    frame's modes summed once and reused (numpy only for element-wise
    products and sums): fast enough for thousands of frames and wave vectors."""
    T, NA = posA.shape[:2]
    K = len(lags)
    sums = _OrderedModeSums(q_int)
    A, B = posA.astype(np.float64), posB.astype(np.float64)
    if same:
        U = unwrap.astype(np.float64)[:, np.arange(NA) if atoms is None else atoms]
        G = invert3x3_ordered(cell[0])
    shells = [int(b) for b in shell_id]
    one_per_shell = len(set(shells)) == len(shells)
    total = np.zeros((K, nbins))
    n_pairs = np.zeros(K, dtype=np.int64)
    for frames in clamped_slices(t1_slices, T):
        if len(frames) == 0:
            continue
        acc = np.zeros((K, nbins))
        for t1 in frames:
            CB, SB = sums.modes(B[t1])
            for k, t0 in lag_pairs(t1, lags):
                CA, SA = sums.modes(A[t0])
                value = SB * SA + CB * CA
                if same:
                    ds = tuple(tuple(row_times_matrix_ordered([a1[c] - a0[c] for c in range(3)], G))
                               for a1, a0 in zip(U[t1].tolist(), U[t0].tolist()))
                    value = value - sums.self_cosines(ds)
                n_pairs[k] += 1
                if one_per_shell:
                    acc[k, shell_id] += value
                else:
                    for q, b in enumerate(shells):
                        acc[k, b] += value[q]
        total += acc
    counts = n_pairs[:, None] * np.bincount(shell_id, minlength=nbins)[None, :]
    with np.errstate(invalid="ignore", divide="ignore"):
        F = np.where(counts >= 1, total / (counts.astype(np.float64) * float(NA)), np.nan)
    return F, counts, n_pairs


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
