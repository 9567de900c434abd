"""Throughput of the self and distinct intermediate scattering functions against their floors.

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

isf_distinct (A = B, the self part subtracted) is timed the same way on half
the frames and atoms: per term one sine and cosine for rho_A and one cosine
for the self part, plus one sine and cosine per B atom, wave vector and later
frame for rho_B. Its floor is a std::sin/std::cos loop and a std::cos loop
over those counts, the arguments again drawn from the case's own phases.
"cores busy" is the processor time of the call over its wall time: on a
shared machine it shows how many cores the threads actually got.

Last, isf_distinct against isf_self on the same data (1000 atoms, 100 frames,
lags 0..20, three shells of 24 wave vectors, a fixed cell, one t1_slices row
per later frame): both are timed in the same run at 1, 2, 4 and 8 threads and
the ratio of the distinct time to the self time is printed, with `same` true
(A = B, the self part subtracted: aim at most 1.6x at 1 thread) and false.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import resource  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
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


def liquid_case(rng, T, N, per_shell, L=30.0):
    """Unwrapped positions of a diffusing liquid, its cubic cell and three shells."""
    pos = (rng.uniform(0, L, size=(N, 3)) + np.cumsum(rng.normal(scale=0.1, size=(T, N, 3)), axis=0))
    cell = np.eye(3)[None] * L
    q_int, shell_id = shell_wave_vectors(rng, (2.0, 4.0, 6.0), per_shell)
    return pos, cell, q_int, shell_id


def bench_isf_self(args):
    rng = np.random.default_rng(7)
    T, N, L = args.frames, args.atoms, 30.0
    pos, cell, q_int, shell_id = liquid_case(rng, T, N, args.per_shell, L)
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


# --- isf_distinct ---------------------------------------------------------------

# The floors of isf_distinct: a sine and a cosine per density-mode term, a
# cosine per self term.
SINCOS_FLOOR_SOURCE = floor_source("(std::cos(x[i]) + std::sin(x[i]))")


def distinct_numpy(frac, pos, cell, q_int, shell_id, nbins, lags, lag_limit):
    """Vectorised numpy sums of Re(conj(rho_A) rho_B) less the self part, for
    the first lag_limit lags; returns the sums."""
    inv = np.linalg.inv(cell[0])
    qt = TWO_PI * q_int.T.astype(np.float64)
    sums = np.zeros((len(lags), nbins))
    for k, L in enumerate(lags[:lag_limit]):
        for t1 in range(L, len(frac)):
            rho_a = np.exp(1j * (frac[t1 - L] @ qt)).sum(axis=0)
            rho_b = np.exp(1j * (frac[t1] @ qt)).sum(axis=0)
            self_part = np.cos(((pos[t1] - pos[t1 - L]) @ inv) @ qt).sum(axis=0)
            np.add.at(sums[k], shell_id, (rho_a.conj() * rho_b).real - self_part)
    return sums


def time_and_cores(fn, repeat):
    """Best wall time of `repeat` runs, with the processor time of that run
    over its wall time: the cores the call actually had on a shared machine."""
    best, cores = float("inf"), 0.0
    for _ in range(repeat):
        before, start = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
        fn()
        wall, after = time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if wall < best:
            best, cores = wall, cpu / wall
    return best, cores


def sample_mode_phases(frac, q_int, rng, count):
    """Phases 2 pi n . s of the case's own fractional positions."""
    T, N = frac.shape[:2]
    t, a, q = rng.integers(0, T, count), rng.integers(0, N, count), rng.integers(0, len(q_int), count)
    return (frac[t, a] * (TWO_PI * q_int[q])).sum(axis=1)


