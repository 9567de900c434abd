"""Throughput of pairdist_kernels.rdf on a dense liquid-like trajectory.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_pairdist.py'

The trajectory: about 20 000 atoms at liquid density (fcc sites, each atom
displaced at random by a tenth of the spacing in every frame), 50 frames,
r_max about 2.5 neighbour shells, in an orthorhombic and in a triclinic cell.
For 1, 2, 4 and 8 threads it prints counted pairs per second, seconds per
frame and the speed-up over one thread. When the peer package freud-analysis
is importable (opt-in: tools/install-bench-peers), its density.RDF runs on
the same frames, bins and thread counts, and its histogram is compared with
ours; otherwise the ratio is taken against a plain-numpy all-pairs histogram
of one frame.

A second table takes few large frames (--large-cells fcc cells per side,
about 100 000 atoms at the Lennard-Jones liquid density 0.8, r_max 2.5 sigma,
200 bins) in 2, 8 and 32 frames: our seconds against the peer's at 1, 2, 4
and 8 threads, as ratios of the same run, with the counts compared. A third
line gives our one-thread rate in pairs per second at about 20 000 and
100 000 atoms. Both need the peer only for the ratios.
"""

import os

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import argparse  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

from halvane import pairdist_kernels  # noqa: E402

try:
    import freud  # noqa: E402
except ImportError:
    freud = None

THREADS = (1, 2, 4, 8)


def liquid_frames(cells_per_side, frames, density, seed):
    """Fractional positions (T, N, 3) of jittered fcc sites, wrapped into [0, 1)."""
    rng = np.random.default_rng(seed)
    n = cells_per_side
    base = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    grid = np.stack(np.meshgrid(*(np.arange(n),) * 3, indexing="ij"), -1).reshape(-1, 1, 3)
    sites = ((grid + base).reshape(-1, 3) / n)
    N = len(sites)
    spacing = (4.0 / density) ** (1.0 / 3.0)
    side = n * spacing
    jitter = 0.1 * spacing / side
    pos = sites[None] + rng.normal(scale=jitter, size=(frames, N, 3))
    return pos - np.floor(pos), side, spacing


def best_time(fn, repeat):
    """(best wall seconds, result, cores used in that run: CPU time / wall time)."""
    best, cores = float("inf"), 0.0
    for _ in range(repeat):
        start, cpu = time.perf_counter(), time.process_time()
        result = fn()
        wall = time.perf_counter() - start
        if wall < best:
            best, cores = wall, (time.process_time() - cpu) / wall
    return best, result, cores


def ours(pos, cell, r_max, dr, nbins, threads):
    return pairdist_kernels.rdf(pos, pos, cell, True, True, 0, len(pos), r_max, dr, nbins, 1, threads)


def freud_counts(pos, cell, r_max, nbins, threads):
    freud.parallel.set_num_threads(threads)
    box = freud.box.Box.from_matrix(cell[0].T)
    rdf = freud.density.RDF(bins=nbins, r_max=r_max)
    for frame in pos:
        points = box.wrap(frame @ cell[0])
        rdf.compute(system=(box, points), reset=False)
    return rdf.bin_counts


def numpy_one_frame(frac, cell, dr, nbins, chunk=512):
    """All pairs of one frame, minimum image by rounding, plain numpy."""
    rc = dr * nbins
    counts = np.zeros(nbins)
    N = len(frac)
    for begin in range(0, N, chunk):
        ds = frac[None, :, :] - frac[begin : begin + chunk, None, :]
        ds -= np.rint(ds)
        d2 = np.einsum("ijk,ijk->ij", ds @ cell, ds @ cell)
        i = np.arange(begin, min(begin + chunk, N))[:, None]
        keep = (d2 < rc * rc) & (np.arange(N)[None, :] > i)
        b = np.floor(np.sqrt(d2[keep]) / dr).astype(np.int64)
        counts += np.bincount(b[b < nbins], minlength=nbins)
    return counts


def run_case(name, pos, cell, r_max, dr, nbins, repeat):
    T, N = pos.shape[:2]
    print(f"\n{name}: T={T} N={N} r_max={r_max:g} bins={nbins}")
    print("(cores: CPU time / wall time of the run, what the shared machine gave us)")
    one = None
    header = f"{'threads':>7} {'pairs/s':>10} {'s/frame':>9} {'speed-up':>8} {'cores':>5}"
    if freud is not None:
        header += f" {'peer s/frame':>12} {'cores':>5} {'ours/peer':>9}"
    print(header)
    for threads in THREADS:
        seconds, (counts, _), cores = best_time(lambda: ours(pos, cell, r_max, dr, nbins, threads), repeat)
        one = one or seconds
        line = f"{threads:>7} {counts.sum() / seconds:>10.3g} {seconds / T:>9.4f} {one / seconds:>8.2f} {cores:>5.2f}"
        if freud is not None:
            peer_seconds, peer, peer_cores = best_time(lambda: freud_counts(pos, cell, r_max, nbins, threads), repeat)
            line += f" {peer_seconds / T:>12.4f} {peer_cores:>5.2f} {peer_seconds / seconds:>8.2f}x"
            # The peer counts ordered pairs (each twice); pairs within rounding
            # of a bin edge may fall on the other side.
            moved = int(np.abs(peer - 2 * counts).sum()) // 2
            line += "  histograms equal" if moved == 0 else f"  {moved} of {int(counts.sum())} pairs in another bin"
        print(line)
    if freud is None:
        print("freud-analysis is not installed (tools/install-bench-peers): plain-numpy one-frame reference")
        seconds, ref, _ = best_time(lambda: numpy_one_frame(pos[0], cell[0], dr, nbins), 1)
        mine, (counts, _), _ = best_time(
            lambda: pairdist_kernels.rdf(pos[:1], pos[:1], cell, True, True, 0, 1, r_max, dr, nbins, 1), repeat
        )
        print(f"numpy {seconds:.3f} s/frame, ours {mine:.4f} s/frame at 1 thread: {seconds / mine:.1f}x;"
              f" histograms equal: {np.array_equal(ref, counts)}")


