"""MSD tensor of a synthetic random walk, next to what theory expects.

Each of N atoms takes independent Gaussian steps with standard deviation
sigma along x, y and z. After a lag of L frames the displacement along each
axis has variance L * sigma**2 and different axes are uncorrelated, so the
MSD tensor is L * sigma**2 times the identity.
"""

import os
import sys

import numpy as np

from halvane import displacement_kernels

T, N, sigma = 400, 2000, 0.1
rng = np.random.default_rng(7)
pos = np.cumsum(rng.normal(scale=sigma, size=(T, N, 3)), axis=0).astype(np.float32)
lags = np.array([0, 1, 2, 5, 10, 20, 50, 100], dtype=np.int32)

msd = displacement_kernels.msd_tensor(pos, os.cpu_count() or 1, lags=lags)

print(f"{T} frames, {N} atoms, step sigma = {sigma}")
print(f"{'lag':>4} {'xx':>9} {'yy':>9} {'zz':>9} {'theory':>9} {'max |off-diagonal|':>19}")
for lag, tensor in zip(lags, msd):
    off = np.abs(tensor - np.diag(np.diag(tensor))).max()
    print(f"{lag:4d} {tensor[0, 0]:9.5f} {tensor[1, 1]:9.5f} {tensor[2, 2]:9.5f} {lag * sigma**2:9.5f} {off:19.2e}")

diagonal = np.diagonal(msd, axis1=1, axis2=2)
if not np.all(np.abs(diagonal - lags[:, None] * sigma**2) <= 0.05 * lags[:, None] * sigma**2):
    sys.exit("MSD diagonal misses lag * sigma**2")
