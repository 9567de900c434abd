"""Throughput of the displacement statistics against plain numpy.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_displacement.py'

For each function it prints atom-pair updates per second for several thread
counts, the parallel speed-up, and the ratio against the fastest of a few
plain-numpy implementations of the same quantity timed in the same run, with
numpy and its BLAS on one thread. The last row of each asks for one block of
frames per frame (n_threads = T): the blocks then outnumber the hardware
threads that run them, which should cost little against n_threads = cores.

The block-averaged tensors use log-spaced lags up to T/4 and equal blocks of
the origins 0 .. T - max(lags) - 1; their atom pairs are (lag, origin, atom)
triples, and they have no row of blocks per frame.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import importlib  # noqa: E402


def log_lags(T, count):
    lags = np.unique(np.geomspace(1, T - 1, count).astype(np.int32))
    return np.concatenate(([0], lags)).astype(np.int32)


def atom_pairs(T, N, lags):
    return sum((T - int(L)) * N for L in lags if L > 0)


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


# Plain-numpy MSD tensors: three ways of forming the same per-lag sums.


def msd_numpy_matmul(pos, lags):
    T = len(pos)
    out = np.zeros((len(lags), 3, 3))
    for k, L in enumerate(lags):
        if L:
            d = (pos[L:] - pos[: T - L]).reshape(-1, 3)
            out[k] = (d.T @ d) / len(d)
    return out


def msd_numpy_einsum(pos, lags):
    T = len(pos)
    out = np.zeros((len(lags), 3, 3))
    for k, L in enumerate(lags):
        if L:
            d = (pos[L:] - pos[: T - L]).reshape(-1, 3)
            out[k] = np.einsum("ni,nj->ij", d, d, optimize=True) / len(d)
    return out


def msd_numpy_columns(pos, lags):
    T = len(pos)
    cols = [np.ascontiguousarray(pos[:, :, c]) for c in range(3)]
    out = np.zeros((len(lags), 3, 3))
    for k, L in enumerate(lags):
        if L:
            d = [(c[L:] - c[: T - L]).ravel() for c in cols]
            for i in range(3):
                for j in range(i, 3):
                    out[k, i, j] = out[k, j, i] = np.dot(d[i], d[j]) / len(d[i])
    return out


def cmsd_numpy(pos, lags):
    T, N = pos.shape[:2]
    S = pos.sum(axis=1)
    out = np.zeros((len(lags), 3, 3))
    for k, L in enumerate(lags):
        if L:
            d = S[L:] - S[: T - L]
            out[k] = (d.T @ d) / ((T - L) * N)
    return out


def alpha2_from_moments(m2, m4):
    safe = np.where(m2 > 0, m2, 1.0)
    return np.where(m2 > 0, 3 * m4 / (5 * safe * safe) - 1, 0.0)


def alpha2_numpy_sum(pos, lags):
    T = len(pos)
    m2, m4 = np.zeros(len(lags)), np.zeros(len(lags))
    for k, L in enumerate(lags):
        if L:
            d = pos[L:] - pos[: T - L]
            r2 = (d * d).sum(axis=-1)
            m2[k], m4[k] = r2.mean(), (r2 * r2).mean()
    return alpha2_from_moments(m2, m4), m2, m4


def alpha2_numpy_einsum(pos, lags):
    T = len(pos)
    m2, m4 = np.zeros(len(lags)), np.zeros(len(lags))
    for k, L in enumerate(lags):
        if L:
            d = pos[L:] - pos[: T - L]
            r2 = np.einsum("tni,tni->tn", d, d)
            m2[k], m4[k] = r2.mean(), np.dot(r2.ravel(), r2.ravel()) / r2.size
    return alpha2_from_moments(m2, m4), m2, m4


def kappa4_numpy(pos, lags):
    T = len(pos)
    kappa, mean, m2 = np.zeros((len(lags), 3, 3, 3, 3)), np.zeros((len(lags), 3)), np.zeros((len(lags), 3, 3))
    for k, L in enumerate(lags):
        if L:
            d = (pos[L:] - pos[: T - L]).reshape(-1, 3)
            mean[k] = d.mean(axis=0)
            d = d - mean[k]
            m2[k] = d.T @ d / len(d)
            outer = (d[:, :, None] * d[:, None, :]).reshape(-1, 9)
            m4 = (outer.T @ outer / len(d)).reshape(3, 3, 3, 3)
            M = m2[k]
            kappa[k] = m4 - (
                np.einsum("ij,kl->ijkl", M, M) + np.einsum("ik,jl->ijkl", M, M) + np.einsum("il,jk->ijkl", M, M)
            )
    return kappa, mean, m2


# Plain-numpy block-averaged tensors: per lag, the displacements of all usable
# origins at once, then one reduction per block.


def block_lags(T, count):
    lags = np.unique(np.geomspace(1, max(T // 4, 1), count).astype(np.int64))
    return np.concatenate(([0], lags)).astype(np.int64)


def equal_blocks(origin_count, n_block):
    return np.linspace(0, origin_count, n_block + 1).astype(np.int64)


def block_atom_pairs(N, lags, edges):
    return int(np.count_nonzero(lags)) * int(edges[-1] - edges[0]) * N


def per_lag_and_block(displacements, lags, edges, tensor):
    """out[j, b] = tensor(displacements(L)[lo:hi]) for every non-zero lag L and
    block [lo, hi); displacements(L) covers the origins 0 .. edges[-1] - 1."""
    out = np.zeros((len(lags), len(edges) - 1, 3, 3))
    for j, L in enumerate(lags):
        if L:
            d = displacements(int(L))
            for b, (lo, hi) in enumerate(zip(edges, edges[1:])):
                out[j, b] = tensor(d[lo:hi])
    return out


def msd_block_numpy_matmul(pos, lags, edges):
    oc = int(edges[-1])

    def mean_outer(d):
        d = d.reshape(-1, 3)
        return d.T @ d / len(d)

    return per_lag_and_block(lambda L: pos[L : L + oc] - pos[:oc], lags, edges, mean_outer)


def msd_block_numpy_einsum(pos, lags, edges):
    oc = int(edges[-1])

    def mean_outer(d):
        return np.einsum("tni,tnj->ij", d, d, optimize=True) / (d.size // 3)

    return per_lag_and_block(lambda L: pos[L : L + oc] - pos[:oc], lags, edges, mean_outer)


def cmsd_block_numpy(pos, lags, edges):
    N = pos.shape[1]
    S = pos.sum(axis=1)
    oc = int(edges[-1])
    return per_lag_and_block(lambda L: S[L : L + oc] - S[:oc], lags, edges, lambda d: d.T @ d / (len(d) * N))


def kernel(module, name):
    def call(pos, n, lags):
        return getattr(importlib.import_module(f"halvane.{module}"), name)(pos, n, lags=lags)

    return call


FUNCTIONS = {
    "msd_tensor": (kernel("displacement_kernels", "msd_tensor"), [msd_numpy_matmul, msd_numpy_einsum, msd_numpy_columns]),
    "cmsd_tensor": (kernel("collective_kernels", "cmsd_tensor"), [cmsd_numpy]),
    "alpha2": (kernel("nongauss_kernels", "alpha2"), [alpha2_numpy_sum, alpha2_numpy_einsum]),
    "kappa4": (kernel("cumulant_kernels", "kappa4"), [kappa4_numpy]),
}


def block_kernel(name):
    def call(pos, n, lags, edges):
        return getattr(importlib.import_module("halvane.blockavg_kernels"), name)(pos, lags, edges, n)

    return call


BLOCK_FUNCTIONS = {
    "msd_block_tensor": (block_kernel("msd_block_tensor"), [msd_block_numpy_matmul, msd_block_numpy_einsum]),
    "cmsd_block_tensor": (block_kernel("cmsd_block_tensor"), [cmsd_block_numpy]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=2000)
    parser.add_argument("--lags", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--blocks", type=int, default=8)
    parser.add_argument("--only", nargs="*", default=list(FUNCTIONS) + list(BLOCK_FUNCTIONS))
    args = parser.parse_args()

    cores = os.cpu_count() or 1
    thread_counts = sorted({1, 2, 4, cores} - {c for c in (2, 4) if c > cores})
    rng = np.random.default_rng(1)
    T, N = args.frames, args.atoms
    lags = log_lags(T, args.lags)
    pairs = atom_pairs(T, N, lags)
    print(f"T={T} N={N} lags={len(lags)} atom-pairs={pairs:.3e} cores={cores}")

    blags = block_lags(T, args.lags)
    edges = equal_blocks(T - int(blags.max()), args.blocks)
    bpairs = block_atom_pairs(N, blags, edges)
    if set(args.only) & set(BLOCK_FUNCTIONS):
        print(f"block tensors: lags={len(blags)} (max {blags.max()}) blocks={args.blocks} atom-pairs={bpairs:.3e}")

    pos64 = np.cumsum(rng.normal(scale=0.1, size=(T, N, 3)), axis=0)
    for name in args.only:
        if name in BLOCK_FUNCTIONS:
            compiled, numpy_variants = BLOCK_FUNCTIONS[name]
            extra, pairs = (blags, edges), bpairs
        else:
            compiled, numpy_variants = FUNCTIONS[name]
            extra, pairs = (lags,), atom_pairs(T, N, lags)
        numpy_best = min(best_time(lambda f=f: f(pos64, *extra), 1) for f in numpy_variants)
        print(f"\n{name}: fastest numpy {pairs / numpy_best / 1e6:8.1f} M atom-pairs/s")
        for dtype in (np.float32, np.float64):
            pos = pos64.astype(dtype)
            t1 = None
            for n in thread_counts + ([] if name in BLOCK_FUNCTIONS else [T]):
                seconds = best_time(lambda: compiled(pos, n, *extra), args.repeat)
                t1 = t1 or seconds
                label = f"threads={n:2d}" if n in thread_counts else f"blocks=T={n}"
                print(
                    f"  {np.dtype(dtype).name:8s} {label:13s} {pairs / seconds / 1e6:9.1f} M atom-pairs/s"
                    f"  speed-up {t1 / seconds:5.2f}  vs numpy {numpy_best / seconds:6.1f}x"
                )


if __name__ == "__main__":
    main()
