"""Small synthetic trajectories, cells, wave vectors and array layouts for the
tests."""

import numpy as np


def random_walk(rng, T, N, dtype=np.float64, step=0.3, spread=5.0):
    """Positions of N atoms over T frames, each frame a Gaussian step away,
    starting uniformly in [-spread, spread)."""
    steps = rng.normal(scale=step, size=(T, N, 3))
    steps[0] = rng.uniform(-spread, spread, size=(N, 3))
    return np.cumsum(steps, axis=0).astype(dtype)


def float32_exact(rng, T, N):
    """float32 positions and their exact float64 conversion."""
    pos32 = random_walk(rng, T, N, dtype=np.float32)
    return pos32, pos32.astype(np.float64)


def cubic_cells(T, edge):
    """T copies of the cubic cell of the given edge."""
    return np.repeat((np.eye(3) * edge)[None], T, axis=0)


def wave_indices(rng, count, reach):
    """count integer triples with components in -reach..reach."""
    return rng.integers(-reach, reach + 1, size=(count, 3)).astype(np.int32)


def misaligned(values):
    """A copy of values whose data start one byte into a buffer, so that they
    are not aligned for their dtype (numpy accepts such views)."""
    buffer = np.zeros(values.nbytes + 1, dtype=np.uint8)
    view = buffer[1:].view(values.dtype).reshape(values.shape)
    view[...] = values
    assert not view.flags.aligned
    return view


def readonly_memmap(values, path):
    """values written to a .npy file at path, loaded back as a read-only memory map."""
    mm = np.lib.format.open_memmap(path, mode="w+", dtype=values.dtype, shape=values.shape)
    mm[:] = values
    mm.flush()
    return np.load(path, mmap_mode="r")