def bench_isf_distinct(args):
    rng = np.random.default_rng(11)
    T, N = args.distinct_frames, args.distinct_atoms
    pos, cell, q_int, shell_id = liquid_case(rng, T, N, args.per_shell)
    frac = np.mod(pos @ np.linalg.inv(cell[0]), 1.0)
    nbins = 3
    lags = log_lags(T, args.lags)
    slices = even_slices(T, args.rows)
    NQ = len(q_int)
    terms = N * NQ * frame_pairs(T, lags)
    sincos_count = terms + N * NQ * T  # rho_A per term, rho_B per later frame
    print(f"\nisf_distinct: T={T} NA=NB={N} NQ={NQ} (3 shells) lags={len(lags)} rows={len(slices)} "
          f"terms={terms:.3e} (A = B, self part subtracted)")

    thread_counts = (1, 2, 4, 8)
    with tempfile.TemporaryDirectory() as workdir:
        sincos_exe = build_floor(workdir, SINCOS_FLOOR_SOURCE, "sincos_floor")
        cos_exe = build_floor(workdir)
        mode_sample, self_sample = Path(workdir) / "modes.bin", Path(workdir) / "self.bin"
        sample_mode_phases(frac, q_int, rng, 1 << 20).tofile(mode_sample)
        sample_phases(pos, cell, q_int, lags, rng, 1 << 20).tofile(self_sample)
        floors = {n: floor_seconds(sincos_exe, mode_sample, sincos_count, n)
                  + floor_seconds(cos_exe, self_sample, terms, n) for n in thread_counts}
    floor = floors[1]
    print("floor (std::sin/std::cos and std::cos loops)  "
          + "  ".join(f"x{n}: {terms / floors[n] / 1e6:7.1f}" for n in thread_counts)
          + "  M terms/s (x n = n processes at once)")

    lag_limit = 3
    numpy_terms = N * NQ * frame_pairs(T, lags[:lag_limit])
    numpy_s = best_time(lambda: distinct_numpy(frac, pos, cell, q_int, shell_id, nbins, lags, lag_limit), 1)
    print(f"numpy (vectorised)      {numpy_terms / numpy_s / 1e6:8.1f} M terms/s  (first {lag_limit} lags)")

    varcells = np.repeat(cell, T, axis=0)
    qmax = TWO_PI * 7.0 / 30.0
    dq = TWO_PI * 2.0 / 30.0  # every row stays in the window: the same terms, binned per frame
    modes = {
        "fixed cell": lambda f, p, n: scattering_kernels.isf_distinct(
            f, f, p, cell, q_int, shell_id, 0.0, qmax, dq, nbins, True, lags, n, slices, True),
        "changing cell": lambda f, p, n: scattering_kernels.isf_distinct(
            f, f, p, varcells, q_int, None, 0.0, qmax * 2, dq, 5, True, lags, n, slices, False),
    }
    for name, run in modes.items():
        for dtype in (np.float64, np.float32):
            f, p = frac.astype(dtype), pos.astype(dtype)
            base = None
            print(f"\nisf_distinct, {name}, {np.dtype(dtype).name}")
            for n in thread_counts:
                s, cores = time_and_cores(lambda: run(f, p, n), args.repeat)
                rate = terms / s
                base = base or rate
                print(f"  threads={n}  {rate / 1e6:8.1f} M terms/s  thread-time/floor {s * n / floor:5.2f}"
                      f"  speed-up {rate / base:5.2f} (efficiency {rate / base / n:4.2f})"
                      f"  vs numpy {rate / (numpy_terms / numpy_s):6.1f}x  vs floor x{n} {floors[n] / s:4.2f}"
                      f"  cores busy {cores:4.1f}")


# --- isf_distinct against isf_self ------------------------------------------------


def bench_distinct_over_self(args):
    rng = np.random.default_rng(13)
    T, N = args.ratio_frames, args.ratio_atoms
    pos, cell, q_int, shell_id = liquid_case(rng, T, N, args.ratio_per_shell)
    frac = np.mod(pos @ np.linalg.inv(cell[0]), 1.0)
    nbins = 3
    lags = np.arange(args.ratio_max_lag + 1, dtype=np.int32)
    rows = args.ratio_rows or T
    slices = even_slices(T, rows)
    qmax, dq = TWO_PI * 7.0 / 30.0, TWO_PI * 2.0 / 30.0
    print(f"\nisf_distinct / isf_self: T={T} N={N} NQ={len(q_int)} (3 shells) lags=0..{args.ratio_max_lag} "
          f"rows={len(slices)} fixed cell, time ratios measured in one run")

    def self_call(p, n):
        return scattering_kernels.isf_self(p, cell, q_int, shell_id, 0.0, qmax, dq, nbins, lags, n, slices, True)

    def distinct_call(f, p, n, same):
        return scattering_kernels.isf_distinct(f, f, p if same else None, cell, q_int, shell_id, 0.0, qmax, dq,
                                               nbins, same, lags, n, slices, True)

    for dtype in (np.float64, np.float32):
        f, p = frac.astype(dtype), pos.astype(dtype)
        print(f"  {np.dtype(dtype).name}")
        for n in (1, 2, 4, 8):
            self_s = best_time(lambda: self_call(p, n), args.repeat)
            same_s = best_time(lambda: distinct_call(f, p, n, True), args.repeat)
            other_s = best_time(lambda: distinct_call(f, p, n, False), args.repeat)
            print(f"    threads={n}  isf_self {self_s * 1e3:8.1f} ms  "
                  f"isf_distinct same=True {same_s * 1e3:8.1f} ms ({same_s / self_s:5.2f}x)  "
                  f"same=False {other_s * 1e3:8.1f} ms ({other_s / self_s:5.2f}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--atoms", type=int, default=2000)
    parser.add_argument("--distinct-frames", type=int, default=100)
    parser.add_argument("--distinct-atoms", type=int, default=1000)
    parser.add_argument("--per-shell", type=int, default=50)
    parser.add_argument("--lags", type=int, default=16)
    parser.add_argument("--rows", type=int, default=40, help="t1_slices rows")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--ratio-frames", type=int, default=100)
    parser.add_argument("--ratio-atoms", type=int, default=1000)
    parser.add_argument("--ratio-per-shell", type=int, default=24)
    parser.add_argument("--ratio-max-lag", type=int, default=20)
    parser.add_argument("--ratio-rows", type=int, default=0, help="t1_slices rows of the ratio case (0: one per frame)")
    parser.add_argument("--only", choices=("isf_self", "isf_distinct", "ratio"), help="time one part only")
    args = parser.parse_args()
    if args.only in (None, "isf_self"):
        bench_isf_self(args)
    if args.only in (None, "isf_distinct"):
        bench_isf_distinct(args)
    if args.only in (None, "ratio"):
        bench_distinct_over_self(args)


if __name__ == "__main__":
    main()
