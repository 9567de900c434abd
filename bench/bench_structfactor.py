"""Throughput of the partial static structure factors against their floor.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_structfactor.py'

The work of ssf_shell_static and ssf_shell_varcell is one sine and one cosine
per term (atom x wave vector x frame). On an ideal gas of 4000 atoms over 20
frames with about 2000 wave vectors it prints terms per second at 1, 2, 4 and 8
threads, next to references timed in the same run:

* floor: a plain C++ loop of std::sin and std::cos over the same number of
  arguments, drawn from the case's own phases, compiled here with the
  project's flags (x n: n such processes at once, each over 1/n of the terms);
* peer: freud-analysis's diffraction.StaticStructureFactorDirect on the same
  wave vectors (the ones it samples, handed to our functions) and thread
  counts, when the package is installed in the venv (tools/install-bench-peers).

Aims: within 1.3x of the floor at 1 thread, at least 0.8 M times the 1-thread
rate at M threads, and ahead of the peer at 1 and at 8 threads.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import tempfile  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

from bench_displacement import best_time  # noqa: E402
from bench_scattering import TWO_PI, build_floor, floor_seconds, floor_source  # noqa: E402
from halvane import structfactor_kernels  # noqa: E402

# One std::sin and one std::cos of each argument (g++ evaluates them together,
# as in the kernels).
SINCOS_FLOOR_SOURCE = floor_source("std::cos(x[i]) + std::sin(x[i])")


def load_peer():
    try:
        import freud
    except ImportError:
        return None
    return freud


def integer_grid(radius):
    """Integer triples with 0 < |n| <= radius."""
    r = int(np.ceil(radius))
    grid = np.stack(np.meshgrid(*[np.arange(-r, r + 1)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)
    norm = np.linalg.norm(grid, axis=1)
    return grid[(norm > 0) & (norm <= radius)]


def wave_vectors(rng, freud, L, count, k_max):
    """About `count` integer triples: the ones the peer samples when it is there, else a random pick."""
    if freud is None:
        grid = integer_grid(k_max * L / TWO_PI)
        return grid[rng.choice(len(grid), size=min(count, len(grid)), replace=False)].astype(np.int32), None
    peer = freud.diffraction.StaticStructureFactorDirect(bins=20, k_max=k_max, num_sampled_k_points=count)
    box = freud.box.Box.cube(L)
    peer.compute((box, np.zeros((1, 3), np.float32)))
    k_int = np.rint(np.asarray(peer.k_points) * L / TWO_PI).astype(np.int32)
    return k_int, peer


def sample_phases(pos, k_int, rng, count):
    t = rng.integers(0, len(pos), count)
    a = rng.integers(0, pos.shape[1], count)
    q = rng.integers(0, len(k_int), count)
    return ((TWO_PI * k_int[q]) * pos[t, a]).sum(axis=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=20)
    parser.add_argument("--atoms", type=int, default=4000)
    parser.add_argument("--wave-vectors", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    rng = np.random.default_rng(3)
    T, N, L = args.frames, args.atoms, 30.0
    s = rng.uniform(0.0, 1.0, size=(T, N, 3))
    k_max = 3.0
    freud = load_peer()
    k_int, peer = wave_vectors(rng, freud, L, args.wave_vectors, k_max)
    NK = len(k_int)
    knorm = np.linalg.norm(TWO_PI * k_int / L, axis=1)
    nbins, dk = 20, k_max / 20
    shell_id = np.minimum(knorm / dk, nbins - 1).astype(np.int32)
    terms = N * NK * T
    print(f"T={T} N={N} NK={NK} terms={terms:.3e} cores={os.cpu_count()}")

    thread_counts = (1, 2, 4, 8)
    with tempfile.TemporaryDirectory() as workdir:
        exe = build_floor(workdir, SINCOS_FLOOR_SOURCE, "sincos_floor")
        sample = Path(workdir) / "phases.bin"
        sample_phases(s, k_int, rng, 1 << 20).tofile(sample)
        floors = {n: floor_seconds(exe, sample, terms, n) for n in thread_counts}
    floor = floors[1]
    print("floor (std::sin + std::cos loop)  "
          + "  ".join(f"x{n}: {terms / floors[n] / 1e6:6.1f}" for n in thread_counts)
          + "  M terms/s")

    peer_seconds = {}
    if peer is None:
        print("peer: freud-analysis is not installed in this venv (tools/install-bench-peers); skipped")
    else:
        box = freud.box.Box.cube(L)
        frames = [((s[t] - 0.5) * L).astype(np.float32) for t in range(T)]

        def run_peer():
            for t, points in enumerate(frames):
                peer.compute((box, points), reset=(t == 0))

        # The sampled vectors are redrawn only when the box changes, so the peer
        # keeps the ones handed to our functions.
        run_peer()
        used = np.rint(np.asarray(peer.k_points) * L / TWO_PI).astype(np.int32)
        assert set(map(tuple, used.tolist())) == set(map(tuple, k_int.tolist()))
        for n in thread_counts:
            freud.parallel.set_num_threads(n)
            peer_seconds[n] = best_time(run_peer, args.repeat)
        print("peer (freud StaticStructureFactorDirect)  "
              + "  ".join(f"threads={n}: {terms / peer_seconds[n] / 1e6:6.1f}" for n in thread_counts)
              + "  M terms/s")

    cell = np.broadcast_to(np.eye(3) * L, (T, 3, 3)).copy()
    modes = {
        "ssf_shell_static": lambda p, n: structfactor_kernels.ssf_shell_static(p, p, k_int, shell_id, True, 0, T,
                                                                               nbins, n),
        # Every row stays in the window: the same terms, binned per frame.
        "ssf_shell_varcell": lambda p, n: structfactor_kernels.ssf_shell_varcell(p, p, cell, k_int, 0.0, 2 * k_max, dk,
                                                                                 True, 0, T, 2 * nbins, n),
    }
    for name, run in modes.items():
        for dtype in (np.float64, np.float32):
            p = s.astype(dtype)
            base = None
            print(f"\n{name}, same=True, {np.dtype(dtype).name}")
            for n in thread_counts:
                seconds = best_time(lambda: run(p, n), args.repeat)
                rate = terms / seconds
                base = base or rate
                line = (f"  threads={n}  {rate / 1e6:6.1f} M terms/s  thread-time/floor {seconds * n / floor:5.2f}"
                        f"  speed-up {rate / base:5.2f} (efficiency {rate / base / n:4.2f})"
                        f"  vs floor x{n} {floors[n] / seconds:4.2f}")
                if n in peer_seconds:
                    line += f"  vs peer {peer_seconds[n] / seconds:5.2f}x"
                print(line)


if __name__ == "__main__":
    main()
