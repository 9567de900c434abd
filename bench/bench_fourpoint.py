"""Throughput of the four-point functions chi4, g4 and s4.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_fourpoint.py'

The case is a diffusing liquid of about 4000 atoms over 200 frames at unit
density, with log-spaced lags and the later frames cut into even t1_slices
rows. For each function it prints the rate at 1, 2, 4 and 8 threads next to
references timed in the same run:

* numpy: a vectorised evaluation of the same statistic (numpy on one thread),
  over all lags for chi4 and over the first earlier frames or lags for g4 and
  s4, compared per unit of work;
* floor (s4 only): a plain C++ loop of std::sin and std::cos over as many
  phases as s4 has terms (atom x wave vector x frame pair), drawn from the
  case's own phases and compiled here with the project's flags.

Aims: chi4 and g4 at least 10x numpy on one thread, s4 within 1.3x of its
floor, and at M threads at least 0.8 M times the 1-thread rate. With a fixed
cell s4 evaluates the phases of an earlier frame once for all lags that share
it, so it can beat the per-term floor.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import tempfile  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

from bench_displacement import best_time  # noqa: E402
from bench_scattering import (  # noqa: E402
    TWO_PI, build_floor, even_slices, floor_seconds, floor_source, log_lags, shell_wave_vectors)
from halvane import fourpoint_kernels  # noqa: E402

THREADS = (1, 2, 4, 8)

SINCOS_FLOOR_SOURCE = floor_source("std::cos(x[i]) + std::sin(x[i])")


def samples_of(T, lags):
    """(t0, t1, lag index) of every frame pair with t1 - t0 a lag."""
    return [(t1 - int(L), t1, j) for j, L in enumerate(lags) for t1 in range(int(L), T)]


def chi4_numpy(pu, a, lags):
    out = np.zeros(len(lags))
    for j, L in enumerate(lags):
        d = pu[L:] - pu[: len(pu) - L]
        Q = ((d * d).sum(axis=-1) >= a * a).mean(axis=1)
        out[j] = pu.shape[1] * ((Q * Q).mean() - Q.mean() ** 2)
    return out


def g4_numpy(pos, pu, box, a, r_max, dr, nbins, lags, t0_limit):
    """Pair sums of the frame pairs whose earlier frame is below t0_limit; returns
    the number of frame pairs processed. Each earlier frame's pair list is built
    once (in chunks) and shared by its lags, as the kernel does."""
    T, N = pos.shape[:2]
    done = 0
    ww = np.zeros((len(lags), nbins))
    for t0 in range(t0_limit):
        s = pos[t0] % 1.0
        first, second, dist = [], [], []
        for i0 in range(0, N, 256):
            d = s[None, :, :] - s[i0 : i0 + 256, None, :]
            d -= np.round(d)
            r = np.sqrt(((d * box) ** 2).sum(axis=-1))
            i, k = np.nonzero((r < r_max) & (np.arange(N)[None, :] > np.arange(i0, min(i0 + 256, N))[:, None]))
            first.append(i + i0), second.append(k), dist.append(r[i, k])
        first, second = np.concatenate(first), np.concatenate(second)
        b = (np.concatenate(dist) / dr).astype(np.int64)
        keep = b < nbins
        first, second, b = first[keep], second[keep], b[keep]
        for j, L in enumerate(lags):
            if t0 + L >= T:
                continue
            d = pu[t0 + L] - pu[t0]
            w = ((d * d).sum(axis=-1) >= a * a).astype(np.float64)
            Q = w.mean()
            ww[j] += np.bincount(b, weights=(w[first] - Q) * (w[second] - Q), minlength=nbins)
            done += 1
    return done


def s4_numpy(pos, pu, q_int, shell_id, nbins, a, lags, lag_limit):
    """Shell sums of |A_w|^2, Re(A_w conj A_1) and |A_1|^2 for the first lags; returns the terms."""
    T, N = pos.shape[:2]
    qt = TWO_PI * q_int.T.astype(np.float64)
    sums = np.zeros((3, len(lags), nbins))
    terms = 0
    for j, L in enumerate(lags[:lag_limit]):
        for t0 in range(T - L):
            d = pu[t0 + L] - pu[t0]
            w = ((d * d).sum(axis=-1) >= a * a).astype(np.float64)
            e = np.exp(1j * (pos[t0] @ qt))
            A1, Aw = e.sum(axis=0), w @ e
            for m, v in enumerate((np.abs(Aw) ** 2, (Aw * A1.conj()).real, np.abs(A1) ** 2)):
                np.add.at(sums[m, j], shell_id, v)
            terms += N * len(q_int)
    return terms


def machine_speedups(exe, sample):
    """Speed-up that n floor processes at once get over one, right now: what
    the shared machine gives n busy threads."""
    count = 20_000_000
    seconds = {n: floor_seconds(exe, sample, count, n) for n in THREADS}
    return {n: seconds[1] / seconds[n] for n in THREADS}


def report(name, work_unit, run, reference_rate, machine, floors=None, repeat=1, scale=1e6):
    """Rates at every thread count (in units of scale per second), against the
    1-thread rate, the machine's own speed-up at that width and the references."""
    print(f"\n{name}")
    base = None
    for n in THREADS:
        s = best_time(lambda: run(n), repeat)
        rate = work_unit / s
        base = base or rate
        line = (f"  threads={n}  {rate / scale:9.2f}/s  speed-up {rate / base:5.2f} (efficiency {rate / base / n:4.2f},"
                f" machine gave {machine[n]:4.2f}: {rate / base / machine[n]:4.2f})  vs numpy {rate / reference_rate:7.1f}x")
        if floors:
            line += f"  thread-time/floor {s * n / floors[1]:5.2f}  vs floor x{n} {floors[n] / s:4.2f}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--atoms", type=int, default=4000)
    parser.add_argument("--lags", type=int, default=12)
    parser.add_argument("--rows", type=int, default=16, help="t1_slices rows")
    parser.add_argument("--per-shell", type=int, default=10, help="s4 wave vectors per shell (3 shells)")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    workdir = tempfile.TemporaryDirectory()
    exe = build_floor(workdir.name, SINCOS_FLOOR_SOURCE, "sincos_floor")
    sample = Path(workdir.name) / "phases.bin"
    rng = np.random.default_rng(11)
    T, N = args.frames, args.atoms
    box = N ** (1.0 / 3.0)  # unit density
    pu = rng.uniform(0.0, box, size=(N, 3)) + np.cumsum(rng.normal(scale=0.05, size=(T, N, 3)), axis=0)
    cell = np.eye(3)[None] * box
    varcells = np.repeat(cell, T, axis=0)
    pos = np.ascontiguousarray(pu / box)
    a = 0.3
    lags = log_lags(T, args.lags)
    slices = even_slices(T, args.rows)
    pairs = len(samples_of(T, lags))
    print(f"T={T} N={N} box={box:.2f} lags={len(lags)} rows={len(slices)} frame pairs={pairs} "
          f"cores={os.cpu_count()}")

    rng.uniform(-50.0, 50.0, 1 << 18).tofile(sample)
    machine = machine_speedups(exe, sample)
    print("machine: n floor processes at once run " + "  ".join(f"x{n}: {machine[n]:4.2f}" for n in THREADS)
          + " times as fast as one")

    # chi4: work = atoms x frame pairs.
    chi4_work = N * pairs
    numpy_rate = chi4_work / best_time(lambda: chi4_numpy(pu, a, lags), 1)
    print(f"\nnumpy chi4 (vectorised)  {numpy_rate / 1e6:9.2f} M atom-pairs/s")
    report("chi4, float64 (M atom-pairs/s)", chi4_work,
           lambda n: fourpoint_kernels.chi4(pu, a, lags, n, slices), numpy_rate, machine, repeat=args.repeat)

    # g4: work = frame pairs.
    r_max, dr, nbins = 3.0, 0.05, 60
    t0_limit = 4
    done = [0]
    numpy_s = best_time(lambda: done.__setitem__(0, g4_numpy(pos, pu, box, a, r_max, dr, nbins, lags, t0_limit)), 1)
    numpy_rate = done[0] / numpy_s
    print(f"\nnumpy g4 (vectorised)    {numpy_rate:9.2f} frame pairs/s  (earlier frames 0..{t0_limit - 1})")
    for name, c, static in (("fixed cell", cell, True), ("changing cell", varcells, False)):
        report(f"g4, {name}, float64 (frame pairs/s)", pairs,
               lambda n: fourpoint_kernels.g4(pos, pu, c, a, r_max, dr, nbins, lags, n, slices, static),
               numpy_rate, machine, repeat=args.repeat, scale=1.0)

    # s4: work = atoms x wave vectors x frame pairs (terms).
    q_int, shell_id = shell_wave_vectors(rng, (2.0, 4.0, 6.0), args.per_shell)
    NQ, s4_bins = len(q_int), 3
    terms = N * NQ * pairs
    lag_limit = 2
    counted = [0]
    numpy_s = best_time(lambda: counted.__setitem__(0, s4_numpy(pos, pu, q_int, shell_id, s4_bins, a, lags,
                                                                lag_limit)), 1)
    numpy_rate = counted[0] / numpy_s
    print(f"\ns4: NQ={NQ} (3 shells), terms={terms:.3e}")
    print(f"numpy s4 (vectorised)    {numpy_rate / 1e6:9.2f} M terms/s  (first {lag_limit} lags)")
    phases = (pos[rng.integers(0, T, 1 << 18), rng.integers(0, N, 1 << 18)]
              * (TWO_PI * q_int[rng.integers(0, NQ, 1 << 18)])).sum(axis=1)
    phases.tofile(sample)
    floors = {n: floor_seconds(exe, sample, terms, n) for n in THREADS}
    print("floor (std::sin + std::cos loop)  "
          + "  ".join(f"x{n}: {terms / floors[n] / 1e6:7.1f}" for n in THREADS) + "  M terms/s (x n = n processes)")
    qmax, dq = TWO_PI * 7.0 / box, TWO_PI * 2.0 / box
    modes = (
        ("fixed cell", lambda n: fourpoint_kernels.s4(pos, pu, cell, q_int, shell_id, 0.0, qmax, dq, s4_bins, a, lags,
                                                      n, slices, True)),
        ("changing cell", lambda n: fourpoint_kernels.s4(pos, pu, varcells, q_int, None, 0.0, qmax, dq, 4, a, lags, n,
                                                         slices, False)),
    )
    for name, run in modes:
        report(f"s4, {name}, float64 (M terms/s)", terms, run, numpy_rate, machine, floors, repeat=args.repeat)
    workdir.cleanup()


if __name__ == "__main__":
    main()
