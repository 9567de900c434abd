"""Peak memory of the functions whose partial results could grow with the work split.

Run inside the project root filesystem:

    bash tools/halvane-env sh -c '. tools/venv.sh && python bench/bench_memory.py'

Each case runs once per thread count (1, 2, 4, 8 and 2**31 - 1) in a fresh
child process, which builds its small inputs, notes its resident memory, makes
the call and reads its peak resident memory (VmHWM, reset before the call where
the kernel allows it). Printed per run: the peak, what the call added over the
memory before it, that growth over the size of the returned arrays, and the
peak against the 1-thread run of the same case (ratio and difference).

The t1-slice functions get one `t1_slices` row per frame, the natural way to
write it: isf_self over 1 000 frames, 20 lags and 20 000 shells (fixed and
changing cell), isf_distinct over 600 frames, g4 and s4 over 400 frames and 10
lags. The frame-split functions (rdf, ssf_shell_static, ssf_shell_varcell) run
3 000 frames into 20 000 bins. Aims: under 400 MB for the one-row-per-frame
cases, and within 100 MB of one thread at any thread count.
"""

import argparse
import json
import subprocess
import sys
import textwrap

THREADS = (1, 2, 4, 8, 2**31 - 1)

# Child prelude: memory readings and the atoms every case shares.
PRELUDE = """
import json, sys
import numpy as np
from halvane import fourpoint_kernels, pairdist_kernels, scattering_kernels, structfactor_kernels

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

n_threads = int(sys.argv[1])
rng = np.random.default_rng(3)
def rows_per_frame(T):
    return np.array([[t, t + 1] for t in range(T)], np.int32)
def lag_list(T, K):
    return np.unique(np.geomspace(1, T - 1, K * 3).astype(np.int32))[:K]
"""

# name -> (set-up code, call expression); the call may use n_threads.
CASES = {
    "isf_self, fixed cell (T=1000, K=20, nbins=20000)": ("""
        T, nbins = 1000, 20000
        pos = rng.normal(size=(T, 4, 3)).cumsum(axis=0)
        q_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, np.eye(3)[None] * 5.0, q_int, np.array([0, 7, 19999], np.int32), 0.0, 9.0, 1.0, nbins,
                lag_list(T, 20))
    """, "scattering_kernels.isf_self(*args, n_threads, rows_per_frame(T), True)"),
    "isf_self, changing cell (T=1000, K=20, nbins=20000)": ("""
        T, nbins = 1000, 20000
        pos = rng.normal(size=(T, 4, 3)).cumsum(axis=0)
        q_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, np.repeat(np.eye(3)[None] * 5.0, T, 0), q_int, None, 0.0, 4.0, 2e-4, nbins, lag_list(T, 20))
    """, "scattering_kernels.isf_self(*args, n_threads, rows_per_frame(T), False)"),
    "isf_distinct, fixed cell (T=600, K=20, nbins=20000)": ("""
        T, nbins = 600, 20000
        pos = rng.uniform(size=(T, 4, 3)) * 5.0
        q_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, pos, None, np.eye(3)[None] * 5.0, q_int, np.array([0, 7, 19999], np.int32), 0.0, 9.0, 1.0,
                nbins, False, lag_list(T, 20))
    """, "scattering_kernels.isf_distinct(*args, n_threads, rows_per_frame(T), True)"),
    "g4, fixed cell (T=400, K=10, nbins=20000)": ("""
        T, nbins, box = 400, 20000, 4.0
        pu = rng.uniform(size=(16, 3)) * box + rng.normal(scale=0.2, size=(T, 16, 3)).cumsum(axis=0)
        pos = (pu / box) % 1.0
        args = (pos, pu, np.eye(3)[None] * box, 0.3, 2.0, 1e-4, nbins, lag_list(T, 10))
    """, "fourpoint_kernels.g4(*args, n_threads, rows_per_frame(T), True)"),
    "s4, fixed cell (T=400, K=10, nbins=20000)": ("""
        T, nbins, box = 400, 20000, 4.0
        pu = rng.uniform(size=(16, 3)) * box + rng.normal(scale=0.2, size=(T, 16, 3)).cumsum(axis=0)
        pos = (pu / box) % 1.0
        q_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, pu, np.eye(3)[None] * box, q_int, np.array([0, 7, 19999], np.int32), 0.0, 9.0, 1.0, nbins,
                0.3, lag_list(T, 10))
    """, "fourpoint_kernels.s4(*args, n_threads, rows_per_frame(T), True)"),
    "rdf (T=3000, nbins=20000)": ("""
        T, nbins = 3000, 20000
        pos = rng.uniform(size=(T, 8, 3))
        args = (pos, pos, np.eye(3)[None] * 10.0, True, True, 0, T, 4.0, 2e-4, nbins, 1)
    """, "pairdist_kernels.rdf(*args, n_threads)"),
    "ssf_shell_static (T=3000, nbins=20000)": ("""
        T, nbins = 3000, 20000
        pos = rng.uniform(size=(T, 8, 3))
        k_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, pos, k_int, np.array([0, 7, 19999], np.int32), True, 0, T, nbins)
    """, "structfactor_kernels.ssf_shell_static(*args, n_threads)"),
    "ssf_shell_varcell (T=3000, nbins=20000)": ("""
        T, nbins = 3000, 20000
        pos = rng.uniform(size=(T, 8, 3))
        k_int = np.array([[1, 0, 0], [0, 2, 0], [0, 0, 3]], np.int32)
        args = (pos, pos, np.repeat(np.eye(3)[None] * 5.0, T, 0), k_int, 0.0, 4.0, 2e-4, True, 0, T, nbins)
    """, "structfactor_kernels.ssf_shell_varcell(*args, n_threads)"),
}

MEASURE = """
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets VmHWM to the current resident memory
except OSError:
    pass
before = status("VmRSS")
result = CALL
result = result if isinstance(result, tuple) else (result,)
print(json.dumps(dict(peak=status("VmHWM"), before=before, result=sum(np.asarray(a).nbytes for a in result))))
"""


def measure(setup, call, n_threads):
    """Peak, pre-call and result bytes of one call in a fresh interpreter."""
    code = PRELUDE + textwrap.dedent(setup) + MEASURE.replace("CALL", call)
    done = subprocess.run([sys.executable, "-c", code, str(n_threads)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", help="run the cases whose name contains this text")
    args = parser.parse_args()
    mb = 1 << 20
    print(f"{'n_threads':>10} {'peak MB':>9} {'growth MB':>10} {'growth/result':>14} "
          f"{'peak/peak(1)':>13} {'peak-peak(1) MB':>16}")
    for name, (setup, call) in CASES.items():
        if args.only and args.only not in name:
            continue
        print(name)
        first = None
        for n in THREADS:
            m = measure(setup, call, n)
            first = first or m
            growth = m["peak"] - m["before"]
            print(f"{n:>10} {m['peak'] / mb:9.1f} {growth / mb:10.1f} {growth / m['result']:14.2f} "
                  f"{m['peak'] / first['peak']:13.2f} {(m['peak'] - first['peak']) / mb:16.1f}", flush=True)


if __name__ == "__main__":
    main()
