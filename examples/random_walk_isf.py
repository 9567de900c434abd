"""Self intermediate scattering function of a Gaussian random walk, next to
theory.

Each of N atoms takes independent Gaussian steps with standard deviation
sigma along x, y and z, one step per frame. After t frames the displacement
is Gaussian with variance t * sigma**2 per axis, so

    F_s(q, t) = <cos(q . dr)> = exp(-q**2 * D * t),  D = sigma**2 / 2

(the diffusion coefficient in units of length**2 per frame).
"""

import os
import sys

import numpy as np

from halvane import scattering_kernels

T, N, sigma, L = 300, 1000, 0.1, 10.0
rng = np.random.default_rng(5)
pos = np.cumsum(rng.normal(scale=sigma, size=(T, N, 3)), axis=0)  # unwrapped
cell = np.diag([L, L, L])[None].copy()  # a fixed cubic cell, edge L
D = sigma**2 / 2

# Wave vectors q = 2 pi n / L with n = m times a unit vector along +-x, +-y
# and +-z, one shell per multiple m.
multiples = np.array([2, 4, 6])
axes = np.vstack([np.eye(3, dtype=np.int32), -np.eye(3, dtype=np.int32)])
q_int = np.concatenate([m * axes for m in multiples]).astype(np.int32)
shell_id = np.repeat(np.arange(len(multiples), dtype=np.int32), len(axes))
q = 2 * np.pi * multiples / L

lags = np.array([0, 1, 5, 10, 25, 50, 100], dtype=np.int32)
# Later frames in rows of 50; each row is one unit of work for the threads.
starts = np.arange(0, T, 50, dtype=np.int32)
t1_slices = np.stack([starts, np.minimum(starts + 50, T)], axis=1).astype(np.int32)
n_threads = os.cpu_count() or 1
# q_min, q_max and dq_shell choose shells only for a changing cell.
F, terms, pairs = scattering_kernels.isf_self(pos, cell, q_int, shell_id, 0.0, 10.0, 1.0, len(multiples), lags,
                                              n_threads, t1_slices, True)

theory = np.exp(-np.outer(lags, q**2) * D)
print(f"{T} frames, {N} atoms, step sigma = {sigma}, D = {D:g} per frame")
print(f"{'lag':>4}" + "".join(f"   F_s(q={v:.3f})  theory" for v in q))
for j, lag in enumerate(lags):
    print(f"{lag:4d}" + "".join(f"   {F[j, s]:12.4f} {theory[j, s]:7.4f}" for s in range(len(q))))

worst = np.abs(F - theory).max()
print(f"largest |F_s - theory| = {worst:.4f}")
if not worst < 0.02:
    sys.exit("F_s(q, t) misses exp(-q^2 D t)")
