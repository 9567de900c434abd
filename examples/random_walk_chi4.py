"""Four-point susceptibility chi4 of independent random walkers, next to
theory.

An atom is mobile over a lag when its displacement reaches the length a.
For a Gaussian random walk with step sigma per axis, the displacement after
t frames has standard deviation s = sigma * sqrt(t) per axis and |d| / s
follows the chi distribution with 3 degrees of freedom, so an atom is mobile
with probability

    p = erfc(x / sqrt(2)) + sqrt(2 / pi) * x * exp(-x**2 / 2),  x = a / s.

The mobile fraction Q of N independent atoms has mean p and variance
p (1 - p) / N, so chi4 = N (<Q**2> - <Q>**2) = p (1 - p): no dynamic
heterogeneity beyond the coin flips of single atoms.
"""

import math
import os
import sys

import numpy as np

from halvane import fourpoint_kernels

T, N, sigma, a = 5000, 400, 0.1, 0.3
rng = np.random.default_rng(3)
pos = np.cumsum(rng.normal(scale=sigma, size=(T, N, 3)), axis=0)  # unwrapped
lags = np.array([1, 2, 4, 9, 16, 36], dtype=np.int32)
# Later frames in rows of 500; each row is one unit of work for the threads.
starts = np.arange(0, T, 500, dtype=np.int32)
t1_slices = np.stack([starts, np.minimum(starts + 500, T)], axis=1).astype(np.int32)

chi4, Q_mean, samples = fourpoint_kernels.chi4(pos, a, lags, os.cpu_count() or 1, t1_slices)

x = a / (sigma * np.sqrt(lags))
p = np.array([math.erfc(v / math.sqrt(2)) + math.sqrt(2 / math.pi) * v * math.exp(-v * v / 2) for v in x])
print(f"{T} frames, {N} atoms, step sigma = {sigma}, mobile when |d| >= a = {a}")
print(f"{'lag':>4} {'pairs':>6} {'<Q>':>7} {'p':>7} {'chi4':>7} {'p(1-p)':>7}")
for j, lag in enumerate(lags):
    print(f"{lag:4d} {samples[j]:6d} {Q_mean[j]:7.4f} {p[j]:7.4f} {chi4[j]:7.4f} {p[j] * (1 - p[j]):7.4f}")

if not (np.abs(Q_mean - p).max() < 0.01 and np.abs(chi4 / (p * (1 - p)) - 1).max() < 0.15):
    sys.exit("chi4 or <Q> misses the independent-atom answer")
