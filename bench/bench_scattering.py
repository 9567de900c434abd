"""Throughput of the self intermediate scattering function against its floor.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_scattering.py'

The work of isf_self is one cosine per term (atom x wave vector x frame pair).
On a realistic case (a diffusing liquid of 2000 atoms over 200 frames, three
shells of about fifty wave vectors, log-spaced lags) it prints terms per second
at 1, 2, 4 and 8 threads, for a fixed and a changing cell, next to two
references timed in the same run:

* numpy: a vectorised evaluation of the same sums (numpy on one thread);
* floor: a plain C++ loop of std::cos over the same number of arguments,
  drawn from the case's own phases, compiled here with the project's flags.

It reports the 1-thread ratio to the floor (aim: within 1.3x) and the parallel
efficiency (aim: at M threads at least 0.8 M times the 1-thread rate).
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

from bench_displacement import best_time  # noqa: E402
from halvane import scattering_kernels  # noqa: E402

TWO_PI = 6.283185307179586

# Sums a term (@TERM@, of the argument x[i]) over `count` arguments, cycling
# through the sample in the file, and prints the seconds the loop took and the
# sum (so it is not elided).
FLOOR_TEMPLATE = r"""
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
int main(int argc, char** argv) {
    long long count = std::atoll(argv[2]);
    std::FILE* f = std::fopen(argv[1], "rb");
    std::vector<double> x;
    double v;
    while (std::fread(&v, sizeof v, 1, f) == 1) x.push_back(v);
    std::fclose(f);
    const std::size_t n = x.size();
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t i = 0;
    for (long long c = 0; c < count; ++c) {
        sum += @TERM@;
        if (++i == n) i = 0;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.9f %.17g\n", s, sum);
}
"""


def floor_source(term):
    """The floor loop's C++ source for one term of x[i]."""
    return FLOOR_TEMPLATE.replace("@TERM@", term)


# The floor of isf_self: one std::cos per term.
FLOOR_SOURCE = floor_source("std::cos(x[i])")


def build_floor(workdir, source=FLOOR_SOURCE, name="cos_floor"):
    """Compiles a floor program (by default the std::cos loop) with the project's flags."""
    src = Path(workdir) / f"{name}.cpp"
    exe = Path(workdir) / name
    src.write_text(source)
    subprocess.run(["g++", "-std=c++20", "-O3", "-ffp-contract=off", "-o", str(exe), str(src)], check=True)
    return exe


def floor_seconds(exe, sample, count, copies=1):
    """Longest loop time of `copies` floor processes run at once, each over
    count / copies arguments: what the machine gives right now at that width."""
    share = str(count // copies)
    procs = [subprocess.Popen([str(exe), str(sample), share], stdout=subprocess.PIPE, text=True)
             for _ in range(copies)]
    return max(float(p.communicate()[0].split()[0]) for p in procs)


def shell_wave_vectors(rng, radii, per_shell):
    """About per_shell integer triples with |n| near each radius."""
    r = int(max(radii)) + 2
    grid = np.stack(np.meshgrid(*[np.arange(-r, r + 1)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)
    norm = np.linalg.norm(grid, axis=1)
    rows, ids = [], []
    for b, radius in enumerate(radii):
        members = grid[np.abs(norm - radius) < 0.5]
        pick = rng.choice(len(members), size=min(per_shell, len(members)), replace=False)
        rows.append(members[pick])
        ids.append(np.full(len(pick), b))
    return np.concatenate(rows).astype(np.int32), np.concatenate(ids).astype(np.int32)


def log_lags(T, count):
    return np.unique(np.geomspace(1, T - 1, count).astype(np.int32))


def frame_pairs(T, lags):
    return sum(T - int(L) for L in lags)


def even_slices(T, rows):
    edges = np.linspace(0, T, rows + 1).astype(np.int32)
    return np.stack([edges[:-1], edges[1:]], axis=1).astype(np.int32)


def isf_numpy(pos, cell, q_int, shell_id, nbins, lags, lag_limit):
    """Vectorised numpy sums for the first lag_limit lags; returns the sums."""
    inv = np.linalg.inv(cell[0])
    qt = TWO_PI * q_int.T.astype(np.float64)
    sums = np.zeros((len(lags), nbins))
    T = len(pos)
    for k, L in enumerate(lags[:lag_limit]):
        for t0 in range(0, T - L, 16):  # chunks of frames keep the phase array small
            t1 = min(t0 + 16, T - L)
            ds = (pos[t0 + L : t1 + L] - pos[t0:t1]) @ inv
            per_q = np.cos(ds @ qt).sum(axis=(0, 1))
            np.add.at(sums[k], shell_id, per_q)
    return sums


def sample_phases(pos, cell, q_int, lags, rng, count):
    """Phases of the case itself, drawn over lags, frames, atoms and vectors."""
    inv = np.linalg.inv(cell[0])
    T, N = pos.shape[:2]
    L = rng.choice(lags, size=count)
    t0 = (rng.random(count) * (T - L)).astype(np.int64)
    a = rng.integers(0, N, count)
    q = rng.integers(0, len(q_int), count)
    ds = (pos[t0 + L, a] - pos[t0, a]) @ inv
    return (ds * (TWO_PI * q_int[q])).sum(axis=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--atoms", type=int, default=2000)
    parser.add_argument("--per-shell", type=int, default=50)
    parser.add_argument("--lags", type=int, default=16)
    parser.add_argument("--rows", type=int, default=40, help="t1_slices rows")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    T, N, L = args.frames, args.atoms, 30.0
    pos = (rng.uniform(0, L, size=(N, 3)) + np.cumsum(rng.normal(scale=0.1, size=(T, N, 3)), axis=0))
    cell = np.eye(3)[None] * L
    q_int, shell_id = shell_wave_vectors(rng, (2.0, 4.0, 6.0), args.per_shell)
    nbins = 3
    lags = log_lags(T, args.lags)
    slices = even_slices(T, args.rows)
    NQ = len(q_int)
    terms = N * NQ * frame_pairs(T, lags)
    print(f"T={T} N={N} NQ={NQ} (3 shells) lags={len(lags)} rows={len(slices)} terms={terms:.3e} "
          f"cores={os.cpu_count()}")

    thread_counts = (1, 2, 4, 8)
    with tempfile.TemporaryDirectory() as workdir:
        exe = build_floor(workdir)
        sample = Path(workdir) / "phases.bin"
        sample_phases(pos, cell, q_int, lags, rng, 1 << 20).tofile(sample)
        floors = {n: floor_seconds(exe, sample, terms, n) for n in thread_counts}
    floor = floors[1]
    print("floor (std::cos loop)  " + "  ".join(f"x{n}: {terms / floors[n] / 1e6:7.1f}" for n in thread_counts)
          + "  M terms/s (x n = n processes at once)")

    lag_limit = 3
    numpy_terms = N * NQ * frame_pairs(T, lags[:lag_limit])
    numpy_s = best_time(lambda: isf_numpy(pos, cell, q_int, shell_id, nbins, lags, lag_limit), 1)
    print(f"numpy (vectorised)      {numpy_terms / numpy_s / 1e6:8.1f} M terms/s  (first {lag_limit} lags)")

    varcells = np.repeat(cell, T, axis=0)
    qmax = TWO_PI * 7.0 / L
    dq = TWO_PI * 2.0 / L  # every row stays in the window: the same terms, binned per frame
    modes = {
        "fixed cell": lambda p, n: scattering_kernels.isf_self(p, cell, q_int, shell_id, 0.0, qmax, dq, nbins, lags, n,
                                                               slices, True),
        "changing cell": lambda p, n: scattering_kernels.isf_self(p, varcells, q_int, None, 0.0, qmax * 2, dq, 5,
                                                                  lags, n, slices, False),
    }
    for name, run in modes.items():
        for dtype in (np.float64, np.float32):
            p = pos.astype(dtype)
            base = None
            print(f"\nisf_self, {name}, {np.dtype(dtype).name}")
            for n in thread_counts:
                s = best_time(lambda: run(p, n), args.repeat)
                rate = terms / s
                base = base or rate
                print(f"  threads={n}  {rate / 1e6:8.1f} M terms/s  thread-time/floor {s * n / floor:5.2f}"
                      f"  speed-up {rate / base:5.2f} (efficiency {rate / base / n:4.2f})"
                      f"  vs numpy {rate / (numpy_terms / numpy_s):6.1f}x  vs floor x{n} {floors[n] / s:4.2f}")


if __name__ == "__main__":
    main()