def run_few_frames(pos, cell, r_max, dr, nbins, frame_counts, repeat):
    """Few large frames: when frames are fewer than threads, their rows are shared out."""
    N = pos.shape[1]
    print(f"\nfew large frames: N={N} r_max={r_max:g} bins={nbins} (ours/peer > 1: we are faster)")
    header = f"{'frames':>6} {'threads':>7} {'ours s':>8} {'cores':>5} {'speed-up':>8}"
    if freud is not None:
        header += f" {'peer s':>8} {'cores':>5} {'ours/peer':>9}"
    print(header)
    for T in frame_counts:
        frames = pos[:T]
        one, first = None, None
        for threads in THREADS:
            seconds, (counts, _), cores = best_time(lambda: ours(frames, cell, r_max, dr, nbins, threads), repeat)
            one = one or seconds
            first = counts if first is None else first
            line = f"{T:>6} {threads:>7} {seconds:>8.3f} {cores:>5.2f} {one / seconds:>8.2f}"
            if not np.array_equal(counts, first):
                line += "  COUNTS DIFFER FROM ONE THREAD"
            if freud is not None:
                peer_seconds, peer, peer_cores = best_time(
                    lambda: freud_counts(frames, cell, r_max, nbins, threads), repeat)
                moved = int(np.abs(peer - 2 * counts).sum()) // 2
                line += f" {peer_seconds:>8.3f} {peer_cores:>5.2f} {peer_seconds / seconds:>8.2f}x"
                line += "  histograms equal" if moved == 0 else f"  {moved} pairs in another bin"
            print(line)


def one_thread_rates(cases, repeat):
    """Counted pairs per second of one thread, per atom count."""
    print("\none-thread rate (same density and r_max):")
    for pos, cell, r_max, dr, nbins in cases:
        frames = pos[:2]
        seconds, (counts, _), _ = best_time(lambda: ours(frames, cell, r_max, dr, nbins, 1), repeat)
        print(f"  N={pos.shape[1]:>7}: {counts.sum() / seconds:.3g} pairs/s ({seconds / len(frames):.3f} s/frame)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, default=17, help="fcc unit cells per side (4 atoms each)")
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--large-cells", type=int, default=29, help="fcc cells per side of the few-frame table")
    parser.add_argument("--large-frames", type=int, nargs="+", default=[2, 8, 32])
    parser.add_argument("--only-large", action="store_true", help="skip the first table")
    args = parser.parse_args()

    # Lennard-Jones units (sigma = 1) at the liquid density 0.8.
    density, nbins = 0.8, 200
    r_max = 2.5
    dr = r_max / nbins
    large = {}
    for cells in (args.cells, args.large_cells):
        pos, side, _ = liquid_frames(cells, max(args.large_frames), density, 11)
        # Atoms in no spatial order, as a trajectory has them once they diffused.
        pos = np.ascontiguousarray(pos[:, np.random.default_rng(12).permutation(pos.shape[1])])
        large[cells] = (pos, np.diag([side] * 3)[None].astype(np.float64), r_max, dr, nbins)
    run_few_frames(*large[args.large_cells], args.large_frames, 1)
    one_thread_rates([large[args.cells], large[args.large_cells]], args.repeat)
    if args.only_large:
        return
    pos, side, spacing = liquid_frames(args.cells, args.frames, 0.84, 7)
    shell = spacing / np.sqrt(2.0)  # nearest-neighbour distance
    dr = 0.02
    nbins = int(round(2.5 * shell / dr))
    r_max = nbins * dr
    ortho = np.diag([side] * 3)[None]
    tri = np.array([[side, 0, 0], [0.3 * side, side, 0], [0.2 * side, 0.1 * side, side]])[None]
    for name, cell in (("orthorhombic", ortho), ("triclinic", tri)):
        run_case(name, pos, np.ascontiguousarray(cell, dtype=np.float64), r_max, dr, nbins, args.repeat)


if __name__ == "__main__":
    main()
