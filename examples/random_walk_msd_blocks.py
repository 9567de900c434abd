"""Block-averaged MSD of a random walk: an error bar for each lag, next to
the plain MSD and theory.

The time origins are cut into B blocks; each block gives its own MSD tensor
per lag, and the spread of the B block values gives the statistical error of
their mean (here from the trace, the MSD <|d|^2>). For Gaussian steps of
standard deviation sigma per axis, theory is MSD(lag) = 3 * lag * sigma**2.
With every block the same length, the mean over the blocks is the MSD over
all their origins: for the largest lag those are all the origins the plain
msd_tensor uses, so both agree to rounding there.
"""

import os
import sys

import numpy as np

from halvane import blockavg_kernels, displacement_kernels

T, N, sigma, B = 2000, 200, 0.1, 10
rng = np.random.default_rng(9)
pos = np.cumsum(rng.normal(scale=sigma, size=(T, N, 3)), axis=0)
lags = np.array([1, 10, 50, 100], dtype=np.int32)
origins = T - lags.max()  # origins t0 with t0 + lag < T for every lag
edges = np.linspace(0, origins, B + 1).astype(np.int64)  # B blocks of equal length

blocks = blockavg_kernels.msd_block_tensor(pos, lags, edges)  # (lags, B, 3, 3)
block_msd = np.trace(blocks, axis1=2, axis2=3)  # (lags, B)
mean = block_msd.mean(axis=1)
error = block_msd.std(axis=1, ddof=1) / np.sqrt(B)
plain = np.trace(displacement_kernels.msd_tensor(pos, os.cpu_count() or 1, lags=lags), axis1=1, axis2=2)
theory = 3 * lags * sigma**2

print(f"{T} frames, {N} atoms, step sigma = {sigma}, {B} blocks of {origins // B} origins")
print(f"{'lag':>4} {'block mean':>11} {'+-':>8} {'plain MSD':>10} {'theory':>8}")
for j, lag in enumerate(lags):
    print(f"{lag:4d} {mean[j]:11.5f} {error[j]:8.5f} {plain[j]:10.5f} {theory[j]:8.5f}")

if not (np.all(np.abs(mean - theory) < 5 * error) and abs(mean[-1] / plain[-1] - 1) < 1e-12):
    sys.exit("block-averaged MSD misses theory or the plain MSD")
