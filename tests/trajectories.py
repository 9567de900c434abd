"""Small synthetic trajectories for the tests."""

import numpy as np


def random_walk(rng, T, N, dtype=np.float64, step=0.3):
    """Positions of N atoms over T frames, each frame a Gaussian step away."""
    steps = rng.normal(scale=step, size=(T, N, 3))
    steps[0] = rng.uniform(-5.0, 5.0, size=(N, 3))
    return np.cumsum(steps, axis=0).astype(dtype)


def float32_exact(rng, T, N):
    """float32 positions and their exact float64 conversion."""
    pos32 = random_walk(rng, T, N, dtype=np.float32)
    return pos32, pos32.astype(np.float64)
