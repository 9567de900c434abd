"""Peak memory of the partial static structure factors against the thread count.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_ssf_memory.py'

Each call runs in a fresh interpreter, on 3 000 frames of 10 + 10 atoms with
20 wave vectors and 20 000 shells, and reports how far the call raised the
process's peak resident memory, at n_threads = 1, 2, 4, 8 and 2**31 - 1 (one
frame piece per selected frame), next to the result's own size, with the
ratio to the 1-thread figure of the same run.

Aim: within 100 MB of n_threads = 1 for any n_threads.
"""

import argparse
import subprocess
import sys
import textwrap

CALLS = {
    "ssf_shell_static": "ssf_shell_static(posA, posB, k, sid, True, 0, T, nbins, n_threads)",
    "ssf_shell_varcell": "ssf_shell_varcell(posA, posB, cell, k, 0.0, 1e9, 1e-4, True, 0, T, nbins, n_threads)",
}
THREADS = (1, 2, 4, 8, 2**31 - 1)


def peak_growth(name, n_threads, frames, nbins):
    """Bytes by which one call raised the peak resident memory of a fresh interpreter, and its seconds."""
    code = f"""
        import resource, time
        import numpy as np
        from halvane.structfactor_kernels import ssf_shell_static, ssf_shell_varcell
        T, nbins, n_threads = {frames}, {nbins}, {n_threads}
        rng = np.random.default_rng(1)
        posA, posB = rng.random((T, 10, 3)), rng.random((T, 10, 3))
        k = rng.integers(-3, 4, size=(20, 3)).astype(np.int32)
        sid = (np.arange(20) * 997 % nbins).astype(np.int32)
        cell = np.tile(np.eye(3) * 10.0, (T, 1, 1))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        {CALLS[name]}
        seconds = time.perf_counter() - start
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024, seconds)
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    grown, seconds = done.stdout.split()
    return int(grown), float(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=3000)
    parser.add_argument("--nbins", type=int, default=20000)
    args = parser.parse_args()
    result_mb = args.nbins * 16 / 1e6
    print(f"{args.frames} frames, nbins {args.nbins}: result arrays {result_mb:.2f} MB")
    for name in CALLS:
        base = None
        for n_threads in THREADS:
            grown, seconds = peak_growth(name, n_threads, args.frames, args.nbins)
            base = base if base is not None else max(grown, 1)
            print(f"{name:18s} n_threads={n_threads:<11d} peak +{grown / 1e6:8.1f} MB"
                  f"  ({grown / base:6.1f}x n_threads=1)  {seconds * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
