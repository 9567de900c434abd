"""The OS threads of a call follow the CPUs the process may use (its affinity
mask), not the machine's count, and results keep every bit.

Each case runs in a child process: one call on the unpinned process, then,
for each CPU count in turn, os.sched_setaffinity narrows the mask to that many
CPUs and a Python thread counts the entries of /proc/self/task while the call
runs (the call releases the interpreter lock). Workers wait for each other at
a start gate, so every worker of a call exists at one moment; a sample that
misses that moment can only count fewer, so the call is repeated (a few times
at most) until the count is reached, and no sample may ever count more."""

import json
import os
import textwrap

import pytest

from child_processes import run_child

# Data and calls of the child: `call(n_threads)` returns a tuple of arrays and
# runs long enough (tenths of a second) for the counting thread to see it.
PRELUDE = """
    import numpy as np
    from halvane import (blockavg_kernels, displacement_kernels, fourpoint_kernels, pairdist_kernels,
                         scattering_kernels, structfactor_kernels)
    rng = np.random.default_rng(5)

    def walk(T, N):
        return np.cumsum(rng.normal(scale=0.3, size=(T, N, 3)), axis=0)

    def wave_vectors(n):
        q = [(i, j, k) for i in range(-3, 4) for j in range(-3, 4) for k in range(-3, 4) if (i, j, k) != (0, 0, 0)]
        q.sort(key=lambda v: (v[0] ** 2 + v[1] ** 2 + v[2] ** 2, v))
        q = np.array(q[:n], dtype=np.int32)
        return q, np.minimum((q * q).sum(axis=1) - 1, 7).astype(np.int32)

    def rows(T, count):
        edges = np.linspace(0, T, count + 1).astype(np.int32)
        return np.ascontiguousarray(np.stack([edges[:-1], edges[1:]], axis=1))

    CELL = np.array([[[9.0, 0.0, 0.0], [0.6, 9.5, 0.0], [-0.4, 0.3, 8.8]]])
"""

CALLS = {
    "msd_tensor": """
        pos = walk(800, 400)
        def call(n):
            return (displacement_kernels.msd_tensor(pos, n),)
    """,
    "isf_self": """
        unwrap = walk(60, 250)
        q_int, shell_id = wave_vectors(60)
        lags = np.arange(0, 30, dtype=np.int32)
        slices = rows(60, 16)
        def call(n):
            return scattering_kernels.isf_self(unwrap, CELL, q_int, shell_id, 0.1, 3.0, 0.3, 8, lags, n, slices, True)
    """,
    "chi4": """
        unwrap = walk(600, 1200)
        lags = np.arange(0, 300, dtype=np.int32)
        slices = rows(600, 16)
        def call(n):
            return fourpoint_kernels.chi4(unwrap, 0.5, lags, n, slices)
    """,
    "rdf": """
        frac = rng.uniform(size=(32, 1500, 3))
        def call(n):
            return pairdist_kernels.rdf(frac, frac, CELL, True, True, 0, 32, 4.0, 0.05, 80, 1, n, 1)
    """,
    "ssf_shell_static": """
        frac = rng.uniform(size=(64, 1000, 3)).astype(np.float32)
        q_int, shell_id = wave_vectors(120)
        def call(n):
            return structfactor_kernels.ssf_shell_static(frac, frac, q_int, shell_id, True, 0, 64, 8, n, 1)
    """,
    "msd_block_tensor": """
        pos = walk(400, 3000)
        lags = np.arange(1, 300, dtype=np.int64)
        edges = np.array([0, 40, 101])
        def call(n):
            return (blockavg_kernels.msd_block_tensor(pos, lags, edges, n),)
    """,
}

# Per function: the n_threads values asked for; each is far above the CPUs of
# the narrowed masks, with as many work units.
CASES = [
    ("msd_tensor", 16),
    ("isf_self", 16),
    ("chi4", 16),
    ("rdf", 16),
    ("ssf_shell_static", 16),
    ("msd_block_tensor", 0),
    ("msd_block_tensor", 2**62),
]

COUNT = """
    import json, os, sys, threading, time

    def workers_during(n):
        # Threads that exist besides the ones before the call and the counter.
        ready, done, peak = threading.Event(), threading.Event(), [0]
        def count():
            base = len(os.listdir("/proc/self/task"))
            ready.set()
            while not done.is_set():
                peak[0] = max(peak[0], len(os.listdir("/proc/self/task")) - base)
                time.sleep(0.0002)
        counter = threading.Thread(target=count)
        counter.start()
        ready.wait()
        try:
            result = call(n)
        finally:
            done.set()
            counter.join()
        return peak[0], result

    n = int(sys.argv[1])
    unpinned = call(n)
    counts = {}
    for cpus in json.loads(sys.argv[2]):
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
        seen = []
        for _ in range(5):
            workers, result = workers_during(n)
            seen.append(workers)
            assert len(result) == len(unpinned)
            for a, b in zip(result, unpinned):
                assert a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes(), (cpus, a, b)
            if workers >= cpus:
                break
        counts[cpus] = seen
    print(json.dumps(counts))
"""


@pytest.mark.parametrize("masks", [[1], [2, 1]], ids=["one-cpu", "two-then-one"])
@pytest.mark.parametrize("function, n_threads", CASES, ids=[f"{f}-{n if n < 2**31 else 'huge'}" for f, n in CASES])
def test_os_threads_follow_the_affinity_mask_with_the_same_bits(function, n_threads, masks):
    # [2, 1] narrows the mask again between two calls of the same process: the
    # count is read at every call, not once.
    cpus = len(os.sched_getaffinity(0))
    if cpus < max(masks):
        pytest.skip(f"the process may use {cpus} CPU(s)")
    code = "".join(textwrap.dedent(part) for part in (PRELUDE, CALLS[function], COUNT))
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    counts = json.loads(run_child(code, n_threads, json.dumps(masks), env=env))
    for mask in masks:
        seen = counts[str(mask)]
        # Never more threads than CPUs in the mask; exactly that many once seen.
        assert max(seen) <= mask, (mask, seen)
        assert seen[-1] == mask, (mask, seen)
