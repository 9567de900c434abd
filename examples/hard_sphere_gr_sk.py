"""g(r) and S(k) of a hard-sphere fluid, next to what any liquid must show.

Each frame is an independent packing of N hard spheres of diameter 1 in a
cubic periodic box, made by random sequential addition: spheres are dropped
at random places and kept when they overlap no earlier sphere. The result is
a disordered, liquid-like structure with no overlaps. So:

- g(r) = 0 inside the core (r < 1) and g(r) -> 1 at large r;
- S(k) is small at small k (hard spheres resist density fluctuations) and
  S(k) -> 1 at large k, where only each atom's own term survives.
"""

import os
import sys

import numpy as np

from halvane import pairdist_kernels, structfactor_kernels

N, T, packing = 600, 6, 0.25
L = (N * np.pi / 6 / packing) ** (1 / 3)  # box edge for that packing fraction
rng = np.random.default_rng(11)
n_threads = os.cpu_count() or 1


def random_sequential_addition(rng):
    placed = np.empty((N, 3))
    count = 0
    while count < N:
        trial = rng.uniform(0, L, 3)
        d = placed[:count] - trial
        d -= L * np.round(d / L)  # minimum image in the cubic box
        if count == 0 or np.min(np.einsum("ij,ij->i", d, d)) >= 1.0:
            placed[count] = trial
            count += 1
    return placed


# Both functions take fractional coordinates and the cell rows.
frac = np.stack([random_sequential_addition(rng) for _ in range(T)]) / L
cell = np.diag([L, L, L])[None].copy()

# g(r): pair counts over the ideal-gas expectation, out to nbins * dr < L/2.
dr, nbins = 0.05, int(0.49 * L / 0.05)
counts, ideal = pairdist_kernels.rdf(frac, frac, cell, True, True, 0, T, nbins * dr, dr, nbins, 1, n_threads)
r = (np.arange(nbins) + 0.5) * dr
g = counts / ideal

# S(k): integer wave vectors n, k = 2 pi |n| / L, in shells of |n| in
# [1, 2), [2, 3), ... out to k = 25; at most 200 vectors per shell keep the
# work small.
n_max = int(25 * L / (2 * np.pi))
grid = np.arange(-n_max, n_max + 1)
n = np.stack(np.meshgrid(grid, grid, grid, indexing="ij"), axis=-1).reshape(-1, 3)
length = np.linalg.norm(n, axis=1)
inside = (length >= 1) & (length < n_max)
n, length = n[inside], length[inside]
shell = np.floor(length).astype(np.int32) - 1
nshells = n_max - 1
keep = np.concatenate([rng.permutation(np.flatnonzero(shell == s))[:200] for s in range(nshells)])
k_int = np.ascontiguousarray(n[keep], dtype=np.int32)
shell_id = np.ascontiguousarray(shell[keep])
sums, terms = structfactor_kernels.ssf_shell_static(frac, frac, k_int, shell_id, True, 0, T, nshells, n_threads)
S = sums / terms
k = 2 * np.pi * np.array([length[keep][shell_id == s].mean() for s in range(nshells)]) / L

print(f"{T} frames of {N} hard spheres (diameter 1), packing fraction {packing}, box edge {L:.3f}")
print(f"{'r':>6} {'g(r)':>7}    expected: 0 for r < 1, -> 1 at large r")
for i in range(4, nbins, 8):
    print(f"{r[i]:6.3f} {g[i]:7.3f}")
print(f"{'k':>6} {'S(k)':>7}    expected: small at small k, -> 1 at large k")
for s in range(0, nshells, 3):
    print(f"{k[s]:6.2f} {S[s]:7.3f}")

far_g = g[r > 3.0].mean()
far_S = S[k > 15.0].mean()
print(f"mean g(r) for r > 3: {far_g:.3f}; mean S(k) for k > 15: {far_S:.3f}; both should be 1")
if counts[r < 1.0].sum() != 0 or not (abs(far_g - 1) < 0.03 and abs(far_S - 1) < 0.05 and S[0] < 0.6):
    sys.exit("g(r) or S(k) misses the known limits")
